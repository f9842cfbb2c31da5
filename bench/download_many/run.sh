#!/usr/bin/env bash
# The download thread fetching 2,000 files of 4 KiB to 1 MiB from nginx on
# 127.0.0.1 (up to 8 files at once, each over a kept-alive connection of its
# own, each file checked against its listed digest as it arrives) against
# `wget -i` of the same URLs into a folder (one kept-alive connection,
# nothing checked). Also with a release
# key: the check first, and every file held to the strong digest of a
# signed manifest as well, in the same pass. 5 runs each,
# alternating, after a warm-up; both timed from outside, process start
# included, and both start from an empty folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${KESTREL_BENCH_DIR:-/tmp/kestrel-bench-download_many}
build=$work/build
files=2000
runs=5
mkdir -p "$work/nginx"

. "$root/bench/lib.sh"
bench_build "$build" bench_download_many
ours=$build/bench/download_many/bench_download_many

stamp="$files v2"
if [ "$(cat "$work/stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "generating $files files under $work/www"
  rm -rf "$work/www" "$work/host" "$work/host-signed"
  "$ours" generate "$work/www" "$work/host" "$files"
  "$ours" sign "$work/www" "$work/host-signed"
  echo "$stamp" >"$work/stamp"
fi

. "$root/scripts/lib/nginx.sh"
trap 'nginx_stop; rm -rf "$work/wget"' EXIT
nginx_start "$work/nginx" "$work/www"
port=$NGINX_PORT
base_url="http://127.0.0.1:$port/"
sed "s|^|$base_url|" "$work/www/paths.txt" >"$work/urls.txt"

run_ours() { "$ours" run "$work/host" "$base_url" "$files"; }
run_signed() { "$ours" run "$work/host-signed" "$base_url" "$files"; }
run_wget() {
  rm -rf "$work/wget"
  wget -q -x -nH -P "$work/wget" -i "$work/urls.txt"
}
check_wget() {
  [ "$(find "$work/wget" -type f | wc -l)" = "$files" ] || { echo "wget fetched too few" >&2; exit 1; }
}

run_ours >/dev/null
run_signed >/dev/null
run_wget
check_wget

t_ours=() t_wget=() t_signed=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/wget" "$work/host/UpdateTemp/update"
  sync
  t_wget+=("$(time_ns run_wget)")
  rm -rf "$work/wget" "$work/host/UpdateTemp/update"
  sync
  t_ours+=("$(time_ns run_ours)")
  rm -rf "$work/host-signed/UpdateTemp/update"
  sync
  t_signed+=("$(time_ns run_signed)")
done
bytes=$(du -sb "$work/www/rel" | cut -f1)
m() { printf '%s\n' "$@" | median; }
awk -v o="$(m "${t_ours[@]}")" -v w="$(m "${t_wget[@]}")" -v s="$(m "${t_signed[@]}")" \
  -v b="$bytes" -v n="$files" 'BEGIN {
  printf "%d files, %.1f MiB\n", n, b / 1048576
  printf "median wget -i:           %.3f s\n", w / 1e9
  printf "median ours (download):   %.3f s\n", o / 1e9
  printf "median ours (signed):     %.3f s\n", s / 1e9
  printf "download many: ours/wget = %.3f (goal <= 1.0)\n", o / w
  printf "download many signed: ours/wget = %.3f (goal <= 1.0)\n", s / w
}'
