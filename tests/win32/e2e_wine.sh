#!/usr/bin/env bash
# End to end on the Windows build: kestrel-update.exe under wine updates a
# host folder from nginx on 127.0.0.1, with the Linux kestrel-publish
# laying out the releases. Names whose GBK trail byte is a backslash, the
# close of a running host .exe that the release replaces, runset and run,
# a running program that is not closed (renamed aside and replaced, twice,
# while its old copies run on; they are removed by a later start once they
# have ended), the version file, a rollback, a signed release and an
# interrupted download resumed, and last an update over https from nginx
# with a private CA, refused until "kestrel-ca.pem" lies beside the
# updater. Run once per locale: zh_CN.UTF-8 (ANSI code page 936)
# and en_US.UTF-8 (1252), where the GBK names must still install.
#   e2e_wine.sh LINUX_BUILD WIN32_BUILD WORK
# Expects WINEPREFIX set up and the wine server running (scripts/windows.sh).
set -euo pipefail
linux=$1 win=$2 work=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib/nginx.sh"
publish=$linux/tools/kestrel-publish
helper=$win/tests/kestrel_win32_helper.exe
failures=0
check() {  # description, command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
winpath() { echo "Z:${1//\//\\}"; }
# Processes of our wine prefix that run the host program.
host_running() { pgrep -f "宿主乗.exe" >/dev/null; }
tray_running() { pgrep -f "托盘乗.exe" >/dev/null; }

rm -rf "$work" && mkdir -p "$work"/{www,nginx,updater}
trap 'nginx_stop; pkill -f 宿主乗.exe 2>/dev/null; pkill -f 托盘乗.exe 2>/dev/null || true' EXIT
# The updater in a folder of its own; the installer's public key goes
# into the host folder (below).
cp "$win/src/app/kestrel-update.exe" "$work/updater/"
"$publish" keygen "$work/release.key" >"$work/kestrel.pub"

# Release v2: GBK names with 0x5C trail bytes (乗 81 5C, 嘰 87 5C), the host
# program replaced, a setup program for runset.
rel=$work/rel2
mkdir -p "$rel/数据乗/嘰"
echo "version 2" >"$rel/changed.txt"
echo "中文名的文件" >"$rel/数据乗/嘰/说明乗.txt"
{ cat "$helper"; echo "release 2"; } >"$rel/宿主乗.exe"
{ cat "$helper"; echo "tray 2"; } >"$rel/托盘乗.exe"
cp "$helper" "$rel/setup.exe"
printf '版本 2\n' >"$work/changes.txt"
"$publish" release "$rel" --name v2 --out "$work/www" --log "$work/changes.txt" \
  --close 宿主乗.exe --runset setup.exe --run 宿主乗.exe --verfile ver.ini \
  --sign "$work/release.key" --sequence 1 >/dev/null
# v3 cannot be placed: "blocker" is a file in the host folder.
mkdir -p "$work/rel3/blocker"
echo "version 3" >"$work/rel3/changed.txt"
echo "x" >"$work/rel3/blocker/x.txt"
"$publish" release "$work/rel3" --name v3 --out "$work/www" --log "$work/changes.txt" \
  --verfile ver.ini --sign "$work/release.key" --sequence 2 >/dev/null
# v4 unsigned: refused with this updater's key.
mkdir -p "$work/rel4" && echo "version 4" >"$work/rel4/changed.txt"
"$publish" release "$work/rel4" --name v4 --out "$work/www" --log "$work/changes.txt" >/dev/null
# v5 replaces the running program that is not closed a second time.
mkdir -p "$work/rel5" && echo "version 5" >"$work/rel5/changed.txt"
{ cat "$helper"; echo "tray 5"; } >"$work/rel5/托盘乗.exe"
"$publish" release "$work/rel5" --name v5 --out "$work/www" --log "$work/changes.txt" \
  --verfile ver.ini --sign "$work/release.key" --sequence 3 >/dev/null

nginx_start "$work/nginx" "$work/www" "$work/nginx/access.log"
host=$work/host
mkdir -p "$host/UpdateTemp"
cp "$work/kestrel.pub" "$host/"
echo "version 1" >"$host/changed.txt"
echo "blocking" >"$host/blocker"
printf '[app]\r\nver=v1\r\n' >"$host/ver.ini"
cp "$helper" "$host/宿主乗.exe"
cp "$helper" "$host/托盘乗.exe"
printf '[app]\r\nweb=%s\r\n' "$("$publish" encipher "http://127.0.0.1:$NGINX_PORT/")" \
  >"$host/settings.ini"
# Through the tests' wine-run.sh, which starts the program once more when
# wine ended it at once without a byte of output: kestrel-update.exe always
# prints something.
update() {  # list key -> exit status of kestrel-update.exe
  "$publish" list "app=$1" >"$host/UpdateTemp/list.dat"
  local status=0
  "$root/cmake/wine-run.sh" "$work/updater/kestrel-update.exe" --base-dir "$(winpath "$host")" \
    --list-key app --settings settings.ini --yes >"$work/update-$1.log" 2>&1 || status=$?
  echo "$status"
}

# Interrupted: the last file of v2 is missing on the server, so the
# download fails after fetching the others; they are kept and not fetched
# again.
# (the server's names are the GBK bytes the updater asks for)
held=$(find "$work/www/v2/update" -maxdepth 1 -name '*.exe' ! -name setup.exe | LC_ALL=C sort | tail -1)
mv "$held" "$work/held.exe"
wine "$host/宿主乗.exe" >/dev/null 2>&1 &
wine "$host/托盘乗.exe" >/dev/null 2>&1 &
# A wine start can take seconds on a loaded machine.
for _ in $(seq 300); do host_running && tray_running && break; sleep 0.1; done
check "the host program runs before the update" host_running
check "the program that is not closed runs before the update" tray_running
check "a download with a file missing on the server fails (8)" [ "$(update v2)" = 8 ]
check "and says which file and why" grep -q \
  "a file could not be downloaded: .* from http://127.0.0.1:$NGINX_PORT/v2/update/.*HTTP status 404" \
  "$work/update-v2.log"
mv "$work/held.exe" "$held"
: >"$work/nginx/access.log"
check "the update of v2 succeeds (0)" [ "$(update v2)" = 0 ]
check "the second run fetched only the file that was missing" \
  [ "$(grep -c '/v2/update/' "$work/nginx/access.log")" = 1 ]
check "a GBK name with 0x5C trail bytes is installed whole" \
  cmp -s "$rel/数据乗/嘰/说明乗.txt" "$host/数据乗/嘰/说明乗.txt"
check "the changed file is replaced" cmp -s "$rel/changed.txt" "$host/changed.txt"
check "the running host .exe was closed and replaced" cmp -s "$rel/宿主乗.exe" "$host/宿主乗.exe"
check "a running program not closed was replaced" cmp -s "$rel/托盘乗.exe" "$host/托盘乗.exe"
check "and runs on from its old copy" tray_running
check "the runset program ran" [ -f "$host/setup-ran.txt" ]
check "the version file names v2" grep -q '^ver=v2' "$host/ver.ini"
for _ in $(seq 100); do host_running && break; sleep 0.1; done
check "the run program was started" host_running
check "a release that cannot be placed is rolled back (10)" [ "$(update v3)" = 10 ]
check "and names the path in the system's form" grep -qF \
  "could not create the folder $(winpath "$host")\\blocker" "$work/update-v3.log"
check "the rollback left the changed file of v2" cmp -s "$rel/changed.txt" "$host/changed.txt"
check "the rollback left the version v2" grep -q '^ver=v2' "$host/ver.ini"
check "an unsigned release is refused (7)" [ "$(update v4)" = 7 ]
check "the refused release changed nothing" cmp -s "$rel/changed.txt" "$host/changed.txt"
# The old copy of v1 runs on; the copy of v2 is started too. Both are
# renamed aside by now or by v5, and neither may block v5.
wine "$host/托盘乗.exe" >/dev/null 2>&1 &
for _ in $(seq 300); do [ "$(pgrep -fc 托盘乗.exe)" -ge 2 ] && break; sleep 0.1; done
check "a second release replacing the running program succeeds (0)" [ "$(update v5)" = 0 ]
check "the running program was replaced again" cmp -s "$work/rel5/托盘乗.exe" "$host/托盘乗.exe"
check "the version file names v5" grep -q '^ver=v5' "$host/ver.ini"
check "both old copies run on" [ "$(pgrep -fc 托盘乗.exe)" -ge 2 ]
check "they wait in UpdateTemp\\in-use" [ -d "$host/UpdateTemp/in-use" ]
pkill -f 托盘乗.exe || true
for _ in $(seq 100); do tray_running || break; sleep 0.1; done
check "a later run has nothing to update (3)" [ "$(update v5)" = 3 ]
check "and removed the old copies once they had ended" [ ! -e "$host/UpdateTemp/in-use" ]

# Over https: nginx with a certificate from a CA made here, which only
# "kestrel-ca.pem" beside the updater makes trusted. A host folder of its
# own, at v1. RSA keys, as in tls_wine.sh: wine's crypt32 refuses an ECDSA
# signature now and then.
tls=$work/tls
mkdir -p "$tls" "$work/rel6/数据乗"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tls/ca.key" \
  -out "$tls/ca.pem" -days 30 -subj "/CN=Kestrel Wine CA" >/dev/null 2>&1
echo "subjectAltName=IP:127.0.0.1" >"$tls/server.ext"
openssl req -newkey rsa:2048 -nodes -keyout "$tls/server.key" \
  -out "$tls/server.csr" -subj "/CN=127.0.0.1" >/dev/null 2>&1
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial \
  -out "$tls/server.pem" -days 30 -extfile "$tls/server.ext" >/dev/null 2>&1
echo "version 6" >"$work/rel6/changed.txt"
echo "经由 https" >"$work/rel6/数据乗/新乗.txt"
"$publish" release "$work/rel6" --name v6 --out "$work/www" --log "$work/changes.txt" \
  --verfile ver.ini --sign "$work/release.key" --sequence 4 >/dev/null
nginx_stop
NGINX_TLS_CERT=$tls/server.pem NGINX_TLS_KEY=$tls/server.key \
  nginx_start "$work/nginx-tls" "$work/www" "$work/nginx-tls/access.log"
host=$work/host-tls
mkdir -p "$host/UpdateTemp"
cp "$work/kestrel.pub" "$host/"
echo "version 1" >"$host/changed.txt"
printf '[app]\r\nver=v1\r\n' >"$host/ver.ini"
printf '[app]\r\nweb=%s\r\n' "$("$publish" encipher "https://127.0.0.1:$NGINX_PORT/")" \
  >"$host/settings.ini"
check "over https, an unknown CA is refused" [ "$(update v6)" != 0 ]
check "and says the certificate was refused" \
  grep -q "the server's certificate was refused" "$work/update-v6.log"
check "before any request" [ ! -s "$work/nginx-tls/access.log" ]
check "and the host is left as it was" grep -q '^version 1' "$host/changed.txt"
cp "$tls/ca.pem" "$work/updater/kestrel-ca.pem"
check "with kestrel-ca.pem beside the updater, the update over https succeeds (0)" \
  [ "$(update v6)" = 0 ]
check "the https release is installed" cmp -s "$work/rel6/数据乗/新乗.txt" "$host/数据乗/新乗.txt"
check "its changed file too" cmp -s "$work/rel6/changed.txt" "$host/changed.txt"
check "the version file names v6" grep -q '^ver=v6' "$host/ver.ini"
echo "$((35 - failures)) passed, $failures failed"
[ "$failures" = 0 ]
