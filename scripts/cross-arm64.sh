#!/usr/bin/env bash
# Cross-builds the kit for 64-bit ARM (aarch64-linux-gnu), runs its tests under qemu's user-mode
# emulator and makes the arm64 Debian packages:
#
#   cross-arm64.sh [DIR]   (default build-arm64)
#
# Installs what is missing first (scripts/install-deps.sh --arm64). No binfmt registration is
# needed: CTest starts every test program through the emulator.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-arm64}
triplet=aarch64-linux-gnu
scripts/install-deps.sh --arm64
for tool in "$triplet-g++" qemu-aarch64-static; do
  command -v "$tool" >/dev/null || { echo "cross-arm64.sh: $tool is not installed" >&2; exit 1; }
done

# The arm64 build of libgstreamer-plugins-base1.0-dev (the video and app libraries' headers,
# pkg-config files and link names), which Debian 12 cannot install beside the build machine's,
# and the target's GStreamer tools for the tests: unpacked into DIR/target-dev, of the same version
# as the arm64 libraries installed.
unpack_target_packages() {
  local unpacked=$dir/target-dev
  local base version
  base=$(dpkg-query -W -f='${Version}' libgstreamer-plugins-base1.0-0:arm64 2>/dev/null || true)
  version=$(dpkg-query -W -f='${Version}' libgstreamer1.0-0:arm64 2>/dev/null || true)
  [[ -n $base && -n $version ]] || return 0
  local want="libgstreamer-plugins-base1.0-dev:arm64=$base gstreamer1.0-tools:arm64=$version"
  [[ -f $unpacked/packages && $(cat "$unpacked/packages") == "$want" ]] && return 0
  rm -rf "$unpacked"
  mkdir -p "$unpacked/debs"
  local debs
  debs=$(cd "$unpacked/debs" && realpath .)
  # Downloaded by this user into this user's folder (apt's own download user could not write it).
  # shellcheck disable=SC2086
  (cd "$debs" && apt-get download -qq -o APT::Sandbox::User="$(id -un)" $want) || {
    echo "cross-arm64.sh: cannot download $want; upgrade the arm64 GStreamer libraries to the archive's version" >&2
    exit 1
  }
  for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$unpacked"; done
  rm -rf "$debs"
  local root
  root=$(cd "$unpacked" && realpath .)
  # The link names point at the installed arm64 libraries; the pkg-config files at this folder.
  local link
  for link in "$root/usr/lib/$triplet"/*.so; do
    ln -sfn "/usr/lib/$triplet/$(readlink "$link")" "$link"
  done
  sed -i "s|^prefix=/usr\$|prefix=$root/usr|" "$root/usr/lib/$triplet/pkgconfig"/*.pc
  echo "$want" >"$unpacked/packages"
}
mkdir -p "$dir"
unpack_target_packages

cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DIMGPROC_CROSS_UNPACKED="$(cd "$dir" && realpath .)/target-dev" >/dev/null
cmake --build "$dir" -j "$(nproc)"
# Left out under emulation (docs/platforms.md says why): the programs and pipelines that run a
# virtual camera in real time, which the emulated kit (fifteen to twenty times slower) cannot keep
# up with, so that frames are lost as on any too slow machine; the drift runs, minutes of the
# camera's frames each, whose chain the chain reference tests cover bit for bit; and the memory
# bound of cameras that come and go, which measures the emulator's own code cache there.
ctest --test-dir "$dir" -j "$(nproc)" --output-on-failure \
  -E '^(Demo|ToolPrograms|GstSource|CaptureChurn)\.|^gst_launch$|^Scenarios/DriftThrough'

scripts/package.sh "$dir"
