#!/usr/bin/env bash
# The Schannel TLS tests: win32_tls_test.exe under wine against servers on
# 127.0.0.1 that this script starts: nginx with certificates made here with
# openssl (an RSA test CA signing for 127.0.0.1 and localhost, for
# another host name, and one already expired; a second CA that no client
# trusts), a plain-HTTP nginx, and openssl's s_server held to TLS 1.2 and
# to TLS 1.1. The test reads the ports and the CA files from the fixture
# folder named by KESTREL_TLS_FIXTURE.
#   tls_wine.sh TEST_EXE WORK [TEST_OPTIONS...]
# Expects WINEPREFIX set up and the wine server running (scripts/windows.sh).
set -euo pipefail
exe=$1 work=$2
shift 2  # the rest goes to the test program (--gtest_filter=...)
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib/nginx.sh"
winpath() { echo "Z:${1//\//\\}"; }

rm -rf "$work" && mkdir -p "$work/fixture" "$work/www"
fx=$work/fixture
pids=()
stop_servers() {
  local pid
  for pid in "${pids[@]}"; do nginx_end "$pid"; done  # openssl's servers end as well
}
trap stop_servers EXIT

quiet() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }; }
# RSA keys: wine's crypt32 refuses a valid ECDSA signature when one of its
# two numbers is shorter than the curve (about one signature in a hundred),
# which would fail a test now and then for nothing Windows itself does.
make_ca() {  # name common-name
  quiet openssl req -x509 -newkey rsa:2048 -nodes \
    -keyout "$fx/$1.key" -out "$fx/$1.pem" -days 30 -subj "/CN=$2"
}
make_server() {  # name ca subjectAltName days (negative: already expired)
  echo "subjectAltName=$3" >"$fx/$1.ext"
  quiet openssl req -newkey rsa:2048 -nodes -keyout "$fx/$1.key" \
    -out "$fx/$1.csr" -subj "/CN=$1"
  quiet openssl x509 -req -in "$fx/$1.csr" -CA "$fx/$2.pem" -CAkey "$fx/$2.key" \
    -CAcreateserial -out "$fx/$1.pem" -days "$4" -extfile "$fx/$1.ext"
}
make_ca ca "Kestrel Test CA"
make_ca stranger "Stranger CA"
make_server trusted ca "IP:127.0.0.1,DNS:localhost" 30
make_server other-host ca "DNS:other.example" 30
make_server expired ca "IP:127.0.0.1,DNS:localhost" -1
make_server unknown-ca stranger "IP:127.0.0.1,DNS:localhost" 30
cat "$fx/stranger.pem" "$fx/ca.pem" >"$fx/both-cas.pem"
echo "not a certificate" >"$fx/no-certificates.pem"

printf 'over tls' >"$work/www/f.dat"
head -c 3000000 /dev/urandom >"$work/www/big.dat"
cp "$work/www/big.dat" "$fx/big.dat"

serve() {  # name [pair]
  local pair=${2:-}
  if [ -n "$pair" ]; then
    NGINX_TLS_CERT=$fx/$pair.pem NGINX_TLS_KEY=$fx/$pair.key nginx_start "$work/nginx-$1" "$work/www"
  else
    nginx_start "$work/nginx-$1" "$work/www"
  fi
  pids+=("$NGINX_PID")
  NGINX_PID=""
  echo "$1 $NGINX_PORT" >>"$fx/ports.txt"
}
serve trusted trusted
serve other_host other-host
serve expired expired
serve unknown_ca unknown-ca
serve plain

# openssl's server for one version; its security level lowered so that it
# offers TLS 1.1 at all.
s_server() {  # name version-option
  local port _
  for _ in $(seq 10); do
    port=$((20000 + RANDOM % 30000))
    nginx_answers "$port" && continue
    openssl s_server -accept "127.0.0.1:$port" -cert "$fx/trusted.pem" -key "$fx/trusted.key" \
      "$2" -cipher DEFAULT@SECLEVEL=0 -www -quiet >/dev/null 2>&1 </dev/null &
    local pid=$!
    for _ in $(seq 100); do
      if nginx_answers "$port"; then
        pids+=("$pid")
        echo "$1 $port" >>"$fx/ports.txt"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$pid" 2>/dev/null || true
  done
  echo "openssl s_server $2 did not start" >&2
  return 1
}
s_server tls1_2 -tls1_2
s_server tls1_1 -tls1_1

KESTREL_TLS_FIXTURE=$(winpath "$fx") wine "$exe" "$@"
