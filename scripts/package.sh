#!/usr/bin/env bash
# Makes the Debian packages from a built build directory and checks what they hold:
# package.sh [DIR] (default build). The packages are left in DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
rm -f "$dir"/thermal-imager*.deb "$dir"/python3-thermalcapture*.deb
(cd "$dir" && cpack -G DEB >/dev/null)

# Fails unless package $1 holds each of the other arguments (paths under /usr).
holds() {
  local deb=$1
  shift
  local contents
  contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
  for path in "$@"; do
    grep -qx "./usr/$path" <<<"$contents" || { echo "$deb lacks /usr/$path"; exit 1; }
  done
}
runtime=$(ls "$dir"/thermal-imager_*.deb)
development=$(ls "$dir"/thermal-imager-dev_*.deb)
python=$(ls "$dir"/python3-thermalcapture_*.deb)
holds "$runtime" lib/libTarvoDLL.so.1 lib/libthermalcapture.so.1 lib/udev/rules.d/70-thermal-imager.rules \
  bin/imager_info bin/imager_record bin/imager_play bin/imager_snapshot bin/imager_example
holds "$development" lib/libimgproc.a lib/libTarvoDLL.so include/thermal-imager/TarvoDLL.h \
  include/thermal-imager/ImgProc.h lib/pkgconfig/TarvoDLL.pc lib/pkgconfig/imgproc.pc \
  lib/cmake/ThermalImager/ThermalImagerConfig.cmake include/thermal-imager/thermal_capture.h lib/libthermalcapture.so \
  lib/pkgconfig/thermalcapture.pc
holds "$python" lib/python3/dist-packages/thermalcapture/__init__.py
dpkg-deb -f "$python" Depends | grep -q python3-numpy || { echo "$python does not depend on python3-numpy"; exit 1; }
dpkg-deb -f "$runtime" Depends | grep -q libhidapi-hidraw0 || { echo "$runtime does not depend on hidapi"; exit 1; }
# The packages' architecture (that of the build: a cross build's packages are for its target)
# and the build machine's pkg-config, or the cross one of the target.
arch=$(dpkg-deb -f "$runtime" Architecture)
pkgconfig=pkg-config
if [[ $arch != "$(dpkg --print-architecture)" ]]; then
  pkgconfig=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)-pkg-config
fi
# Every program and shared library in the packages is built for that architecture.
case $arch in
  amd64) machine="x86-64" ;;
  arm64) machine="ARM aarch64" ;;
  *) echo "no machine name known for architecture $arch"; exit 1 ;;
esac
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
for deb in "$runtime" "$development"; do
  dpkg-deb -x "$deb" "$unpacked"
done
elf=0
while IFS= read -r -d '' binary; do
  description=$(file -b "$binary")
  [[ $description == ELF* ]] || continue
  [[ $description == *"$machine"* ]] || { echo "${binary#"$unpacked"} is not for $machine: $description"; exit 1; }
  elf=$((elf + 1))
done < <(find "$unpacked" -type f -print0)
[[ $elf -gt 0 ]] || { echo "no programs or shared libraries in $runtime"; exit 1; }
echo "$elf programs and shared libraries, each for $machine"
# The GStreamer plugin, where it was built: in GStreamer's own plugin folder, with GStreamer as a
# dependency.
if [[ -e "$dir/gst/libgstthermalimager.so" ]]; then
  plugins=$($pkgconfig --variable=pluginsdir gstreamer-1.0)
  holds "$runtime" "${plugins#/usr/}/libgstthermalimager.so"
  dpkg-deb -f "$runtime" Depends | grep -q libgstreamer1.0-0 || { echo "$runtime does not depend on GStreamer"; exit 1; }
fi
echo "Debian packages: $runtime $development $python"
