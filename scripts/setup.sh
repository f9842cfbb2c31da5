#!/usr/bin/env bash
# Installs the Debian packages Kestrel builds, tests and demos with; only
# what is missing, so a second run does nothing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git libssl-dev openssl
  libgtest-dev googletest clang clang-format libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev fonts-noto-cjk fonts-arphic-uming
  qt6-translations-l10n
  libsodium-dev libssl-dev nginx-light curl wget vde2
  xvfb xdotool trayer x11-utils imagemagick
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
