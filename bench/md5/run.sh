#!/usr/bin/env bash
# Md5OfFile on a 1 GiB file against md5sum on the same file: 5 runs each,
# alternating, after one warm-up of each so both read from the page cache.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${KESTREL_BENCH_DIR:-/tmp/kestrel-bench-md5}
build=$work/build
data=$work/data-1GiB.bin
runs=5
mkdir -p "$work"

. "$root/bench/lib.sh"
bench_build "$build" bench_md5_file
ours=$build/bench/md5/bench_md5_file

if [ "$(stat -c %s "$data" 2>/dev/null || echo 0)" != 1073741824 ]; then
  echo "generating $data"
  head -c 1073741824 /dev/urandom >"$data"
fi


expected=$(md5sum "$data" | cut -c1-32)
got=$("$ours" "$data" | cut -c1-32)
if [ "$expected" != "$got" ]; then
  echo "digest mismatch: md5sum $expected, ours $got" >&2
  exit 1
fi

t_ours=() t_ref=()
for ((i = 0; i < runs; i++)); do
  s=$(now); md5sum "$data" >/dev/null; e=$(now); t_ref+=($((e - s)))
  s=$(now); "$ours" "$data" >/dev/null; e=$(now); t_ours+=($((e - s)))
done
m_ours=$(printf '%s\n' "${t_ours[@]}" | median)
m_ref=$(printf '%s\n' "${t_ref[@]}" | median)
awk -v o="$m_ours" -v r="$m_ref" 'BEGIN {
  printf "median md5sum: %.3f s\nmedian ours:   %.3f s\n", r / 1e9, o / 1e9
  printf "md5 1 GiB wall: ours/md5sum = %.3f (goal <= 1.05)\n", o / r
}'
