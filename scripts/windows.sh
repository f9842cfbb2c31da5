#!/usr/bin/env bash
# The Windows build: cross-compiles Kestrel with MinGW-w64 and runs its
# tests under wine. Installs what is missing (Debian packages only), builds
# libsodium from Debian's source package and GoogleTest from the sources
# the googletest package ships, once, into build/win32/deps/, then builds
# build/win32 and runs ctest there with wine as the emulator, in a wine
# prefix of its own whose ANSI code page is 936 (LC_ALL=zh_CN.UTF-8).
#   scripts/windows.sh            build and test
#   scripts/windows.sh --build    build only
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build/win32
deps=$build/deps
prefix=$deps/prefix
jobs=${KESTREL_JOBS:-$(nproc)}
triple=x86_64-w64-mingw32

# libgnutls30: wine's Schannel runs over GnuTLS, which libwine only
# recommends; openssl makes the TLS tests' certificates.
install_packages() {
  local packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
    binutils-mingw-w64-x86-64 wine wine64 autoconf automake libtool dpkg-dev locales
    googletest cmake ninja-build pkg-config xvfb trayer xdotool imagemagick x11-utils nginx curl zip
    openssl libgnutls30)
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "windows: installing ${missing[*]}"
    local sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# apt-get source through a configuration of our own: the system's sources
# gain no deb-src line. The entries are the system's Debian ones.
fetch_sodium_source() {
  local apt=$deps/apt
  mkdir -p "$apt/sources" "$apt/lists/partial" "$apt/cache/archives/partial" "$deps/src"
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
    >"$apt/sources/debian-src.sources"
  local opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt/sources"
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User=root)
  apt-get "${opts[@]}" update -qq
  (cd "$deps/src" && apt-get "${opts[@]}" source -qq libsodium >/dev/null)
}

build_sodium() {
  [ -f "$prefix/lib/libsodium.a" ] && return 0
  echo "== libsodium for $triple (once)"
  fetch_sodium_source
  local src
  src=$(find "$deps/src" -maxdepth 1 -type d -name 'libsodium-*' | head -1)
  (cd "$src" && autoreconf -fi >"$deps/sodium.log" 2>&1 &&
    ./configure --host=$triple --disable-shared --enable-minimal --prefix="$prefix" \
      >>"$deps/sodium.log" 2>&1 &&
    make -j"$jobs" >>"$deps/sodium.log" 2>&1 && make install >>"$deps/sodium.log" 2>&1) ||
    { tail -30 "$deps/sodium.log"; echo "libsodium build failed"; exit 1; }
}

build_gtest() {
  [ -f "$prefix/lib/libgtest.a" ] && return 0
  echo "== GoogleTest for $triple (once)"
  cmake -S /usr/src/googletest -B "$deps/gtest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DKESTREL_WIN32_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=OFF \
    >"$deps/gtest.log" 2>&1 &&
    cmake --build "$deps/gtest-build" -j "$jobs" >>"$deps/gtest.log" 2>&1 &&
    cmake --install "$deps/gtest-build" >>"$deps/gtest.log" 2>&1 ||
    { tail -30 "$deps/gtest.log"; echo "GoogleTest build failed"; exit 1; }
}

# Line tables only (-g1): wine's backtraces still name file and line, and
# full debug information in every static test program is most of the
# build's compile and link time.
cross_build() {
  echo "== build win32"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DKESTREL_PLATFORM=win32 -DKESTREL_WIN32_DEPS="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    -DKESTREL_BUILD_UI=ON -DKESTREL_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j "$jobs"
}

# A Chinese locale, so that wine's ANSI code page is 936 as on a Chinese
# Windows; the tests then also show that nothing goes through it.
ensure_locale() {  # zh_CN | en_US
  locale -a 2>/dev/null | grep -qi "^$1\.utf-\?8$" && return 0
  # localedef reports warnings through its status; the locale is what counts.
  localedef -i "$1" -f UTF-8 "$1.UTF-8" || locale -a | grep -qi "^$1\.utf-\?8$"
}

# The prefix is made with no display (no window may open) and the wine
# server kept running for the whole test run: otherwise every test start
# pays for a server start-up, and wine's services would hold ctest's output
# pipe open.
. "$root/scripts/lib/wine.sh"
start_wine() {
  export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY
  [ -f "$WINEPREFIX/system.reg" ] || echo "== wine prefix $WINEPREFIX"
  mkdir -p "$build/wine-logs"
  wine_start "$build/wine-logs/start.log"
}

install_packages
mkdir -p "$deps"
build_sodium
build_gtest
cross_build
[ "${1:-}" = --build ] && exit 0

ensure_locale zh_CN
ensure_locale en_US
export LC_ALL=zh_CN.UTF-8
start_wine
trap wine_stop EXIT
echo "== test win32 (under wine, LC_ALL=$LC_ALL)"
(cd "$build" && ctest -j "$jobs" --output-on-failure --timeout 600)

# End to end against nginx, with the Linux publisher (scripts/test.sh's
# Release build, or one made here like it).
linux=${KESTREL_LINUX_BUILD:-$root/build/release}
if [ ! -x "$linux/tools/kestrel-publish" ]; then
  cmake -S "$root" -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$linux" -j "$jobs" --target kestrel-publish
fi
for locale in zh_CN.UTF-8 en_US.UTF-8; do
  echo "== kestrel-update.exe end to end under wine, LC_ALL=$locale"
  wine_stop
  export LC_ALL=$locale
  start_wine
  bash "$root/tests/win32/e2e_wine.sh" "$linux" "$build" "$build/e2e-$locale"
done
# kestrel.exe's window, tray icon and boxes on Xvfb with a tray host, in a
# wine prefix of its own (this one was made without a display).
echo "== kestrel.exe's window under wine and Xvfb (screenshots: build/win32/window-artefacts)"
LC_ALL=zh_CN.UTF-8 bash "$root/tests/win32/window_wine.sh" "$linux" "$build" "$build/window-artefacts"
