#!/usr/bin/env bash
# The fresh-machine check: a Debian 12 system made with debootstrap in a folder, this repository
# copied in, and there, as a user who has just read the README, the Quick start and the install
# commands of the documentation, each as it is written. Needs root and Debian's mirror; takes a
# while. fresh-machine.sh [DIR] (default /var/tmp/imager-fresh; reused when it is there)
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-/var/tmp/imager-fresh}
export DEBIAN_FRONTEND=noninteractive
command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap
[[ -x $root/bin/bash ]] || debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian

mounted=()
cleanup() { for m in "${mounted[@]}"; do umount -l "$m" || true; done; }
trap cleanup EXIT
for m in proc sys dev dev/pts; do
  mountpoint -q "$root/$m" || { mount --bind "/$m" "$root/$m"; mounted=("$root/$m" "${mounted[@]}"); }
done

# A user with sudo, as on a desktop; no udev daemon runs in the folder, so udevadm only says what
# it was asked.
chroot "$root" /bin/bash -e <<'SETUP'
apt-get update -qq
apt-get install -y -qq --no-install-recommends sudo git ca-certificates udev >/dev/null
id kit >/dev/null 2>&1 || useradd -m -s /bin/bash kit
echo 'kit ALL=(ALL) NOPASSWD:ALL' > /etc/sudoers.d/kit
grep -q "$(hostname)" /etc/hosts || echo "127.0.1.1 $(hostname)" >> /etc/hosts
# The user would answer apt's question with yes.
echo 'APT::Get::Assume-Yes "true";' > /etc/apt/apt.conf.d/90assume-yes
printf '#!/bin/sh\necho "udevadm $*" >> /var/tmp/udevadm.log\n' > /usr/local/sbin/udevadm
chmod +x /usr/local/sbin/udevadm
rm -rf /home/kit/thermal-imager
SETUP
mkdir -p "$root/home/kit/thermal-imager"
git archive HEAD | tar -x -C "$root/home/kit/thermal-imager"
chroot "$root" chown -R kit:kit /home/kit/thermal-imager

chroot "$root" sudo -u kit -H /bin/bash -e <<'CHECK'
cd ~/thermal-imager
# Each line as the documentation shows it; any failing part of a line fails the check.
doc() { echo "+ $1"; bash -e -o pipefail -c "$1" </dev/null || { echo "fresh-machine check: failed: $1"; exit 1; }; }
doc './scripts/demo.sh'
doc './scripts/test.sh'
doc './scripts/build.sh build && sudo cmake --install build --prefix /usr/local'
# The source installation's module and plugin, where Debian's Python and GStreamer (told where) read
# them, before any package is installed.
doc "python3 -c 'import thermalcapture; print(thermalcapture.__file__, thermalcapture.__version__)'"
doc 'python3 -c "import thermalcapture; assert thermalcapture.__file__.startswith(\"/usr/local/\")"'
doc 'GST_PLUGIN_PATH=/usr/local/lib/x86_64-linux-gnu/gstreamer-1.0 gst-inspect-1.0 thermalsrc'
doc 'test -f /etc/udev/rules.d/70-thermal-imager.rules'
doc "python3 -m venv --system-site-packages venv && venv/bin/pip install --no-build-isolation ./capture/python"
doc "venv/bin/python -c 'import thermalcapture; print(thermalcapture.Camera(virtual=True).read().celsius.shape)'"
doc './scripts/package.sh build'
doc 'sudo apt install ./build/thermal-imager-common_1.0.0_all.deb ./build/libthermalcapture1_1.0.0_amd64.deb ./build/thermal-imager-tools_1.0.0_amd64.deb ./build/python3-thermalcapture_1.0.0_all.deb'
doc 'sudo apt install ./build/*.deb'
doc 'sudo cp udev/70-thermal-imager.rules /etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm trigger'
doc 'test -f /etc/udev/rules.d/70-thermal-imager.rules && grep -q trigger /var/tmp/udevadm.log'
doc '/usr/bin/imager_info --virtual --json'
doc "python3 -c 'import thermalcapture; print(thermalcapture.Camera(virtual=True).read().celsius.shape)'"
# The packaged module, without the source installation's in front of it.
doc 'python3 -c "import sys; sys.path.remove(\"/usr/local/lib/python3.11/dist-packages\"); import thermalcapture; assert thermalcapture.__file__.startswith(\"/usr/lib/python3/dist-packages/\"), thermalcapture.__file__"'
CHECK
echo "fresh-machine check passed in $root"
