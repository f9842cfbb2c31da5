#!/usr/bin/env bash
# The install's copy of 10,000 staged files (1 GiB, nested folders) over an
# existing host folder that holds an older version of every file, against
# `cp -r` of the same tree over a copy of the same host folder. Ours is the
# whole install thread body: the backup of every replaced file, the copy
# into place, the removal of the staging folder and of the backup. RUNS
# runs of each (default 3), alternating; each side starts from freshly
# prepared folders with the page cache written back (sync), and is timed
# from outside, process start included. The first run of ours is checked:
# the host then equals the new release and the temporary folder holds only
# update.dat.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${KESTREL_BENCH_DIR:-/tmp/kestrel-bench-install}
build=$work/build
files=10000
bytes=1073741824
runs=${RUNS:-3}
mkdir -p "$work"

. "$root/bench/lib.sh"
bench_build "$build" bench_install
ours=$build/bench/install/bench_install

stamp="$files $bytes v1"
if [ "$(cat "$work/stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "generating two releases of $files files, $bytes bytes each, under $work"
  rm -rf "$work/old" "$work/new"
  "$ours" generate "$work/old/" "$files" "$bytes" 1
  "$ours" generate "$work/new/" "$files" "$bytes" 2
  echo "$stamp" >"$work/stamp"
fi


prepare_ours() {
  rm -rf "$work/host"
  cp -r "$work/old" "$work/host"
  mkdir -p "$work/host/UpdateTemp"
  cp -r "$work/new" "$work/host/UpdateTemp/update"
  "$ours" describe "$work/host/UpdateTemp/update.dat" "$files"
  sync
}
prepare_ref() {
  rm -rf "$work/ref"
  cp -r "$work/old" "$work/ref"
  sync
}
check_ours() {
  diff -rq --exclude=UpdateTemp "$work/new" "$work/host" >/dev/null ||
    { echo "host differs from the new release after the install" >&2; exit 1; }
  [ "$(ls "$work/host/UpdateTemp")" = update.dat ] ||
    { echo "temporary folder not cleaned: $(ls "$work/host/UpdateTemp")" >&2; exit 1; }
}

t_ours=() t_ref=()
for ((i = 0; i < runs; i++)); do
  prepare_ref
  s=$(now); cp -r "$work/new/." "$work/ref/"; e=$(now); t_ref+=($((e - s)))
  prepare_ours
  s=$(now); "$ours" install "$work/host/"; e=$(now); t_ours+=($((e - s)))
  ((i == 0)) && check_ours
  echo "run $((i + 1)): cp -r $(((t_ref[i]) / 1000000)) ms, ours $(((t_ours[i]) / 1000000)) ms"
done
rm -rf "$work/host" "$work/ref"
m_ours=$(printf '%s\n' "${t_ours[@]}" | median)
m_ref=$(printf '%s\n' "${t_ref[@]}" | median)
awk -v o="$m_ours" -v r="$m_ref" 'BEGIN {
  printf "median cp -r: %.3f s\nmedian ours:  %.3f s\n", r / 1e9, o / 1e9
  printf "install 10000 files 1 GiB wall: ours/cp -r = %.3f (goal <= 1.5)\n", o / r
}'
