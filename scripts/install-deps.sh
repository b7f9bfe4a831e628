#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the program need.
# With "windows": also what the Windows cross build and its tests under Wine need.
# Non-interactive and idempotent; quick when everything is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  qtbase5-dev qtbase5-private-dev libqt5serialport5-dev libqcustomplot-dev libasio-dev
  xvfb xauth dfu-util
)
# mingw-w64 with the posix thread model (the win32 model has no std::thread);
# dpkg-dev and xz-utils unpack Debian's source packages of Qt and QCustomPlot;
# fonts-wine gives Wine its fonts; zip packs the program for users; xdotool presses
# the shipped program's buttons, xwd (x11-apps) and netpbm take its screenshot.
WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  dpkg-dev xz-utils zip unzip
  wine wine64 fonts-wine
  xdotool x11-apps netpbm
)

wanted=("${PACKAGES[@]}")
for arg in "$@"; do
  case "$arg" in
    windows) wanted+=("${WINDOWS_PACKAGES[@]}") ;;
    *) echo "usage: $0 [windows]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
