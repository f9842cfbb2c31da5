# Settings of a fuzzing build, included by cmake/KestrelBuildOptions.cmake:
# every target is instrumented for libFuzzer and built with
# AddressSanitizer and UndefinedBehaviorSanitizer.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KESTREL_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()
if(NOT KESTREL_SANITIZE)
  set(KESTREL_SANITIZE "address,undefined")
endif()
target_compile_options(kestrel_build_options INTERFACE -fsanitize=fuzzer-no-link)
