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
doc './scripts/package.sh build && sudo apt install ./build/thermal-imager_1.0.0_amd64.deb ./build/thermal-imager-dev_1.0.0_amd64.deb'
doc 'sudo apt install ./build/python3-thermalcapture_1.0.0_all.deb'
doc 'sudo cp udev/70-thermal-imager.rules /etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm trigger'
doc 'test -f /etc/udev/rules.d/70-thermal-imager.rules && grep -q trigger /var/tmp/udevadm.log'
doc '/usr/bin/imager_info --virtual --json'
doc "python3 -c 'import thermalcapture; print(thermalcapture.Camera(virtual=True).read().celsius.shape)'"
CHECK
echo "fresh-machine check passed in $root"
