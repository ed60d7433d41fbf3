#!/bin/bash
# The device as it boots: a Debian 12 system for a 32-bit Arm ABI under
# qemu-system-arm (-M virt, TCG), with systemd as PID 1, the system bus and
# no network. On it, check-device.sh, beside this script, installs the packages
# with apt, the tool and its installed tests, lets the bus have systemd
# start the tests' stand-in controller, and checks the tool's lookups; the
# first boot runs the whole installed suite too. Each boot must print
# "check-device: passed" within its bound; one that hangs, panics or fails
# shows its console.
#   test-device.sh [--prepare] ARCH [BUS@CPU...]
# ARCH is armhf or armel; the packages are those that .ci/run's
# bookworm-ARCH job leaves in build/debian/bookworm. Each BUS@CPU is one
# boot: the system bus (dbus-daemon or dbus-broker) and the CPU that qemu
# emulates. By default, each bus on a Cortex-A15, and dbus-daemon on the
# ABI's oldest CPU if the kernel runs on it. Both ABIs boot the same
# kernel, Debian's armhf LPAE kernel, which needs an ARMv7 CPU with LPAE.
# The kernel, its initramfs and each ABI's root file system are made once,
# in build/device, or only they with --prepare; every boot starts from a
# throwaway copy.
# The machine's own files are in machine/: the initramfs's init, the first
# boot's PID 1, the generator that picks the system bus and the unit that
# runs check-device.sh.
# shellcheck source=scripts/lib/debian.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../lib/debian.sh" || exit 1
machine=$source_dir/scripts/device/machine
prepare_only=false
if [[ ${1:-} == --prepare ]]; then
  prepare_only=true
  shift
fi
arch=${1:-}
[[ -v arm_triplets[$arch] ]] \
  || fail "usage: $0 [--prepare] ARCH [BUS@CPU...], ARCH one of: ${arm_abis[*]}"
shift
boots=("$@")
if ((${#boots[@]} == 0)); then
  boots=(dbus-daemon@cortex-a15 dbus-broker@cortex-a15)
  # The kernel needs LPAE, which armel's oldest CPU lacks.
  [[ $arch == armhf ]] && boots+=("dbus-daemon@${arm_oldest_cpus[armhf]}")
fi
((EUID == 0)) || fail "run it as root: debootstrap and the files' owners need it"
release=bookworm
deb=$build_dir/debian/$release/sensorfind_${version}_$arch.deb
tests_deb=$build_dir/debian/$release/sensorfind-tests_${version}_$arch.deb

run_child "$source_dir/scripts/install-deps.sh" device
read -r _ mirror < <(debian_archive)
device_dir=$build_dir/device
mkdir -p "$device_dir"

# A line of the console as the guest's PID 1 writes it, or as the journal
# does for a unit, with the kernel's time and the process's name and pid.
console_line='^(\[ *[0-9.]+\] [a-z]+\[[0-9]+\]: )?'
# Runs qemu until the guest powers off or the bound passes, its console in
# a log; then the log must have a line that is the text given.
run_machine() { # log bound expected-text cpu kernel-arguments disk-option...
  local log=$1 bound=$2 expected=$3 cpu=$4 append=$5 status=0
  shift 5
  # In the caller's process group, so that a signal to the group ends the
  # machine too: by default timeout makes a group of its own.
  run_child timeout --foreground --kill-after=10 "$bound" qemu-system-arm -M virt -cpu "$cpu" -m 256 \
    -accel tcg,tb-size=256 -nodefaults -display none -no-reboot \
    -serial "file:$log" -kernel "$device_dir/kernel/vmlinuz" \
    -initrd "$device_dir/kernel/initrd.gz" \
    -append "console=ttyAMA0 panic=-1 $append" "$@" || status=$?
  if ! tr -d '\r' <"$log" | grep -qE "$console_line$expected\$"; then
    echo "=== the console of the machine ($log):" >&2
    # Each line ended, the last one too, such as a login prompt.
    tr -d '\r' <"$log" | tail -n 60 | awk 1 >&2
    ((status != 124)) || fail "the machine ran for $bound s, its bound, without \"$expected\""
    fail "the machine stopped without \"$expected\" (qemu's status: $status)"
  fi
}
disk() { # file id [option...]
  local file=$1 id=$2
  shift 2
  printf '%s\n' -drive "file=$file,format=raw,if=none,id=$id$(printf ',%s' "$@")" \
    -device "virtio-blk-device,drive=$id,serial=$id"
}

# Debian's armhf LPAE kernel, which -M virt boots, and an initramfs of
# busybox and the modules that mount the root file system. apt fetches
# them, checked against the archive's signed index, into folders of its
# own.
make_kernel() {
  local kernel_dir=$device_dir/kernel
  [[ -f $kernel_dir/linux-image.deb ]] && return 0
  local apt_dir
  make_temp_dir apt_dir
  mkdir -p "$apt_dir"/{lists/partial,archives/partial,parts} "$kernel_dir"
  echo "deb $mirror $release main" >"$apt_dir/sources.list"
  : >"$apt_dir/status"
  local apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/parts" -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::State::status=$apt_dir/status" -o "Dir::Cache=$apt_dir"
    -o APT::Architecture=armhf -o APT::Architectures=armhf
    -o Acquire::Languages=none -o APT::Sandbox::User=root)
  run_child apt-get -qq "${apt_options[@]}" update
  local image
  image=$(apt-cache "${apt_options[@]}" depends linux-image-armmp-lpae \
    | sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p')
  [[ -n $image ]] || fail "no kernel package behind linux-image-armmp-lpae"
  run_child env -C "$apt_dir" apt-get -qq "${apt_options[@]}" download "$image" busybox-static
  dpkg-deb -x "$apt_dir/${image}"_*.deb "$apt_dir/kernel"
  dpkg-deb -x "$apt_dir"/busybox-static_*.deb "$apt_dir/busybox"
  local modules=(crc16 mbcache jbd2 crc32c_generic ext4 virtio_mmio virtio_blk)
  local release_dir initramfs=$apt_dir/initramfs module file
  release_dir=$(echo "$apt_dir"/kernel/lib/modules/*)
  mkdir -p "$initramfs"/{bin,dev,proc,sys}
  cp "$apt_dir/busybox/bin/busybox" "$initramfs/bin/"
  cp "$machine/init" "$initramfs/init"
  printf '%s\n' "${modules[@]}" >"$initramfs/modules"
  for module in "${modules[@]}"; do
    file=$(find "$release_dir" -name "$module.ko*" -print -quit)
    [[ -n $file ]] || fail "$image has no module $module"
    install -D -m 644 "$file" "$initramfs/${file#"$apt_dir/kernel/"}"
  done
  cp "$release_dir"/modules.{order,builtin,builtin.modinfo} "$initramfs/lib/modules/${release_dir##*/}/"
  depmod -b "$initramfs" "${release_dir##*/}"
  cp "$apt_dir"/kernel/boot/vmlinuz-* "$kernel_dir/vmlinuz"
  (cd "$initramfs" && find . | cpio --quiet -o -H newc) | gzip -9 >"$kernel_dir/initrd.gz"
  # Last, as the sign that the kernel's folder is complete.
  cp "$apt_dir/${image}"_*.deb "$kernel_dir/linux-image.deb.new"
  mv "$kernel_dir/linux-image.deb.new" "$kernel_dir/linux-image.deb"
  echo "test-device: kernel $image, initramfs of $(du -k "$kernel_dir/initrd.gz" | cut -f1) KiB"
}

# The root file system of ARCH: debootstrap's first stage here, the second
# on the device's first boot. The index it installs from is cut down to
# the packages it installs, which halves the time that the second stage
# and apt take to read it on the emulated CPU.
make_root() {
  local image=$device_dir/$arch/root.img
  [[ -f $image ]] && return 0
  local target started=$SECONDS
  make_temp_dir target
  mkdir -p "$device_dir/$arch"
  run_logged "$device_dir/$arch/debootstrap.log" debootstrap \
    debootstrap --foreign --arch="$arch" --variant=minbase \
    --include=systemd-sysv,dbus,dbus-broker,udev,kmod,libglib2.0-0,libglib2.0-data,locales \
    "$release" "$target" "$mirror"
  local index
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
  local kernel_files
  make_temp_dir kernel_files
  dpkg-deb -x "$device_dir/kernel/linux-image.deb" "$kernel_files"
  cp -a "$kernel_files/lib/modules" "$target/usr/lib/"
  depmod -b "$target" "$(ls "$kernel_files/lib/modules")"
  echo 'LABEL=device-root / ext4 defaults 0 0' >"$target/etc/fstab"
  echo device >"$target/etc/hostname"
  # A run that was stopped may have left a half-made one; a run stopped
  # now leaves none.
  rm -f "$image.new"
  at_exit "rm -f $(printf %q "$image.new")"
  run_child mkfs.ext4 -q -L device-root -d "$target" "$image.new" 2G >/dev/null
  local disk_options
  mapfile -t disk_options < <(disk "$image.new" root)
  run_machine "$device_dir/$arch/first-boot.log" 1800 "first-boot: ready" cortex-a15 \
    "init=/first-boot" "${disk_options[@]}"
  # The first boot could not mount / read-only to end: its journal is
  # replayed here, or the next boot would undo the files written since.
  e2fsck -fy "$image.new" >/dev/null 2>&1 || (($? == 1)) || fail "e2fsck found errors it could not mend"
  mv "$image.new" "$image"
  echo "test-device: $arch root file system made in $((SECONDS - started)) s"
}

# One boot: the root file system, thrown away afterwards, and a disk
# labelled device-test with this tree and the packages; with whole-suite 1,
# the boot runs the whole installed suite too.
boot() { # bus cpu whole-suite
  local bus=$1 cpu=$2 whole_suite=$3 started=$SECONDS work
  local append="quiet device.bus=$bus" done_what=''
  if ((whole_suite)); then
    append+=" device.suite=installed" done_what=", the installed suite"
  fi
  make_temp_dir work
  mkdir -p "$work/disk/sensorfind"
  tar -C "$source_dir" --exclude=./build --exclude=./.git -c . | tar -C "$work/disk/sensorfind" -x
  cp "$deb" "$work/disk/sensorfind.deb"
  cp "$tests_deb" "$work/disk/sensorfind-tests.deb"
  mkfs.ext4 -q -L device-test -d "$work/disk" "$work/test.img" 64M >/dev/null
  local disk_options log=$device_dir/$arch/$bus@$cpu.log
  mapfile -t disk_options < <(disk "$device_dir/$arch/root.img" root snapshot=on
    disk "$work/test.img" test readonly=on)
  run_machine "$log" 1800 "check-device: passed" "$cpu" "$append" "${disk_options[@]}"
  tr -d '\r' <"$log" | sed -nE "s/$console_line(check-device: )/\\2/p"
  echo "test-device: $arch, $bus on $cpu$done_what: passed in $((SECONDS - started)) s"
}

# Both ABIs' jobs share the kernel: one makes it, the other waits. Locked
# without a subshell, which would not remove make_kernel's temporary folder.
exec 9>"$device_dir/kernel.lock"
run_child flock 9
make_kernel
exec 9>&-
make_root
[[ $prepare_only == true ]] && exit 0
[[ -f $deb && -f $tests_deb ]] \
  || fail "no packages for $arch in build/debian/$release: run .ci/run $release-$arch first"
# The first boot runs the whole installed suite.
for i in "${!boots[@]}"; do
  boot "${boots[i]%@*}" "${boots[i]#*@}" "$((i == 0))"
done
