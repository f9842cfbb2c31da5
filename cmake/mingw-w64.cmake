# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the posix
# thread model, so std::thread and std::mutex work) and links everything
# statically: the executables need no DLL beyond the system's own.
#   cmake -S . -B build/win32 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DKESTREL_PLATFORM=win32
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KESTREL_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KESTREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTREL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KESTREL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests run through wine from ctest and gtest_discover_tests, by way of a
# script that starts a program again when wine ended it before it began.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
endif()

# libsodium and GoogleTest, cross-built by scripts/windows.sh into one
# prefix (default: deps/prefix in the build tree); nothing of the Linux
# system's libraries is ever found.
if(NOT KESTREL_WIN32_DEPS)
  set(KESTREL_WIN32_DEPS ${CMAKE_BINARY_DIR}/deps/prefix)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTREL_WIN32_DEPS)
list(APPEND CMAKE_FIND_ROOT_PATH ${KESTREL_WIN32_DEPS})
set(ENV{PKG_CONFIG_LIBDIR} ${KESTREL_WIN32_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
