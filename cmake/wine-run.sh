#!/usr/bin/env bash
# Runs one of the Windows build's programs under wine for ctest and
# gtest_discover_tests (the toolchain's CMAKE_CROSSCOMPILING_EMULATOR):
#   wine-run.sh PROGRAM.exe ARGS...
# Now and then wine ends a program before it has started: within a few
# milliseconds, with a failing status and not a byte of output. A test
# program always prints something first, so such a run is started once
# more, and a note on stderr says so; a run that printed anything stands
# as it is, whatever its status.
set -u
out=$(mktemp /tmp/kestrel-wine-run-XXXXXX)
trap 'rm -f "$out"' EXIT
for attempt in 1 2; do
  start=$(date +%s%N)
  wine "$@" >"$out" 2>&1 </dev/null
  status=$?
  cat "$out"
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ "$attempt" -eq 2 ]; then exit "$status"; fi
  echo "wine-run: wine ended with status $status after $((($(date +%s%N) - start) / 1000000)) ms" \
    "without any output; starting it once more" >&2
done
