#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running lumelterm need.
# Idempotent: quiet when everything is present, `apt-get update` only when something is missing.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config make
  libx11-dev libxcb1-dev libxext-dev libxrandr-dev libxcomposite-dev libxtst-dev libxfixes-dev
  libxdamage-dev
  libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0 mesa-utils
  libwayland-dev wayland-protocols libxkbcommon-dev
  libfreetype-dev libfontconfig-dev libre2-dev libpng-dev libjpeg-dev
  nlohmann-json3-dev libfmt-dev googletest libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev
  # test displays, compositors and their tools
  xvfb xauth openbox x11-utils xdotool xclip wmctrl hsetroot xcompmgr xterm
  weston sway wl-clipboard wtype grim
  imagemagick fonts-dejavu-core fonts-noto-color-emoji python3 python3-fonttools
  fonts-droid-fallback
  tmux util-linux htop vim less procps
  # fuzzing
  clang libclang-rt-14-dev clang-16 libclang-rt-16-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
