# kestrel_build_options: the warnings, warnings-as-errors and sanitizers of
# this build. Every target of ours links it PRIVATE, so the flags apply to
# our own code only and not to whatever links our libraries;
# kestrel_check_build_options() at the end of the top-level CMakeLists.txt
# stops the configure step if a target was left out.
add_library(kestrel_build_options INTERFACE)

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  message(FATAL_ERROR "Kestrel builds with GCC or Clang (MinGW-w64 GCC for Windows), "
                      "not ${CMAKE_CXX_COMPILER_ID}")
endif()
target_compile_options(kestrel_build_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wno-missing-field-initializers
  $<$<BOOL:${KESTREL_WERROR}>:-Werror>)
# GCC 12 at -O3 reports -Wrestrict on `"text" + std::string&&` once inlined,
# where nothing overlaps (GCC bug 105651). Only the Release build inlines
# that far, so the fault showed up in packaging and nowhere else; that one
# warning is left out there, on GCC 12 only.
target_compile_options(kestrel_build_options INTERFACE
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>,$<CONFIG:Release>>:-Wno-restrict>)
if(KESTREL_FUZZ)
  include(${PROJECT_SOURCE_DIR}/fuzz/FuzzOptions.cmake)
endif()
if(KESTREL_SANITIZE)
  target_compile_options(kestrel_build_options INTERFACE
    -fsanitize=${KESTREL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(kestrel_build_options INTERFACE -fsanitize=${KESTREL_SANITIZE})
endif()

# Fails the configure step naming every library or program under `dir`
# that does not link kestrel_build_options.
function(kestrel_check_build_options dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      get_target_property(links ${target} LINK_LIBRARIES)
      if(NOT "kestrel_build_options" IN_LIST links)
        message(FATAL_ERROR "${target} (${dir}) does not link kestrel_build_options: "
                            "add target_link_libraries(${target} PRIVATE kestrel_build_options)")
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    kestrel_check_build_options(${subdir})
  endforeach()
endfunction()
