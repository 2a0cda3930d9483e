#!/usr/bin/env bash
# Installs the Debian packages the kit needs to build and test, only those that are missing.
# Uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git file dpkg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libhidapi-dev libudev-dev freeglut3-dev libgl-dev libglu1-mesa-dev libpng-dev libtiff-dev
  xvfb xauth libgl1-mesa-dri clang libclang-rt-14-dev python3 python3-numpy
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good
  libtomlplusplus-dev libmosquitto-dev nlohmann-json3-dev libgstrtspserver-1.0-dev libsystemd-dev mosquitto
  mosquitto-clients gstreamer1.0-plugins-ugly gstreamer1.0-libav iproute2
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
