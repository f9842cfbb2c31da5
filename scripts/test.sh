#!/usr/bin/env bash
# Sets up a fresh machine and runs every check: format, the tests in a
# normal build, then under ASan+UBSan and under TSan, the fuzz targets
# briefly, and the Debian package of a Release build.
# KESTREL_TEST_QUICK=1 runs the normal build only.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup.sh
jobs=$(nproc)

echo "== format"
scripts/format.sh --check

run_build() {  # name, extra cmake args...
  local name=$1; shift
  echo "== build $name"
  cmake -S "$root" -B "$root/build/$name" -G Ninja "$@" >/dev/null
  cmake --build "$root/build/$name" -j "$jobs"
  echo "== test $name"
  (cd "$root/build/$name" && ctest -j "$jobs" --output-on-failure --timeout 600)
}

export QT_QPA_PLATFORM=offscreen
run_build release -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "${KESTREL_TEST_QUICK:-0}" != 1 ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
  run_build asan -DCMAKE_BUILD_TYPE=Debug -DKESTREL_SANITIZE=address,undefined \
    -DKESTREL_BUILD_UI=OFF -DKESTREL_BUILD_BENCH=OFF
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  run_build tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_SANITIZE=thread \
    -DKESTREL_BUILD_UI=OFF -DKESTREL_BUILD_BENCH=OFF
  echo "== fuzz (a few seconds per target)"
  scripts/fuzz.sh all 5
  echo "== package (a Release build, the .deb installed and run)"
  scripts/check_package.sh
fi
# The Windows build, cross-compiled and tested under wine.
echo "== windows (MinGW-w64, wine)"
KESTREL_JOBS=$jobs bash scripts/windows.sh
# The README's first command, as a newcomer runs it: from a fresh clone of
# this checkout, in its headless form (the second, this script, is what CI
# runs from its own fresh clone).
echo "== demo from a fresh clone"
fresh=$(mktemp -d /tmp/kestrel-fresh-XXXXXX)
git clone -q "$root" "$fresh/kestrel"
KESTREL_DEMO_HEADLESS=1 KESTREL_DEMO_DIR="$fresh/demo" bash "$fresh/kestrel/scripts/demo.sh" \
  >"$fresh/demo.log" 2>&1 || { tail -40 "$fresh/demo.log"; echo "demo failed"; exit 1; }
grep -A30 '== what changed' "$fresh/demo.log"
rm -rf "$fresh"
echo "== all checks passed"
