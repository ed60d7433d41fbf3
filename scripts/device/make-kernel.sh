#!/bin/bash
# A device release's kernel (see lib/device.sh): Debian's armhf LPAE
# kernel, which -M virt boots, and an initramfs of busybox and the modules
# that mount the root file system, in build/device/kernel-RELEASE. apt
# fetches them, checked against the archive's signed index, into folders
# of its own. The kernel's package, which the root file system takes its
# modules from, is written last, as the sign that the folder is whole.
#   make-kernel.sh RELEASE
# shellcheck source=scripts/lib/device.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../lib/device.sh" || exit 1
releases=$(printf '%s\n' "${device_releases[@]}" | sort -u | xargs)
if (($# != 1)) || [[ " $releases " != *" $1 "* ]]; then
  fail "usage: $0 RELEASE; RELEASE one of: $releases"
fi
use_device_kernel "$1"
device_tools
read -r _ mirror < <(debian_archive)

apt_dir=
make_temp_dir apt_dir
mkdir -p "$apt_dir"/{lists/partial,archives/partial,parts} "$device_kernel"
rm -f "$device_kernel/linux-image.deb"
echo "deb $mirror $device_release main" >"$apt_dir/sources.list"
: >"$apt_dir/status"
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/parts" -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::State::status=$apt_dir/status" -o "Dir::Cache=$apt_dir"
  -o APT::Architecture=armhf -o APT::Architectures=armhf
  -o Acquire::Languages=none -o APT::Sandbox::User=root)
run_child apt-get -qq "${apt_options[@]}" update
image=$(apt-cache "${apt_options[@]}" depends linux-image-armmp-lpae \
  | sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p')
[[ -n $image ]] || fail "no kernel package behind linux-image-armmp-lpae"
run_child env -C "$apt_dir" apt-get -qq "${apt_options[@]}" download "$image" busybox-static
dpkg-deb -x "$apt_dir/${image}"_*.deb "$apt_dir/kernel"
dpkg-deb -x "$apt_dir"/busybox-static_*.deb "$apt_dir/busybox"
modules=(crc16 mbcache jbd2 crc32c_generic ext4 virtio_mmio virtio_blk)
release_dir=$(echo "$(kernel_modules "$apt_dir/kernel")"/*)
initramfs=$apt_dir/initramfs
mkdir -p "$initramfs"/{bin,dev,proc,sys}
# Under usr/ from Debian 13 on.
cp "$(find "$apt_dir/busybox" -path '*bin/busybox' -print -quit)" "$initramfs/bin/"
cp "$machine/init" "$initramfs/init"
printf '%s\n' "${modules[@]}" >"$initramfs/modules"
for module in "${modules[@]}"; do
  file=$(find "$release_dir" -name "$module.ko*" -print -quit)
  [[ -n $file ]] || fail "$image has no module $module"
  install -D -m 644 "$file" "$initramfs/lib/modules/${file#"${release_dir%/*}/"}"
done
cp "$release_dir"/modules.{order,builtin,builtin.modinfo} "$initramfs/lib/modules/${release_dir##*/}/"
depmod -b "$initramfs" "${release_dir##*/}"
cp "$apt_dir"/kernel/boot/vmlinuz-* "$device_kernel/vmlinuz"
(cd "$initramfs" && find . | cpio --quiet -o -H newc) | gzip -9 >"$device_kernel/initrd.gz"
cp "$apt_dir/${image}"_*.deb "$device_kernel/linux-image.deb.new"
mv "$device_kernel/linux-image.deb.new" "$device_kernel/linux-image.deb"
echo "make-kernel: kernel $image, initramfs of $(du -k "$device_kernel/initrd.gz" | cut -f1) KiB"
