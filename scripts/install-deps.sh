#!/bin/bash
# Installs, with apt-get, the Debian packages that the named jobs need and
# that this machine lacks; "build" always. Jobs: build (the tool: compiler,
# CMake, GLib), test (the suite: googletest, dbus-daemon), memcheck
# (valgrind), sanitize (the compiler, whose sanitizers' runtimes come with
# it), ARCH for each Arm ABI of cmake/arm-abis (a cross compiler, the target's
# GLib and qemu-user), ARCH-sysroot (a cross compiler, mmdebstrap and
# uidmap for the sysroot, qemu-user), lint (the linters), bench (hyperfine
# and the tools it is timed against), debian-tools (sbuild, autopkgtest,
# piuparts and blhc; iproute2, with which sbuild from Debian 13 on brings
# up the build's network; zstd for roots packed so; and for their chroots
# a subordinate id range for root), device (qemu-system-arm and what makes the device's disks).
#   install-deps.sh JOB...          installs what is missing
#   install-deps.sh --list JOB...   prints the packages, one a line
# shellcheck source=scripts/lib/modes.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/lib/modes.sh" || exit 1

declare -A packages=(
  [build]="g++ cmake make pkg-config libglib2.0-dev"
  [test]="libgtest-dev dbus-daemon libglib2.0-data locales"
  [memcheck]="valgrind"
  [sanitize]="g++"
  [lint]="clang-tidy cppcheck clang-format git shellcheck"
  [bench]="hyperfine libglib2.0-bin systemd time valgrind"
  [debian-tools]="sbuild autopkgtest piuparts blhc mmdebstrap uidmap dpkg-dev apt-utils git iproute2 zstd"
  [device]="qemu-system-arm debootstrap cpio e2fsprogs kmod"
)
for arch in "${arm_abis[@]}"; do
  packages[$arch]="crossbuild-essential-$arch libglib2.0-dev:$arch qemu-user"
  packages[$arch-sysroot]="crossbuild-essential-$arch qemu-user mmdebstrap uidmap"
done

list_only=false
if [[ ${1:-} == --list ]]; then
  list_only=true
  shift
fi
wanted=()
for job in build "$@"; do
  [[ -v packages[$job] ]] || { echo "unknown job: $job" >&2; exit 2; }
  read -ra names <<<"${packages[$job]}"
  wanted+=("${names[@]}")
done
if [[ $list_only == true ]]; then
  printf '%s\n' "${wanted[@]}" | sort -u
  exit 0
fi

# sbuild's unshare mode maps the chroot's users to root's subordinate ids:
# a range of its own, past those of the other users.
if [[ " $* " == *" debian-tools "* && $EUID == 0 ]]; then
  for file in /etc/subuid /etc/subgid; do
    touch "$file"
    grep -q '^root:' "$file" && continue
    start=$(awk -F: 'BEGIN { end = 100000 } $2 + $3 > end { end = $2 + $3 } END { print end }' "$file")
    echo "root:$start:65536" >>"$file"
  done
fi

# A name may be a package or, as dbus-daemon is on Debian 11, only provided
# by one.
provided=$(dpkg-query -W -f='${db:Status-Abbrev} ${Provides}\n' | awk '/^ii/ {
  $1 = ""; gsub(/\([^)]*\)|,/, " "); for (i = 1; i <= NF; i++) print $i }')
missing=()
for name in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}\n' "$name" 2>/dev/null | grep -q '^install ok installed$' \
    || grep -qxF "$name" <<<"$provided" || missing+=("$name")
done
((${#missing[@]} == 0)) && exit 0

as_root=()
((EUID == 0)) || as_root=(sudo)
echo "Installing with apt-get, which can take a few minutes: ${missing[*]}"
for name in "${missing[@]}"; do
  [[ $name == *:* ]] || continue
  arch=${name#*:}
  grep -qx "$arch" <<<"$(dpkg --print-foreign-architectures)" \
    || "${as_root[@]}" dpkg --add-architecture "$arch"
done
run_child "${as_root[@]}" apt-get "${apt_waits[@]}" update -qq
run_child "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get "${apt_waits[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
