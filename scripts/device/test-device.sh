#!/bin/bash
# Boots the emulated device of an Arm ABI (see lib/device.sh), from a
# throwaway snapshot of its root file system: on it, check-device.sh,
# beside this script, installs the packages with apt, the tool and its
# installed tests, lets the bus have systemd start the tests' stand-in
# controller, and checks the tool's lookups; the first boot runs the whole
# installed suite too. Each boot must print "check-device: passed" within
# its bound; one that hangs, panics or fails shows its console.
#   test-device.sh ARCH [BUS@CPU...]
# ARCH is armhf or armel; the packages are those that .ci/run's package
# job for the device's release (RELEASE-ARCH) leaves in
# build/debian/RELEASE, and the kernel and the root file system those of
# make-kernel.sh RELEASE and make-root.sh ARCH (.ci/run RELEASE-ARCH-device
# makes all three first). Each BUS@CPU is
# one boot: the system bus (dbus-daemon or dbus-broker) and the CPU that
# qemu emulates. By default, each bus on a Cortex-A15, and dbus-daemon on
# the ABI's oldest CPU if the kernel runs on it.
# shellcheck source=scripts/lib/device.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../lib/device.sh" || exit 1
usage="$0 ARCH [BUS@CPU...]"
(($# > 0)) || fail "usage: $usage"
check_device_arch "$1" "$usage"
arch=$1
use_device_kernel "${device_releases[$arch]}"
shift
boots=("$@")
if ((${#boots[@]} == 0)); then
  boots=(dbus-daemon@cortex-a15 dbus-broker@cortex-a15)
  # The kernel needs LPAE, which armel's oldest CPU lacks.
  [[ $arch == armhf ]] && boots+=("dbus-daemon@${arm_oldest_cpus[armhf]}")
fi
for boot in "${boots[@]}"; do
  [[ $boot =~ ^dbus-(daemon|broker)@[a-z0-9-]+$ ]] || fail "usage: $usage; not BUS@CPU: $boot"
done
device_tools
packages=$build_dir/debian/$device_release
deb=$packages/sensorfind_${version}_$arch.deb
tests_deb=$packages/sensorfind-tests_${version}_$arch.deb
[[ -f $deb && -f $tests_deb ]] \
  || fail "no packages for $arch in $packages: run scripts/debian-pipeline.sh $device_release $arch first"
require_kernel
root=$device_dir/$arch/root.img
[[ -f $root ]] || fail "no root file system in $root: run scripts/device/make-root.sh $arch"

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
  mapfile -t disk_options < <(disk "$root" root snapshot=on
    disk "$work/test.img" test readonly=on)
  run_machine "$log" 1800 "check-device: passed" "$cpu" "$append" "${disk_options[@]}"
  tr -d '\r' <"$log" | sed -nE "s/$console_line(check-device: )/\\2/p"
  echo "test-device: $arch, $bus on $cpu$done_what: passed in $((SECONDS - started)) s"
}

# The first boot runs the whole installed suite.
for i in "${!boots[@]}"; do
  boot "${boots[i]%@*}" "${boots[i]#*@}" "$((i == 0))"
done
