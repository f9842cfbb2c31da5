#!/usr/bin/env bash
# kestrel.exe under wine on a real X server with a tray host, driven with
# xdotool as a person would: the balloon of a new version, a double-click
# on the tray icon opens the window with the change log, "开始更新", the
# question answered Yes, the files installed, the balloon of the new
# version, and the program ends by itself; a second instance is turned
# away; a stopped download shows both of its boxes. First the view's own
# gtest suite runs on the same display. The window's controls
# are found by their IDs (kestrel_window_probe.exe reads them). Screenshots
# go to ART.
#   window_wine.sh LINUX_BUILD WIN32_BUILD ART
# Starts its own Xvfb, trayer, nginx on 127.0.0.1 and a wine prefix of its
# own (made once, WIN32_BUILD/wineprefix-window); needs no display.
set -euo pipefail
linux=$(cd "$1" && pwd) win=$(cd "$2" && pwd) art=$3
rm -rf "$art" && mkdir -p "$art"
art=$(cd "$art" && pwd)
work=$(mktemp -d /tmp/kestrel-wine-window-XXXXXX)
publish=$linux/tools/kestrel-publish
probe=$win/tests/kestrel_window_probe.exe
export WINEPREFIX=$win/wineprefix-window WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=${LC_ALL:-zh_CN.UTF-8}
. "$(dirname "$0")/../../scripts/lib/nginx.sh"
. "$(dirname "$0")/../../scripts/lib/wine.sh"
pids=()
cleanup() {
  wine_stop  # this prefix's server only
  nginx_stop
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
shot() { import -display "$DISPLAY" -window root "$art/$1.png"; }
# What it gathers after a failure may fail as well: the status stays 1.
fail() {
  trap - ERR
  echo "window test: $*" >&2
  if [ -n "${DISPLAY:-}" ]; then
    shot failure 2>/dev/null || true
    wine "$probe" list "$(winpath "$art/failure-windows.txt")" 2>/dev/null || true
    [ -f "$art/failure-windows.txt" ] && sed 's/^/window: /' "$art/failure-windows.txt" >&2
  fi
  for f in "$work"/host*/Log/update.txt; do [ -f "$f" ] && sed 's/^/run log: /' "$f" >&2; done
  exit 1
}
# A step that fails outside a check still says which line it was.
trap 'fail "line $LINENO: \"$BASH_COMMAND\" failed with status $?"' ERR
# Polls a command until it succeeds; fails after $1 seconds.
wait_for() {
  local seconds=$1; shift
  local end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}
winpath() { echo "Z:${1//\//\\}"; }
# (its console output ends lines with CR LF)
probe() { wine "$probe" "$@" 2>/dev/null | tr -d '\r'; }
# The UTF-8 text of control $2 of the visible window titled $1.
text_of() { probe text "$1" "$2" "$(winpath "$work/text.out")" && cat "$work/text.out"; }
balloon_has() { probe balloons "$(winpath "$work/balloons.out")" && grep -qF "$1" "$work/balloons.out"; }
# Clicks the middle of control $2 of the visible window $1 with the mouse.
click() {
  local x y w h
  read -r x y w h _ < <(probe rect "$1" "$2") || return 1
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
}
shows() { [ "$(text_of "$1" "$2")" = "$3" ]; }  # window, control, text
not() { ! "$@"; }
visible() { [ "$(probe rect "$1" "${2:-0}" | cut -d' ' -f5)" = 1 ]; }
# IDs of the form's controls (ControlId) and of a box's buttons.
id_memo=1001 id_update=1007
id_ok=1 id_yes=6 box_text=65535

# --- X server, tray host, wine prefix ------------------------------------------
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for 20 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -1 "$work/display")"
wait_for 20 xdpyinfo || fail "Xvfb did not start"
trayer --edge bottom --align right --widthtype pixel --width 120 --heighttype pixel \
  --height 32 --SetDockType true --transparent false --tint 0xdddddd >"$work/trayer.log" 2>&1 &
pids+=($!)
wait_for 20 xdotool search --name '^panel$' || fail "trayer did not start"
panel=$(xdotool search --name '^panel$' | head -1)
wine_start "$work/wine-start.log" || fail "the wine prefix did not start"

# --- the view's own tests (controls by ID, messages, timers, the quit) -------
wine "$win/tests/kestrel_window_test.exe" >"$art/window-test.log" 2>&1 ||
  { tail -40 "$art/window-test.log" >&2; fail "kestrel_window_test.exe failed"; }

# --- releases on nginx ------------------------------------------------------------
# v2 installs a readme, a file in a Chinese folder and a setup program;
# v3 carries a large file served slowly, so that its download can be
# stopped.
site=$work/site src=$work/src
mkdir -p "$site" "$src/doc" "$work/src3" "$work/nginx"
printf 'new readme\r\n' >"$src/readme.txt"
printf '用户手册\r\n' >"$src/doc/手册.txt"
cp "$win/tests/kestrel_win32_helper.exe" "$src/setup.exe"
printf 'v2 更新内容:\n1. 新的用户手册\n2. 修正了若干问题\n' >"$work/changes.txt"
"$publish" release "$src" --name v2 --out "$site" --log "$work/changes.txt" \
  --runset setup.exe --verfile ver.ini >/dev/null
head -c 6000000 /dev/urandom >"$work/src3/big.bin"
"$publish" release "$work/src3" --name v3 --out "$site" --log "$work/changes.txt" \
  --verfile ver.ini >/dev/null
# The stock configuration, with v3's files sent at 200 kB/s.
nginx_write_conf() {
  cat >"$1/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
error_log $1/error.log warn; pid $1/nginx-own.pid;
events { worker_connections 64; }
http {
  access_log $4;
  client_body_temp_path $1/body; proxy_temp_path $1/proxy; fastcgi_temp_path $1/fastcgi;
  uwsgi_temp_path $1/uwsgi; scgi_temp_path $1/scgi;
  types { } default_type application/octet-stream;
  server { listen 127.0.0.1:$3; root $2; location /v3/ { limit_rate 200k; } }
}
CONF
}
nginx_start "$work/nginx" "$site" || fail "nginx did not start"
new_host() {  # folder, list value
  mkdir -p "$1/UpdateTemp" "$1/Log"
  echo "an earlier run" >"$1/Log/update.txt"
  cp "$win/src/app/kestrel.exe" "$1/"
  printf 'old\r\n' >"$1/readme.txt"
  printf '[app]\r\nver=v1\r\n' >"$1/ver.ini"
  printf '[app]\r\nweb=%s\r\n' "$("$publish" encipher "http://127.0.0.1:$NGINX_PORT/")" >"$1/host.ini"
  "$publish" list "KEY=$2" >"$1/UpdateTemp/list.dat"
}
icon_docked() { [ "$(xwininfo -children -id "$panel" | grep -c '^ *0x')" -ge 2 ]; }
double_click_icon() {
  local w h x y
  read -r w h x y < <(xwininfo -tree -id "$panel" |
    sed -n 's/.* \([0-9]*\)x\([0-9]*\)+-*[0-9]*+-*[0-9]*  *+\(-*[0-9]*\)+\(-*[0-9]*\)$/\1 \2 \3 \4/p' |
    awk '$1 >= 8 && $1 <= 64 { print; exit }')
  [ -n "${x:-}" ] || return 1
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click --repeat 2 --delay 80 1
}
run_kestrel() {  # host folder; exit status into $1/status
  (cd "$1" && wine "$1/kestrel.exe" -update_wn KEY host.ini >/dev/null 2>&1; echo $? >"$1/status") &
}

# --- the update ---------------------------------------------------------------------
host=$work/host
new_host "$host" v2
run_kestrel "$host"
wait_for 60 balloon_has "检测到有新版本更新，点击查看详情." || fail "no balloon of the new version"
wait_for 10 icon_docked || fail "no tray icon"
shot 1-balloon
# A second updater in the same session ends at once, with no window of its own.
(cd "$host" && wine "$host/kestrel.exe" -update_wn KEY host.ini >/dev/null 2>&1) ||
  fail "the second instance's exit status $?"
[ "$(probe count KestrelFrmMain)" = 1 ] || fail "a second instance made a window"
opened=""
for attempt in 1 2 3; do  # a double-click too slow on a busy machine is tried again
  double_click_icon || fail "icon window not found"
  if wait_for 10 visible 检查更新; then opened=1; break; fi
done
[ -n "$opened" ] || fail "the double-click showed no window"
wait_for 10 not icon_docked ||
  fail "the icon stayed after the double-click"
text_of 检查更新 $id_memo | grep -q '2. 修正了若干问题' || fail "no change log in the window"
[ "$(probe client 检查更新)" = "482 303" ] || fail "client area $(probe client 检查更新)"
shot 2-change-log
click 检查更新 $id_update || fail "no 开始更新 button"
wait_for 60 visible 提示 || fail "no question after the download"
[ "$(text_of 提示 $box_text)" = "下载完成,是否更新?" ] || fail "question: $(text_of 提示 $box_text)"
shot 3-question
click 提示 $id_yes || fail "no Yes button"
wait_for 60 balloon_has "已经更新到最新版本:v2" || fail "no balloon of the installed version"
shot 4-updated-balloon
wait_for 60 test -f "$host/status" || fail "kestrel.exe did not end by itself"
[ "$(cat "$host/status")" = 0 ] || fail "exit status $(cat "$host/status")"
grep -q '^ver=v2' "$host/ver.ini" || fail "version file not stamped"
cmp -s "$src/readme.txt" "$host/readme.txt" || fail "readme.txt not installed"
cmp -s "$src/doc/手册.txt" "$host/doc/手册.txt" || fail "the file in the Chinese folder not installed"
[ -f "$host/setup-ran.txt" ] || fail "the setup program did not run"
# The run log's place is prepared: the folder kept, an earlier log gone.
[ -d "$host/Log" ] && [ ! -e "$host/Log/update.txt" ] || fail "the earlier run log was kept"

# --- a stop ---------------------------------------------------------------------------
stop=$work/host-stop
new_host "$stop" v3
run_kestrel "$stop"
wait_for 60 balloon_has "检测到有新版本更新" || fail "stop run: no balloon"
opened=""
for attempt in 1 2 3; do
  double_click_icon || fail "stop run: icon window not found"
  if wait_for 10 visible 检查更新; then opened=1; break; fi
done
[ -n "$opened" ] || fail "stop run: the double-click showed no window"
click 检查更新 $id_update || fail "stop run: no 开始更新 button"
wait_for 20 shows 检查更新 $id_update 停止更新 ||
  fail "the button did not become 停止更新"
shot 5-downloading
click 检查更新 $id_update || fail "stop run: no 停止更新 button"
# The stop fails the download, then ends the run: a box for each.
wait_for 30 shows 提示 $box_text "文件下载失败." || fail "no box of the failed download"
shot 6-stop-first-box
click 提示 $id_ok || fail "no OK on the first box"
wait_for 30 shows 提示 $box_text "程序更新已经停止." || fail "no box of the stopped update"
shot 7-stop-second-box
click 提示 $id_ok || fail "no OK on the second box"
wait_for 30 test -f "$stop/status" || fail "the stopped run did not end"
[ "$(cat "$stop/status")" = 0 ] || fail "stop run exit status $(cat "$stop/status")"
grep -q '^ver=v1' "$stop/ver.ini" || fail "the stopped run changed the version"
echo "window test: passed; screenshots in $art"
