#!/bin/bash
# The root file system of an Arm ABI's device (see lib/device.sh), in
# build/device/ARCH/root.img, sparse in a 2 GB image: debootstrap's first
# stage here, the second on the device's first boot, with the kernel of
# make-kernel.sh. The index it installs from is cut down to the packages
# it installs, which halves the time that the second stage and apt take
# to read it on the emulated CPU. The image appears whole or not at all.
#   make-root.sh ARCH
# shellcheck source=scripts/lib/device.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../lib/device.sh" || exit 1
(($# == 1)) || fail "usage: $0 ARCH"
check_device_arch "$1" "$0 ARCH"
arch=$1
use_device_kernel "${device_releases[$arch]}"
# Debian 13's 64-bit time_t transition renamed GLib's library package.
declare -A glib_packages=([bookworm]=libglib2.0-0 [trixie]=libglib2.0-0t64)
device_tools
require_kernel
read -r _ mirror < <(debian_archive)
image=$device_dir/$arch/root.img
started=$SECONDS
target=
make_temp_dir target
mkdir -p "$device_dir/$arch"
run_logged "$device_dir/$arch/debootstrap.log" debootstrap \
  debootstrap --foreign --arch="$arch" --variant=minbase \
  --include="systemd-sysv,dbus,dbus-broker,udev,kmod,${glib_packages[$device_release]},libglib2.0-data,locales" \
  "$device_release" "$target" "$mirror"
for index in "$target"/var/lib/apt/lists/*_Packages; do
  awk 'NR == FNR { wanted[$1]; next }
    { split($0, fields, "\n"); sub(/^Package: /, "", fields[1]) }
    fields[1] in wanted { print $0 "\n" }' \
    "$target/debootstrap/debpaths" RS= "$index" >"$index.cut"
  mv "$index.cut" "$index"
done
install -m 755 "$machine/first-boot" "$target/first-boot"
install -D -m 755 "$machine/bus-generator" \
  "$target/etc/systemd/system-generators/device-bus-generator"
install -m 644 "$machine/device-test.service" "$target/etc/systemd/system/"
mkdir -p "$target/etc/systemd/system/multi-user.target.wants"
ln -s ../device-test.service "$target/etc/systemd/system/multi-user.target.wants/"
# The kernel's modules, as a device has them, for udev and systemd.
kernel_files=
make_temp_dir kernel_files
dpkg-deb -x "$device_kernel/linux-image.deb" "$kernel_files"
cp -a "$(kernel_modules "$kernel_files")" "$target/usr/lib/"
depmod -b "$target" "$(ls "$target/usr/lib/modules")"
echo 'LABEL=device-root / ext4 defaults 0 0' >"$target/etc/fstab"
echo device >"$target/etc/hostname"
rm -f "$image" "$image.new"
at_exit "rm -f $(printf %q "$image.new")"
run_child mkfs.ext4 -q -L device-root -d "$target" "$image.new" 2G >/dev/null
mapfile -t disk_options < <(disk "$image.new" root)
run_machine "$device_dir/$arch/first-boot.log" 1800 "first-boot: ready" cortex-a15 \
  "init=/first-boot" "${disk_options[@]}"
# The first boot could not mount / read-only to end: its journal is
# replayed here, or the next boot would undo the files written since.
e2fsck -fy "$image.new" >/dev/null 2>&1 || (($? == 1)) || fail "e2fsck found errors it could not mend"
mv "$image.new" "$image"
echo "make-root: $arch root file system made in $((SECONDS - started)) s"
