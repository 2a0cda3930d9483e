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
# The GStreamer plugin, where it was built: in GStreamer's own plugin folder, with GStreamer as a
# dependency.
if [[ -e "$dir/gst/libgstthermalimager.so" ]]; then
  plugins=$(pkg-config --variable=pluginsdir gstreamer-1.0)
  holds "$runtime" "${plugins#/usr/}/libgstthermalimager.so"
  dpkg-deb -f "$runtime" Depends | grep -q libgstreamer1.0-0 || { echo "$runtime does not depend on GStreamer"; exit 1; }
fi
echo "Debian packages: $runtime $development $python"
