#!/usr/bin/env bash
# One whole update on this machine, from nothing:
#   installs what is missing, builds, makes a host folder at version 1 with a
#   host program that keeps running, publishes version 2 with kestrel-publish,
#   serves it with nginx on 127.0.0.1, writes the enciphered server address
#   and list.dat, and runs the update: the window when a display is there,
#   kestrel-update --yes otherwise. Then it prints what changed in the host
#   folder and stops nginx and the host program.
# Usage: scripts/demo.sh [--headless]
# Environment: KESTREL_DEMO_DIR (default /tmp/kestrel-demo), KESTREL_DEMO_HEADLESS=1.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
. "$root/scripts/lib/nginx.sh"
demo=${KESTREL_DEMO_DIR:-/tmp/kestrel-demo}
headless=${KESTREL_DEMO_HEADLESS:-0}
[ "${1:-}" = --headless ] && headless=1
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || headless=1

scripts/setup.sh

# Only what the demo runs: no tests, no benchmarks, no window when headless.
build=$root/build/demo
ui=ON
targets=(kestrel-publish kestrel-update kestrel-demo-host)
if [ "$headless" = 1 ]; then ui=OFF; else targets+=(kestrel); fi
echo "== build ($build)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTREL_BUILD_TESTS=OFF -DKESTREL_BUILD_BENCH=OFF -DKESTREL_BUILD_UI=$ui >/dev/null
cmake --build "$build" --target "${targets[@]}"
publish=$build/tools/kestrel-publish

# Processes whose executable lies in the demo's host folder: the host
# program, started by us and again by the install.
host_pids() {
  local p exe
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    case $exe in "$demo"/host/*) echo "${p#/proc/}" ;; esac
  done
}
stop_all() {
  local pid
  nginx_stop
  # nginx of an earlier demo that was stopped half-way
  if [ -f "$demo/nginx/nginx-own.pid" ]; then
    kill "$(cat "$demo/nginx/nginx-own.pid")" 2>/dev/null || true
    rm -f "$demo/nginx/nginx-own.pid"
  fi
  for pid in $(host_pids); do kill "$pid" 2>/dev/null || true; done
}

# A second run starts afresh; a demo stopped half-way leaves nothing running.
[ -d "$demo" ] && stop_all
rm -rf "$demo"
mkdir -p "$demo"/{host,release,www,nginx}
trap stop_all EXIT

echo "== host folder, version 1 ($demo/host)"
host=$demo/host
cp "$build/tools/kestrel-demo-host" "$host/"
echo "Kestrel demo host" >"$host/readme.txt"
echo "version 1" >"$host/changed.txt"
echo "no longer needed" >"$host/retired.txt"
echo "settings the user made" >"$host/user.cfg"
printf '[app]\r\nver=1\r\n' >"$host/ver.ini"
[ "$headless" = 1 ] || cp "$build/src/app/kestrel" "$host/"

echo "== release 2, published with kestrel-publish ($demo/www)"
rel=$demo/release
cp "$host/readme.txt" "$rel/"
echo "version 2" >"$rel/changed.txt"
echo "new in version 2" >"$rel/new.txt"
mkdir -p "$rel/docs/guide" "$rel/数据"
echo "nested file" >"$rel/docs/guide/intro.txt"
echo "中文名的文件" >"$rel/数据/说明.txt"
# The same program with a different digest, so that it is replaced.
{ cat "$build/tools/kestrel-demo-host"; echo "release 2"; } >"$rel/kestrel-demo-host"
chmod 755 "$rel/kestrel-demo-host"
printf '#!/bin/sh\necho "setup ran" >> "$(dirname "$0")/events.log"\n' >"$rel/setup.sh"
printf '版本 2\n- 修改 changed.txt\n- 新增 new.txt, docs/guide/intro.txt, 数据/说明.txt\n- 删除 retired.txt\n' \
  >"$demo/changes.txt"
# Signed: the installer's part is the public key beside the updater.
"$publish" keygen "$demo/release.key" >"$host/kestrel.pub"
"$publish" release "$rel" --name v2 --out "$demo/www" --log "$demo/changes.txt" \
  --close kestrel-demo-host --delete retired.txt --runset setup.sh \
  --run kestrel-demo-host --verfile ver.ini --sign "$demo/release.key" --sequence 2

echo "== nginx on 127.0.0.1"
nginx_start "$demo/nginx" "$demo/www" "$demo/nginx/access.log"
port=$NGINX_PORT
echo "serving $demo/www at http://127.0.0.1:$port/"

echo "== enciphered address and list.dat"
printf '[app]\r\nweb=%s\r\n' "$("$publish" encipher "http://127.0.0.1:$port/")" >"$host/settings.ini"
mkdir -p -m 700 "$host/UpdateTemp"
"$publish" list demo=v2 >"$host/UpdateTemp/list.dat"

snapshot() {
  (cd "$host" && find . -path ./UpdateTemp -prune -o -type f ! -name events.log -print0 |
    sort -z | xargs -0 md5sum)
}
before=$(snapshot)
"$host/kestrel-demo-host" >/dev/null 2>&1 &
sleep 0.5

status=0
if [ "$headless" = 1 ]; then
  echo "== kestrel-update --yes"
  "$build/src/app/kestrel-update" --base-dir "$host" --list-key demo --settings settings.ini \
    --yes || status=$?
else
  echo "== the window: open it from the tray icon (without a tray it opens by itself),"
  echo "   press 开始更新, then answer Yes; it closes by itself 10 s after the install"
  (cd "$host" && ./kestrel -update_wn demo settings.ini 1) || status=$?
fi

# The install starts the host program again without waiting for it.
for _ in $(seq 50); do
  [ "$(grep -c 'host started' "$host/events.log" 2>/dev/null)" -ge 2 ] && break
  sleep 0.2
done
echo "== what changed in $host"
after=$(snapshot)
LC_ALL=C join -a1 -a2 -1 2 -2 2 -o 0,1.1,2.1 -e - \
  <(echo "$before" | LC_ALL=C sort -k2) <(echo "$after" | LC_ALL=C sort -k2) |
  while read -r name old new; do
    if [ "$old" = - ]; then
      echo "  added:     ${name#./}"
    elif [ "$new" = - ]; then
      echo "  removed:   ${name#./}"
    elif [ "$old" != "$new" ]; then
      echo "  changed:   ${name#./}"
    else
      echo "  unchanged: ${name#./}"
    fi
  done
echo "  ver.ini: $(tr -d '\r' <"$host/ver.ini" | grep '^ver=' | iconv -f GBK -t UTF-8)"
echo "  events.log:"
sed 's/^/    /' "$host/events.log"
if [ "$status" = 0 ] && ! tr -d '\r' <"$host/ver.ini" | grep -qx 'ver=v2'; then
  echo "the host folder was not brought to v2"
  status=1
fi
echo "== done (update exit status $status); stopping nginx and the host program"
exit "$status"
