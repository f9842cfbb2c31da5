#!/usr/bin/env bash
# Throughput of the HTTP client against curl: a 1 GiB file from nginx on
# 127.0.0.1, fetched alternately by http_fetch (IEAdList) and `curl -o`,
# RUNS times each (default 5), both timed from outside the same way (process
# start included). Prints the median wall times, the ratio and our peak
# resident set. Builds and generates everything under /tmp.
# SIZE_MIB sets the file size (default 1024); above 4096 it also shows
# that bodies past 32 bits arrive whole and are counted exactly.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${KESTREL_BENCH_DIR:-/tmp/kestrel-bench-http}
runs=${RUNS:-5}
size_mib=${SIZE_MIB:-1024}
mkdir -p "$work/www" "$work/nginx"

echo "== build"
cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKESTREL_BUILD_UI=OFF -DKESTREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/build" --target http_fetch >/dev/null
fetch="$work/build/bench/http_throughput/http_fetch"

file="$work/www/big.bin"
if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" != $((size_mib * 1024 * 1024)) ]; then
  echo "== generate ${size_mib} MiB"
  head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$file"
fi

. "$root/scripts/lib/nginx.sh"
trap 'nginx_stop; rm -f "$work/out.bin"' EXIT
nginx_start "$work/nginx" "$work/www"
port=$NGINX_PORT
url="http://127.0.0.1:$port/big.bin"
expected=$(stat -c %s "$file")

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
ours=() theirs=() peak=0
for i in $(seq "$runs"); do
  rm -f "$work/out.bin"
  t0=$(now)
  "$fetch" "$url" "$work/out.bin" >"$work/fetch.out"
  t1=$(now)
  read -r _ counted kib <"$work/fetch.out"
  [ "$counted" = "$expected" ] && cmp -s "$file" "$work/out.bin" || { echo "ours: wrong bytes"; exit 1; }
  ours+=("$(elapsed "$t0" "$t1")")
  ((kib > peak)) && peak=$kib
  rm -f "$work/out.bin"
  t0=$(now)
  curl -s -o "$work/out.bin" "$url"
  t1=$(now)
  cmp -s "$file" "$work/out.bin" || { echo "curl: wrong bytes"; exit 1; }
  theirs+=("$(elapsed "$t0" "$t1")")
  echo "run $i: ours ${ours[-1]}s  curl ${theirs[-1]}s  ours peak ${kib} KiB"
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
m_ours=$(median "${ours[@]}")
m_curl=$(median "${theirs[@]}")
echo "median: ours ${m_ours}s  curl ${m_curl}s  (${size_mib} MiB, $runs runs each)"
echo "peak rss: ours ${peak} KiB"
echo "http throughput: ours/curl = $(ratio "$m_ours" "$m_curl") (goal <= 1.0)"
echo "peak rss: ours/8MiB = $(ratio "$peak" 8192) (goal <= 1.0)"
