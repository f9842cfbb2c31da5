#!/usr/bin/env bash
# Sets up a fresh machine and runs every check: format, the tests in a
# normal build, then under ASan+UBSan and under TSan, the fuzz targets
# briefly, the Debian package made from the normal build, the Windows
# build under wine and the demo from a fresh clone. At the end (also when a
# check fails) it prints the minutes each stage took.
# KESTREL_TEST_QUICK=1 runs the normal build only.
set -euo pipefail
cd "$(dirname "$0")/.."
# One stream: a check's complaint stands next to the output it is about,
# also where only one of the two streams is kept.
exec 2>&1
root=$(pwd)
jobs=$(nproc)
# Most tests wait (for servers, processes, time-outs) rather than compute:
# on a small machine more of them at once than there are processors.
test_jobs=$((jobs < 4 ? 4 : jobs))

# Stage timer: stage NAME ends the stage before and starts NAME.
stage_names=() stage_secs=()
stage_now=$SECONDS stage_current=""
stage() {
  if [ -n "$stage_current" ]; then
    stage_names+=("$stage_current") stage_secs+=($((SECONDS - stage_now)))
  fi
  stage_current=$1 stage_now=$SECONDS
  [ -z "$1" ] || echo "== $1"
}
stage_line() {  # name, seconds
  printf '  %-36s %4d.%d\n' "$1" $(($2 / 60)) $(($2 % 60 / 6))
}
stage_report() {
  local status=$? i
  ((status == 0)) || stage_current+=" (failed here)"
  stage ""
  echo "== stage times (minutes)"
  for i in "${!stage_names[@]}"; do
    stage_line "${stage_names[$i]}" "${stage_secs[$i]}"
  done
  stage_line total "$SECONDS"
  # A full disk fails steps in ways that look like faults of their own.
  ((status == 0)) || df -h "$root" /tmp
  return $status
}
trap stage_report EXIT

stage setup
scripts/setup.sh
stage format
scripts/format.sh --check

# Debug information is kept to line tables (-g1) where a build has some:
# file and line in sanitizer and crash stacks are what a report needs, and
# full debug information is most of the compile and link time of the test
# programs.
lines_only=(-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

run_build() {  # name, extra cmake args...
  local name=$1; shift
  stage "build $name"
  cmake -S "$root" -B "$root/build/$name" -G Ninja "$@" >/dev/null
  cmake --build "$root/build/$name" -j "$jobs"
  stage "test $name"
  (cd "$root/build/$name" && ctest -j "$test_jobs" --output-on-failure --timeout 600)
}

export QT_QPA_PLATFORM=offscreen
# The normal build is a Release build, warnings as errors: the one the
# Debian package is made from below, so its tests run on what ships.
run_build release -DCMAKE_BUILD_TYPE=Release
if [ "${KESTREL_TEST_QUICK:-0}" != 1 ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
  run_build asan -DCMAKE_BUILD_TYPE=Debug -DKESTREL_SANITIZE=address,undefined \
    -DKESTREL_BUILD_UI=OFF -DKESTREL_BUILD_BENCH=OFF "${lines_only[@]}"
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  run_build tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_SANITIZE=thread \
    -DKESTREL_BUILD_UI=OFF -DKESTREL_BUILD_BENCH=OFF "${lines_only[@]}"
  stage "fuzz (a few seconds per target)"
  scripts/fuzz.sh all 5
  stage "package (the .deb installed and run)"
  scripts/check_package.sh "$root/build/release"
fi
# The Windows build, cross-compiled and tested under wine.
stage "windows (MinGW-w64, wine)"
KESTREL_JOBS=$jobs KESTREL_LINUX_BUILD="$root/build/release" bash scripts/windows.sh
# The README's first command, as a newcomer runs it: from a fresh clone of
# this checkout, in its headless form (the second, this script, is what CI
# runs from its own fresh clone).
stage "demo from a fresh clone"
fresh=$(mktemp -d /tmp/kestrel-fresh-XXXXXX)
git clone -q "$root" "$fresh/kestrel"
KESTREL_DEMO_HEADLESS=1 KESTREL_DEMO_DIR="$fresh/demo" bash "$fresh/kestrel/scripts/demo.sh" \
  >"$fresh/demo.log" 2>&1 || { tail -40 "$fresh/demo.log"; echo "demo failed"; exit 1; }
grep -A30 '== what changed' "$fresh/demo.log"
rm -rf "$fresh"
stage ""
echo "== all checks passed"
