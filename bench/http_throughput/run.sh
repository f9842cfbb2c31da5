#!/usr/bin/env bash
# Throughput of the HTTP client against curl: a 1 GiB file from nginx on
# 127.0.0.1, fetched alternately by http_fetch (IEAdList) and `curl -o`,
# RUNS times each (default 9), both timed from outside the same way (process
# start included); first over plain HTTP, then from an nginx that serves the
# same file over TLS (its CA and certificate made here with openssl; the CA
# reaches http_fetch as kestrel-ca.pem beside it, as the updater takes it,
# and curl through --cacert). Prints the median wall times, the ratios and
# our peak resident set. The copies go to /dev/shm when it has room, and
# with 4 processors or more nginx and the clients run on one each.
# The memory goal over TLS is 8 MiB plus what the TLS library needs: the
# peak of a 1-byte fetch over TLS less that of a 1-byte plain fetch
# (libssl's pages, the system trust store, the handshake), measured here
# and printed. Builds and generates everything under /tmp.
# SIZE_MIB sets the file size (default 1024); above 4096 it also shows
# that bodies past 32 bits arrive whole and are counted exactly.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${KESTREL_BENCH_DIR:-/tmp/kestrel-bench-http}
runs=${RUNS:-9}
size_mib=${SIZE_MIB:-1024}
mkdir -p "$work/www" "$work/nginx" "$work/tls"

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
printf x >"$work/www/tiny.bin"

echo "== certificates"
tls=$work/tls
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$tls/ca.key" \
  -out "$tls/ca.pem" -days 2 -subj "/CN=Kestrel Bench CA" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$tls/server.key" \
  -out "$tls/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >"$tls/server.ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
  -CAcreateserial -out "$tls/server.pem" -days 2 -extfile "$tls/server.ext" 2>/dev/null
cp "$tls/ca.pem" "$(dirname "$fetch")/kestrel-ca.pem"

. "$root/bench/lib.sh"
. "$root/scripts/lib/nginx.sh"
expected=$(stat -c %s "$file")
# The fetched copies go to memory when it has room: written to disk, 1 GiB
# soon meets the kernel's write-back throttling, and the runs then time
# the disk (a factor of two either way between runs of the same client).
out=$work/out.bin
if [ -d /dev/shm ] &&
  [ "$(df -k --output=avail /dev/shm | tail -1)" -gt $((expected / 1024 + 65536)) ]; then
  out=/dev/shm/kestrel-bench-http-$$.bin
fi
trap 'nginx_stop; rm -f "$out" "$(dirname "$fetch")/kestrel-ca.pem"' EXIT
# With 4 processors or more nginx and the clients get one each, so that
# neither shares its processor with the other or is moved between them.
mapfile -t cpus < <(bench_cpus)
cpu_server="" cpu_client=""
if [ "${#cpus[@]}" -ge 4 ]; then
  cpu_server=${cpus[-1]} cpu_client=${cpus[-2]}
fi
client() { if [ -n "$cpu_client" ]; then taskset -c "$cpu_client" "$@"; else "$@"; fi; }
serve() {  # nginx_start's arguments
  nginx_start "$@"
  [ -z "$cpu_server" ] || taskset -pc "$cpu_server" "$NGINX_PID" >/dev/null
}

# In seconds here, and a median of an even count is the mean of the middle
# two: these replace bench/lib.sh's own now and median.
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# Peak resident set (KiB) of a fetch of the 1-byte file from BASE_URL.
tiny_peak() {
  local kib
  client "$fetch" "$1tiny.bin" "$out" >"$work/fetch.out" || { echo "tiny fetch failed"; exit 1; }
  read -r _ _ kib <"$work/fetch.out"
  echo "$kib"
}

# Alternate runs of ours and curl (with CURL_OPTS...) on URL; sets m_ours,
# m_curl and peak.
measure() {
  local url=$1 i t0 t1 counted kib
  shift
  local ours=() theirs=()
  peak=0
  for i in $(seq "$runs"); do
    rm -f "$out"
    t0=$(now)
    client "$fetch" "$url" "$out" >"$work/fetch.out"
    t1=$(now)
    read -r _ counted kib <"$work/fetch.out"
    [ "$counted" = "$expected" ] && cmp -s "$file" "$out" || { echo "ours: wrong bytes"; exit 1; }
    ours+=("$(elapsed "$t0" "$t1")")
    ((kib > peak)) && peak=$kib
    rm -f "$out"
    t0=$(now)
    client curl -s "$@" -o "$out" "$url"
    t1=$(now)
    cmp -s "$file" "$out" || { echo "curl: wrong bytes"; exit 1; }
    theirs+=("$(elapsed "$t0" "$t1")")
    echo "run $i: ours ${ours[-1]}s  curl ${theirs[-1]}s  ours peak ${kib} KiB"
  done
  m_ours=$(median "${ours[@]}")
  m_curl=$(median "${theirs[@]}")
  echo "median: ours ${m_ours}s  curl ${m_curl}s  (${size_mib} MiB, $runs runs each)"
}

echo "== http"
serve "$work/nginx" "$work/www"
base="http://127.0.0.1:$NGINX_PORT/"
plain_tiny=$(tiny_peak "$base")
measure "${base}big.bin"
http_ours=$m_ours http_curl=$m_curl http_peak=$peak
nginx_stop

echo "== https"
NGINX_TLS_CERT=$tls/server.pem NGINX_TLS_KEY=$tls/server.key \
  serve "$work/nginx" "$work/www"
base="https://127.0.0.1:$NGINX_PORT/"
tls_tiny=$(tiny_peak "$base")
tls_need=$((tls_tiny > plain_tiny ? tls_tiny - plain_tiny : 0))
measure "${base}big.bin" --cacert "$tls/ca.pem"
nginx_stop

echo "peak rss: ours ${http_peak} KiB over http, ${peak} KiB over https"
echo "the TLS library needs ${tls_need} KiB (1-byte fetch: ${tls_tiny} KiB over https, ${plain_tiny} KiB over http)"
echo "http throughput: ours/curl = $(ratio "$http_ours" "$http_curl") (goal <= 1.0)"
echo "peak rss: ours/8MiB = $(ratio "$http_peak" 8192) (goal <= 1.0)"
echo "https throughput: ours/curl = $(ratio "$m_ours" "$m_curl") (goal <= 1.0)"
echo "https peak rss: ours/(8MiB + TLS library) = $(ratio "$peak" $((8192 + tls_need))) (goal <= 1.0)"
