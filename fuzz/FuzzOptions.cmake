# Settings of a fuzzing build: every library is instrumented for libFuzzer
# and built with AddressSanitizer and UndefinedBehaviorSanitizer.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KESTREL_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()
if(NOT KESTREL_SANITIZE)
  set(KESTREL_SANITIZE "address,undefined")
endif()
add_compile_options(-fsanitize=fuzzer-no-link)
