# The emulated device's floor, on the build machine's: a Debian system for
# a 32-bit Arm ABI under qemu-system-arm (-M virt, TCG), with systemd as
# PID 1, the system bus and no network. Each ABI runs the release its
# devices ship with: armhf Debian 13, armel Debian 12, its last release
# that the archive serves here. Both boot their release's armhf LPAE
# kernel, which needs an ARMv7 CPU with LPAE. Its parts are made once,
# each by a script of device/, in build/device:
#   kernel-RELEASE/vmlinuz, initrd.gz   make-kernel.sh RELEASE, with
#   kernel-RELEASE/linux-image.deb      the kernel's package, made last
#   ARCH/root.img                       make-root.sh ARCH
# and test-device.sh boots them. machine/ holds the machine's own files:
# the initramfs's init, the first boot's PID 1, the generator that picks
# the system bus and the unit that runs check-device.sh.
# shellcheck shell=bash disable=SC2034 # its variables are for the scripts that source it
[[ -n ${device_floor:-} ]] && return 0
device_floor=1
# shellcheck source=scripts/lib/modes.sh
source "${BASH_SOURCE[0]%/*}/modes.sh" || return 1
# shellcheck source=scripts/lib/verdicts.sh
source "${BASH_SOURCE[0]%/*}/verdicts.sh" || return 1

declare -A device_releases=([armhf]=trixie [armel]=bookworm)
device_dir=$build_dir/device
machine=$source_dir/scripts/device/machine
# Set by use_device_kernel: the release whose kernel the machine boots,
# and that kernel's folder.
device_release='' device_kernel=''
use_device_kernel() { # release
  device_release=$1 device_kernel=$device_dir/kernel-$1
}

# Fails, with the usage given, unless ARCH is an Arm ABI.
check_device_arch() { # arch usage
  [[ -v arm_triplets[$1] ]] || fail "usage: $2; ARCH one of: ${arm_abis[*]}"
}
# Fails unless this is root and the device's tools are installed.
device_tools() {
  ((EUID == 0)) || fail "run it as root: debootstrap and the files' owners need it"
  run_child "$source_dir/scripts/install-deps.sh" device
}

# Fails unless make-kernel.sh has made the kernel whole.
require_kernel() {
  [[ -f $device_kernel/linux-image.deb ]] \
    || fail "no kernel in $device_kernel: run scripts/device/make-kernel.sh $device_release"
}
# The modules' folder of an unpacked kernel package: under usr/lib from
# Debian 13 on, under lib before.
kernel_modules() { # unpacked-package
  local dir
  for dir in "$1/usr/lib/modules" "$1/lib/modules"; do
    [[ -d $dir ]] && echo "$dir" && return 0
  done
  fail "no modules in the kernel's package"
}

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
    -serial "file:$log" -kernel "$device_kernel/vmlinuz" \
    -initrd "$device_kernel/initrd.gz" \
    -append "console=ttyAMA0 panic=-1 $append" "$@" || status=$?
  if ! console_said "$log" "$console_line" "$expected"; then
    echo "=== the console of the machine ($log):" >&2
    # Each line ended, the last one too, such as a login prompt.
    tr -d '\r' <"$log" | tail -n 60 | awk 1 >&2
    ((status != 124)) || fail "the machine ran for $bound s, its bound, without \"$expected\""
    fail "the machine stopped without \"$expected\" (qemu's status: $status)"
  fi
}
# The options that give the machine a disk of a file, by id.
disk() { # file id [option...]
  local file=$1 id=$2
  shift 2
  printf '%s\n' -drive "file=$file,format=raw,if=none,id=$id$(printf ',%s' "$@")" \
    -device "virtio-blk-device,drive=$id,serial=$id"
}
