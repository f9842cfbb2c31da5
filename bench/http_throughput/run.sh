#!/usr/bin/env bash
# Throughput of the HTTP client against curl: a 1 GiB file from nginx on
# 127.0.0.1, fetched alternately by http_fetch (IEAdList) and `curl -o`,
# RUNS times each (default 5), both timed from outside the same way (process
# start included); first over plain HTTP, then from an nginx that serves the
# same file over TLS (its CA and certificate made here with openssl; the CA
# reaches http_fetch as kestrel-ca.pem beside it, as the updater takes it,
# and curl through --cacert). Prints the median wall times, the ratios and
# our peak resident set.
# The memory goal over TLS is 8 MiB plus what the TLS library needs: the
# peak of a 1-byte fetch over TLS less that of a 1-byte plain fetch
# (libssl's pages, the system trust store, the handshake), measured here
# and printed. Builds and generates everything under /tmp.
# SIZE_MIB sets the file size (default 1024); above 4096 it also shows
# that bodies past 32 bits arrive whole and are counted exactly.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${KESTREL_BENCH_DIR:-/tmp/kestrel-bench-http}
runs=${RUNS:-5}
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

. "$root/scripts/lib/nginx.sh"
trap 'nginx_stop; rm -f "$work/out.bin" "$(dirname "$fetch")/kestrel-ca.pem"' EXIT
expected=$(stat -c %s "$file")

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# Peak resident set (KiB) of a fetch of the 1-byte file from BASE_URL.
tiny_peak() {
  local kib
  "$fetch" "$1tiny.bin" "$work/out.bin" >"$work/fetch.out" || { echo "tiny fetch failed"; exit 1; }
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
    curl -s "$@" -o "$work/out.bin" "$url"
    t1=$(now)
    cmp -s "$file" "$work/out.bin" || { echo "curl: wrong bytes"; exit 1; }
    theirs+=("$(elapsed "$t0" "$t1")")
    echo "run $i: ours ${ours[-1]}s  curl ${theirs[-1]}s  ours peak ${kib} KiB"
  done
  m_ours=$(median "${ours[@]}")
  m_curl=$(median "${theirs[@]}")
  echo "median: ours ${m_ours}s  curl ${m_curl}s  (${size_mib} MiB, $runs runs each)"
}

echo "== http"
nginx_start "$work/nginx" "$work/www"
base="http://127.0.0.1:$NGINX_PORT/"
plain_tiny=$(tiny_peak "$base")
measure "${base}big.bin"
http_ours=$m_ours http_curl=$m_curl http_peak=$peak
nginx_stop

echo "== https"
NGINX_TLS_CERT=$tls/server.pem NGINX_TLS_KEY=$tls/server.key \
  nginx_start "$work/nginx" "$work/www"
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
