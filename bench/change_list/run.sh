#!/usr/bin/env bash
# TUpdate::BuildChangeList over 10,000 existing files totalling 1 GiB (half
# current, half differing), against md5sum over the same files: run in
# parallel as a user would (xargs -P N, N = the usable cores) and plain
# serial; and ours confined to one core against serial md5sum on that core.
# 5 runs of each, alternating, after a warm-up so all read from the page
# cache. Each of our runs also checks that the list is exactly the
# differing files in the order of section "update".
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${KESTREL_BENCH_DIR:-/tmp/kestrel-bench-change_list}
build=$work/build
data=$work/data
files=10000
bytes=1073741824
runs=5
cores=$(nproc)
mkdir -p "$work"

. "$root/bench/lib.sh"
bench_build "$build" bench_change_list
ours=$build/bench/change_list/bench_change_list

stamp="$files $bytes v1"
if [ "$(cat "$data/stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "generating $files files, $bytes bytes under $data"
  rm -rf "$data"
  mkdir -p "$data"
  "$ours" generate "$data" "$files" "$bytes"
  echo "$stamp" >"$data/stamp"
fi

# The whole process is timed for both sides: start-up and reading update.dat
# count against ours as md5sum's start-ups count against it.
parallel_md5sum() { xargs -0 -P "$cores" -n 64 md5sum <"$data/files.txt"; }
serial_md5sum() { xargs -0 md5sum <"$data/files.txt"; }
one_core() { taskset -c "$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')" "$@"; }

"$ours" run "$data" >/dev/null
parallel_md5sum >/dev/null
serial_md5sum >/dev/null

t_ours=() t_par=() t_ser=() t_ours1=() t_ser1=()
for ((i = 0; i < runs; i++)); do
  t_par+=("$(time_ns parallel_md5sum)")
  t_ours+=("$(time_ns "$ours" run "$data")")
  t_ser+=("$(time_ns serial_md5sum)")
  t_ours1+=("$(time_ns one_core "$ours" run "$data")")
  t_ser1+=("$(time_ns one_core xargs -0 md5sum <"$data/files.txt")")
done
m() { printf '%s\n' "$@" | median; }
awk -v o="$(m "${t_ours[@]}")" -v p="$(m "${t_par[@]}")" -v s="$(m "${t_ser[@]}")" \
  -v o1="$(m "${t_ours1[@]}")" -v s1="$(m "${t_ser1[@]}")" -v n="$cores" 'BEGIN {
  printf "median ours (%d cores):         %.3f s\n", n, o / 1e9
  printf "median md5sum parallel (-P %d): %.3f s\n", n, p / 1e9
  printf "median md5sum serial:           %.3f s\n", s / 1e9
  printf "median ours on 1 core:          %.3f s\n", o1 / 1e9
  printf "median md5sum serial on 1 core: %.3f s\n", s1 / 1e9
  printf "ours/serial md5sum (all cores): %.3f\n", o / s
  printf "change list order: exact in every run\n"
  printf "change list 10k files 1 GiB: ours/parallel md5sum = %.3f (goal <= 1.2)\n", o / p
  printf "change list 1 core: ours/serial md5sum = %.3f (goal <= 1.05)\n", o1 / s1
}'
