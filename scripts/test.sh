#!/usr/bin/env bash
# Sets up a fresh machine and runs every check: format, the tests in a
# normal build, then under ASan+UBSan and under TSan.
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
fi
echo "== all checks passed"
