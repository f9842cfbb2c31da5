#!/usr/bin/env bash
# Builds every target as a Release build (warnings as errors) in
# build/package, or in the build folder given (scripts/test.sh passes its
# own Release build, which is then up to date already), makes the Debian
# package with cpack and checks it: its dependencies name Qt 6 and
# libsodium, apt-get installs it, and the installed programs run. As root
# (CI) the package is really installed with apt-get and purged again
# afterwards, unless it was installed before; otherwise apt-get only
# simulates the install and the programs run from the unpacked package.
#   scripts/check_package.sh [BUILD_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-$root/build/package}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/kestrel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/kestrel_*.deb)
deb=${debs[0]}
echo "package: $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
for want in libqt6widgets6 libsodium; do
  [[ $depends == *"$want"* ]] || { echo "package: no dependency on $want" >&2; exit 1; }
done
listing=$(dpkg-deb -c "$deb")
for program in kestrel kestrel-update kestrel-publish; do
  [[ $listing == *"/usr/bin/$program"* ]] || { echo "package: no /usr/bin/$program" >&2; exit 1; }
done

run_programs() {  # folder holding bin/
  "$1/bin/kestrel-update" --help >/dev/null
  "$1/bin/kestrel-publish" --help >/dev/null
  # The window program needs a display to run; its libraries must resolve.
  if ldd "$1/bin/kestrel" | grep 'not found'; then
    echo "package: kestrel misses libraries" >&2
    exit 1
  fi
}

apt_options=(-y -qq --no-install-recommends -o DPkg::Lock::Timeout=300)
if [ "$(id -u)" -eq 0 ] && ! dpkg-query -W kestrel >/dev/null 2>&1; then
  # One check at a time on a machine: another one's purge must not remove
  # the programs this one is running.
  exec 9>/tmp/kestrel-package-check.lock
  flock -w 600 9
  trap 'DEBIAN_FRONTEND=noninteractive apt-get purge "${apt_options[@]}" kestrel >/dev/null' EXIT
  DEBIAN_FRONTEND=noninteractive timeout 600 apt-get install "${apt_options[@]}" "$deb" >/dev/null
  run_programs /usr
  echo "package: installed with apt-get, ran, purged"
else
  apt-get install -s "$deb" >/dev/null
  unpacked=$(mktemp -d /tmp/kestrel-package-XXXXXX)
  trap 'rm -rf "$unpacked"' EXIT
  dpkg-deb -x "$deb" "$unpacked"
  run_programs "$unpacked/usr"
  echo "package: apt-get install simulated, unpacked programs ran"
fi
