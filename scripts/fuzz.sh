#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan) in build/fuzz and runs the
# named targets for SECONDS each, side by side.
#   scripts/fuzz.sh TARGET... SECONDS      (TARGET "all": every target)
# The seeds in fuzz/corpus/<target>/ are read, never written: new inputs go
# to build/fuzz/work/<target>/. A crash, leak or time-out leaves its input in
# build/fuzz/crashes/<target>/ and fails the script; copy it into the seed
# corpus once fixed, so it stays a regression case. Logs: build/fuzz/logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
mapfile -t known < <(sed -n 's/^kestrel_add_fuzzer(\([a-z0-9_]*\) .*/\1/p' fuzz/CMakeLists.txt)
if (($# < 2)) || ! [[ ${!#} =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh TARGET... SECONDS   (targets: all ${known[*]})" >&2
  exit 2
fi
seconds=${!#}
targets=()
for name in "${@:1:$#-1}"; do
  if [ "$name" = all ]; then targets+=("${known[@]}"); continue; fi
  [[ " ${known[*]} " == *" $name "* ]] || { echo "fuzz: unknown target $name" >&2; exit 2; }
  targets+=("$name")
done

# Line tables (-g1) are all a crash's stack needs to name file and line.
build=$root/build/fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
  -DKESTREL_FUZZ=ON -DKESTREL_BUILD_UI=OFF -DKESTREL_BUILD_TESTS=OFF -DKESTREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
declare -A pids
stamp=$build/logs/.started
mkdir -p "$build/logs" && touch "$stamp"
for t in "${targets[@]}"; do
  mkdir -p "$build/work/$t" "$build/crashes/$t" "$build/logs" "fuzz/corpus/$t"
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/crashes/$t/" \
    "$build/work/$t" "fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1 &
  pids[$t]=$!
done

failed=0
for t in "${targets[@]}"; do
  status=0
  wait "${pids[$t]}" || status=$?
  log=$build/logs/$t.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -ao 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  ft=$(grep -ao 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  corpus=$(find "$build/work/$t" -type f | wc -l)
  crashes=$(find "$build/crashes/$t" -type f -newer "$stamp" | wc -l)
  echo "fuzz $t: ${seconds}s, execs ${execs:-?}, cov ${cov:-?}, ft ${ft:-?}," \
    "new corpus $corpus, crashes $crashes, exit $status"
  if ((status != 0)); then
    failed=1
    grep -a -m1 -E 'ERROR|SUMMARY|deadly signal|timeout' "$log" || tail -5 "$log"
  fi
done
exit $failed
