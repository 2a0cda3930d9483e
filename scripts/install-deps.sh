#!/usr/bin/env bash
# Installs the Debian packages the kit needs to build and test, only those that are missing:
#
#   install-deps.sh [--arm64]
#
#   --arm64  also what the cross build for 64-bit ARM needs (scripts/cross-arm64.sh): Debian's
#            cross compilers, qemu's user-mode emulator and the arm64 development packages of the
#            kit's dependencies (the arm64 architecture is added to dpkg first). A machine whose
#            package sources have no arm64 packages keeps what it has: a message says so and
#            the cross build is left out.
#
# Uses sudo when not run as root.
set -euo pipefail

arm64=false
case ${1:-} in
  --arm64) arm64=true ;;
  "") ;;
  *) echo "usage: install-deps.sh [--arm64]" >&2; exit 2 ;;
esac

packages=(
  build-essential cmake ninja-build pkg-config git file dpkg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libhidapi-dev libudev-dev freeglut3-dev libgl-dev libglu1-mesa-dev libpng-dev libtiff-dev
  xvfb xauth libgl1-mesa-dri clang libclang-rt-14-dev python3 python3-numpy python3-tifffile
  python3-venv python3-setuptools python3-wheel help2man lintian
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good
  libtomlplusplus-dev libmosquitto-dev nlohmann-json3-dev libgstrtspserver-1.0-dev libsystemd-dev mosquitto
  mosquitto-clients gstreamer1.0-plugins-ugly gstreamer1.0-libav iproute2
)
# The arm64 builds of the same dependencies. libgstreamer-plugins-base1.0-dev cannot be installed
# for two architectures at once in Debian 12: scripts/cross-arm64.sh unpacks its arm64 build
# into the build directory, over the libraries installed here, and so the target's GStreamer
# tools, which replace the build machine's.
arm64_packages=(
  crossbuild-essential-arm64 qemu-user-static
  libgtest-dev:arm64 libgmock-dev:arm64 libbenchmark-dev:arm64
  libhidapi-dev:arm64 libudev-dev:arm64 freeglut3-dev:arm64 libgl-dev:arm64 libglu1-mesa-dev:arm64
  libgl1-mesa-dri:arm64 libpng-dev:arm64 libtiff-dev:arm64
  libgstreamer1.0-dev:arm64 liborc-0.4-dev:arm64 libgstreamer-plugins-base1.0-0:arm64
  gstreamer1.0-plugins-base:arm64 gstreamer1.0-plugins-good:arm64
)

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
updated=false

# Prints the packages of the arguments that are not installed.
# A name without an architecture is the machine's own (or an architecture-independent package);
# dpkg lists every installed architecture of it, one line each.
missing() {
  local p status native
  native=$(dpkg --print-architecture)
  for p in "$@"; do
    status=$(dpkg-query -W -f='${Status} ${Architecture}\n' "$p" 2>/dev/null || true)
    case $p in
      *:*) grep -q "^install ok installed " <<<"$status" || echo "$p" ;;
      *) grep -qE "^install ok installed ($native|all)$" <<<"$status" || echo "$p" ;;
    esac
  done
}

# Installs the packages of the arguments; never removes a package to make room for them.
install() {
  echo "Installing: $*"
  if ! $updated; then
    "${sudo[@]}" apt-get update -qq
    updated=true
  fi
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends --no-remove "$@"
}

mapfile -t needed < <(missing "${packages[@]}")
[[ ${#needed[@]} -eq 0 ]] || install "${needed[@]}"

$arm64 || exit 0
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${sudo[@]}" dpkg --add-architecture arm64
  updated=false
fi
mapfile -t needed < <(missing "${arm64_packages[@]}")
[[ ${#needed[@]} -eq 0 ]] && exit 0
if ! install "${needed[@]}"; then
  echo "install-deps.sh: the arm64 packages could not be installed; the cross build is left out" >&2
fi
