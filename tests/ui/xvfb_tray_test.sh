#!/usr/bin/env bash
# The kestrel program on a real X server, driven as a person would: it
# starts against nginx serving a release, shows its tray balloon; we
# double-click the icon, read the change log, press "开始更新", answer Yes,
# and watch the install panel; the program then hides in the tray and ends
# by itself with the host folder updated. Before that, the program placed
# in a folder that code page 936 cannot name refuses to run. Screenshots are kept in
# BUILD/tests/ui-artefacts/.
#
# Usage: xvfb_tray_test.sh BUILD_DIR. Starts its own Xvfb, tray host
# (trayer) and nginx on 127.0.0.1; needs no display.
set -euo pipefail
build=$(cd "$1" && pwd)
art="$build/tests/ui-artefacts"
rm -rf "$art" && mkdir -p "$art"
work=$(mktemp -d /tmp/kestrel-xvfb-XXXXXX)
pids=()
cleanup() {
  # The host program that the install started again runs on by design.
  if [ -f "${host:-}/events.log" ]; then
    for p in $(sed -n 's/.*pid=\([0-9]*\).*/\1/p' "$host/events.log"); do kill "$p" 2>/dev/null || true; done
  fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "xvfb test: $*" >&2
  [ -f "$work/kestrel.log" ] && sed 's/^/kestrel: /' "$work/kestrel.log" >&2
  [ -n "${DISPLAY:-}" ] && import -display "$DISPLAY" -window root "$art/failure.png" 2>/dev/null || true
  exit 1
}
# Polls a command until it succeeds; fails after $1 seconds.
wait_for() {
  local seconds=$1; shift
  local end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}
shot() { import -display "$DISPLAY" -window root "$art/$1.png"; }

# --- X server with a tray host ---------------------------------------------
# Xvfb picks a free display itself and tells us its number.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for 20 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -1 "$work/display")"
wait_for 20 xdpyinfo || fail "Xvfb did not start"
trayer --edge bottom --align right --widthtype pixel --width 120 --heighttype pixel \
  --height 32 --SetDockType true --transparent false --tint 0xdddddd >"$work/trayer.log" 2>&1 &
pids+=($!)
wait_for 20 xdotool search --name '^panel$' || fail "trayer did not start"

# --- a release on nginx -------------------------------------------------------
publish="$build/tools/kestrel-publish"
host="$work/host" site="$work/site" src="$work/src"
mkdir -p "$host/UpdateTemp" "$site" "$src/doc" "$work/rt"
chmod 700 "$work/rt"
cp "$build/src/app/kestrel" "$host/kestrel"
cp "$build/tools/kestrel-demo-host" "$host/demo-host"
printf 'old\n' >"$host/readme.txt"
printf '[app]\r\nver=v1\r\n' >"$host/ver.ini"
cp "$build/tools/kestrel-demo-host" "$src/demo-host"
printf 'new readme\n' >"$src/readme.txt"
# A start-up step the install waits for, long enough to see its panel.
printf '#!/bin/sh\nsleep 4\n' >"$src/slow-step.sh"
chmod 755 "$src/slow-step.sh"
printf '用户手册\n' >"$src/doc/手册.txt"
printf 'v2 更新内容:\n1. 新的用户手册\n2. 修正了若干问题\n' >"$work/changes.txt"
"$publish" release "$src" --name v2 --out "$site" --log "$work/changes.txt" \
  --close demo-host --runset slow-step.sh --run demo-host --verfile ver.ini >/dev/null
"$publish" list KEY=v2 >"$host/UpdateTemp/list.dat"
# A random port; another one when it turns out to be taken.
nginx_up=""
for attempt in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 40000))
  mkdir -p "$work/nginx"
  cat >"$work/nginx/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
error_log $work/nginx/error.log warn; pid $work/nginx/nginx.pid;
events { worker_connections 64; }
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx/body; proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi; uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { } default_type application/octet-stream;
  server { listen 127.0.0.1:$port; root $site; }
}
CONF
  /usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>>"$work/nginx-start.log" &
  nginx_pid=$!
  if wait_for 10 curl -sf "http://127.0.0.1:$port/v2/log.dat"; then
    pids+=($nginx_pid)
    nginx_up=1
    break
  fi
  kill "$nginx_pid" 2>/dev/null || true
done
[ -n "$nginx_up" ] || fail "nginx did not start"
printf '[app]\r\nweb=%s\r\n' "$("$publish" encipher "http://127.0.0.1:$port/")" >"$host/host.ini"
"$host/demo-host" &
pids+=($!)

export XDG_RUNTIME_DIR="$work/rt" QT_QPA_PLATFORM=xcb
# No session bus: Qt docks its icon into trayer over XEmbed.
unset DBUS_SESSION_BUS_ADDRESS

# --- a folder that code page 936 cannot name ---------------------------------------
# The program says so in a box and ends, touching neither its folder nor the
# current one.
foreign="$work/호스트 ñ" here="$work/here"
mkdir -p "$foreign" "$here"
cp "$build/src/app/kestrel" "$foreign/kestrel"
cp "$host/host.ini" "$foreign/host.ini"
(cd "$here" && exec "$foreign/kestrel" -update_wn KEY host.ini) >"$work/kestrel.log" 2>&1 &
refused=$!
pids+=($refused)
wait_for 30 xdotool search --onlyvisible --name '^提示$' || fail "no box for the foreign folder"
box=$(xdotool search --onlyvisible --name '^提示$' | head -1)
sleep 0.5
shot 0-foreign-folder
xdotool windowfocus --sync "$box" key Return
wait_for 20 sh -c "! kill -0 $refused" || fail "kestrel did not end after the box"
wait "$refused" || fail "kestrel exit code $? in the foreign folder"
[ "$(ls -A "$foreign")" = "$(printf 'host.ini\nkestrel')" ] || fail "the foreign folder changed: $(ls -A "$foreign")"
[ -z "$(ls -A "$here")" ] || fail "the current folder changed: $(ls -A "$here")"

# --- the run ----------------------------------------------------------------------
"$host/kestrel" -update_wn KEY host.ini >"$work/kestrel.log" 2>&1 &
kestrel=$!
pids+=($kestrel)

# The icon docks into trayer's panel; with it the balloon appears.
panel=$(xdotool search --name '^panel$' | head -1)
icon_docked() { [ "$(xwininfo -children -id "$panel" | grep -c '^ *0x')" -ge 2 ]; }
wait_for 30 icon_docked || fail "no tray icon"
sleep 1
shot 1-balloon
# The docked icon's window: the panel's largest descendant but one, by its
# absolute position ("WxH+x+y  +X+Y" in xwininfo's tree).
read -r icon_w icon_h icon_x icon_y < <(xwininfo -tree -id "$panel" |
  sed -n 's/.* \([0-9]*\)x\([0-9]*\)+-*[0-9]*+-*[0-9]*  *+\(-*[0-9]*\)+\(-*[0-9]*\)$/\1 \2 \3 \4/p' |
  awk '$1 >= 8 && $1 <= 64 { print; exit }')
[ -n "${icon_x:-}" ] || fail "icon window not found"
# A person whose double-click was too slow on a busy machine tries again.
opened=""
for attempt in 1 2 3; do
  xdotool mousemove $((icon_x + icon_w / 2)) $((icon_y + icon_h / 2)) click --repeat 2 --delay 80 1
  if wait_for 10 xdotool search --onlyvisible --name '^检查更新$'; then opened=1; break; fi
done
[ -n "$opened" ] || fail "double-click showed no window"
window=$(xdotool search --onlyvisible --name '^检查更新$' | head -1)
# The application's own name is its title too (the window's class).
xdotool search --class '^检查更新$' | grep -qx "$window" || fail "application title: $(xprop -id "$window" WM_CLASS)"
sleep 1
shot 2-change-log
icon_docked && fail "the icon stayed after the double-click"

# "开始更新" sits at 304,270 (75 x 25) in the window.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + 341)) $((Y + 282)) click 1
wait_for 60 xdotool search --onlyvisible --name '^提示$' || fail "no question after the download"
box=$(xdotool search --onlyvisible --name '^提示$' | head -1)
sleep 0.5
shot 3-question
# Answered from the keyboard: Y is the mnemonic of "是(Y)".
xdotool windowfocus --sync "$box" key y
# The install panel, while the install waits for the release's start-up step.
sleep 1.5
shot 4-install-panel
wait_for 60 sh -c "! xdotool search --onlyvisible --name '^检查更新\$'" || fail "window did not go to the tray"
wait_for 20 icon_docked || fail "no tray icon after the install"
sleep 1
shot 5-updated-balloon
# The close timer ends the program about 10 s later.
wait_for 40 sh -c "! kill -0 $kestrel" || fail "kestrel did not end"
wait "$kestrel" || fail "kestrel exit code $?"

grep -q '^ver=v2' "$host/ver.ini" || fail "version file not stamped"
cmp -s "$src/readme.txt" "$host/readme.txt" || fail "readme.txt not updated"
[ -f "$host/doc/手册.txt" ] || fail "new file not installed"
[ "$(grep -c 'host started' "$host/events.log")" -ge 2 ] || fail "host program not started again"
echo "xvfb test: passed; screenshots in $art"
