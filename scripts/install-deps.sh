#!/usr/bin/env bash
# Installs every Debian package the build, the application and the tests need.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl clang-format
  libwebkit2gtk-4.1-dev libgtk-3-dev libsoup-3.0-dev libepoxy-dev
  libboost1.81-dev
  nlohmann-json3-dev libbrotli-dev brotli libsodium-dev minisign libfmt-dev
  libsecret-1-dev libgtest-dev googletest libproc2-dev libssl-dev libicu-dev libpulse-dev
  ffmpeg xvfb xauth openbox xdotool x11-xserver-utils x11-utils imagemagick
  pulseaudio pulseaudio-utils dbus-x11 slurp desktop-file-utils util-linux iproute2
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  chromium
)
# Node 20 may come from another archive; take Debian's only when none is there.
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
