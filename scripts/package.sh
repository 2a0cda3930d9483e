#!/usr/bin/env bash
# Makes the Debian packages from a built build directory and checks them: what each holds, what it
# depends on, that a headless installation (the tools and the Python module) pulls in no graphics
# stack, and lintian where it is installed. package.sh [DIR] (default build). The packages are left
# in DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB >cpack.log 2>&1) || { cat "$dir/cpack.log"; exit 1; }

# The package NAME of this build (any architecture).
deb() {
  local found=("$dir/$1"_*.deb)
  [[ -f ${found[0]} ]] || { echo "no package $1 in $dir"; exit 1; }
  echo "${found[0]}"
}
# Fails unless package $1 holds each of the other arguments (paths under /usr).
holds() {
  local package=$1
  shift
  local contents
  contents=$(dpkg-deb -c "$(deb "$package")" | awk '{print $6}')
  for path in "$@"; do
    grep -qx "./usr/$path" <<<"$contents" || { echo "$package lacks /usr/$path"; exit 1; }
  done
}
# Fails unless package $1 depends on package $2.
depends_on() {
  dpkg-deb -f "$(deb "$1")" Depends | tr ',' '\n' | grep -q "^ *$2\b" || { echo "$1 does not depend on $2"; exit 1; }
}

arch=$(dpkg-deb -f "$(deb libtarvodll1)" Architecture)
multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
libdir=lib/$multiarch
kit=(libtarvodll1 libthermalcapture1 thermal-imager-common thermal-imager-tools thermal-imager-viewer
     thermal-imager-dev python3-thermalcapture)
# The monitoring service, where it was built.
[[ -n "$(ls "$dir"/thermal-imager-monitor_*.deb 2>/dev/null)" ]] && kit+=(thermal-imager-monitor)
for package in "${kit[@]}"; do
  holds "$package" "share/doc/$package/copyright" "share/doc/$package/changelog.gz"
done
holds libtarvodll1 "$libdir/libTarvoDLL.so.1"
holds libthermalcapture1 "$libdir/libthermalcapture.so.1"
holds thermal-imager-common lib/udev/rules.d/70-thermal-imager.rules
tools=(imager_info imager_record imager_play imager_snapshot)
viewer=(imager_example imager_virtual)
for program in "${tools[@]}"; do holds thermal-imager-tools "bin/$program" "share/man/man1/$program.1.gz"; done
for program in "${viewer[@]}"; do holds thermal-imager-viewer "bin/$program" "share/man/man1/$program.1.gz"; done
holds thermal-imager-dev "$libdir/libimgproc.a" "$libdir/libimager-virtual.a" "$libdir/libTarvoDLL.so" \
  "$libdir/libthermalcapture.so" include/thermal-imager/TarvoDLL.h include/thermal-imager/ImgProc.h \
  include/thermal-imager/thermal_capture.h include/thermal-imager/virtual_camera.h \
  "$libdir/pkgconfig/TarvoDLL.pc" "$libdir/pkgconfig/imgproc.pc" "$libdir/pkgconfig/thermalcapture.pc" \
  "$libdir/pkgconfig/imager-virtual.pc" "$libdir/cmake/ThermalImager/ThermalImagerConfig.cmake"
holds python3-thermalcapture lib/python3/dist-packages/thermalcapture/__init__.py
if [[ " ${kit[*]} " == *" thermal-imager-monitor "* ]]; then
  holds thermal-imager-monitor bin/imager_monitor share/man/man1/imager_monitor.1.gz \
    lib/systemd/system/imager-monitor.service lib/sysusers.d/imager-monitor.conf \
    share/imager-monitor/monitor.example.toml
fi
for library in libtarvodll1 libthermalcapture1; do
  dpkg-deb -I "$(deb $library)" shlibs | grep -q "^lib.* 1 $library (>= " || { echo "$library has no shlibs"; exit 1; }
  dpkg-deb -I "$(deb $library)" triggers | grep -qx "activate-noawait ldconfig" || {
    echo "$library has no ldconfig trigger"; exit 1; }
done
depends_on python3-thermalcapture python3-numpy
depends_on python3-thermalcapture libthermalcapture1
depends_on thermal-imager-tools libhidapi-hidraw0
depends_on thermal-imager-tools thermal-imager-common
depends_on thermal-imager-dev libtarvodll1

# The packages' architecture (that of the build: a cross build's packages are for its target)
# and the build machine's pkg-config, or the cross one of the target.
pkgconfig=pkg-config
if [[ $arch != "$(dpkg --print-architecture)" ]]; then
  pkgconfig=$multiarch-pkg-config
fi
# Every program and shared library in the packages is built for that architecture.
case $arch in
  amd64) machine="x86-64" ;;
  arm64) machine="ARM aarch64" ;;
  *) echo "no machine name known for architecture $arch"; exit 1 ;;
esac
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
for package in "$dir"/*_"$arch".deb; do
  dpkg-deb -x "$package" "$unpacked"
done
elf=0
while IFS= read -r -d '' binary; do
  description=$(file -b "$binary")
  [[ $description == ELF* ]] || continue
  [[ $description == *"$machine"* ]] || { echo "${binary#"$unpacked"} is not for $machine: $description"; exit 1; }
  elf=$((elf + 1))
done < <(find "$unpacked" -type f -print0)
[[ $elf -gt 0 ]] || { echo "no programs or shared libraries in the packages"; exit 1; }
echo "$elf programs and shared libraries, each for $machine"
# The GStreamer plugin, where it was built: in GStreamer's own plugin folder, with GStreamer as a
# dependency.
if [[ -e "$dir/gst/libgstthermalimager.so" ]]; then
  plugins=$($pkgconfig --variable=pluginsdir gstreamer-1.0)
  holds gstreamer1.0-thermalimager "${plugins#/usr/}/libgstthermalimager.so" \
    share/doc/gstreamer1.0-thermalimager/copyright
  depends_on gstreamer1.0-thermalimager libgstreamer1.0-0
  depends_on gstreamer1.0-thermalimager libthermalcapture1
fi

# Every Debian package that installing the kit's packages $@ brings in, recursively (the kit's own
# packages resolved among these), whatever this machine has installed already.
closure() {
  local wanted=("$@") names=() seen=" " package
  while [[ ${#wanted[@]} -gt 0 ]]; do
    package=${wanted[0]}
    wanted=("${wanted[@]:1}")
    [[ $seen == *" $package "* ]] && continue
    seen+="$package "
    local depends
    depends=$(dpkg-deb -f "$(deb "$package")" Depends | tr ',|' '\n\n' | sed 's/(.*)//; s/ //g; /^$/d')
    for name in $depends; do
      if [[ " ${kit[*]} " == *" $name "* ]]; then wanted+=("$name"); else names+=("$name"); fi
    done
  done
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances "${names[@]}" | grep -v '^ ' | sort -u
}
# A headless installation pulls in no GL, X, Mesa or LLVM library; the viewer's does, which shows
# that the check sees them.
graphics='^(lib(gl|glx|egl|gles|glu|glut|opengl|llvm|x11|xcb|xext|xau|drm|wayland|vulkan)[^ ]*|[^ ]*mesa[^ ]*|freeglut[^ ]*)$'
if [[ $arch == "$(dpkg --print-architecture)" ]] && command -v apt-cache >/dev/null; then
  headless=$(closure thermal-imager-tools python3-thermalcapture | grep -E "$graphics" || true)
  [[ -z $headless ]] || { echo "the tools and the Python module pull in a graphics stack:" $headless; exit 1; }
  closure thermal-imager-viewer | grep -qE "$graphics" || { echo "the viewer's closure shows no GL: the check is blind"; exit 1; }
  echo "a headless installation (tools, Python module) pulls in $(closure thermal-imager-tools python3-thermalcapture | wc -l) packages, none of them GL, X, Mesa or LLVM"
fi

# lintian, where it is installed: no errors; the warnings are listed.
if command -v lintian >/dev/null; then
  status=0
  report=$(lintian --fail-on error "$dir"/*.deb 2>&1) || status=$?
  grep -v "running with root privileges" <<<"$report" | sort | uniq -c || true
  [[ $status -eq 0 ]] || { echo "lintian found errors in the packages"; exit 1; }
else
  echo "lintian is not installed: the packages are not checked by it"
fi
echo "Debian packages:" "$dir"/*.deb
