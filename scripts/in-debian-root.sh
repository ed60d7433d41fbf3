#!/bin/bash
# Runs one of the project's scripts as root in a fresh root file system of
# a Debian release (common.sh's debian_root), removed afterwards, whatever
# happens.
#   in-debian-root.sh [--minbase] SUITE SCRIPT [ARGUMENT...]
# SUITE: bullseye (11), bookworm (12), trixie (13), forky (testing). The
# root has Debian's build tools (mmdebstrap's buildd variant), or with
# --minbase only what any Debian system has. In it, the tree is at
# /build/sensorfind without its build folder, and the files that earlier
# runs left in build/debian/SUITE are in /build/in; the files that SCRIPT
# leaves in /build, such as the packages that dpkg-buildpackage writes
# there, are put in build/debian/SUITE.
# shellcheck source=scripts/common.sh
source "$(dirname "$0")/common.sh"
variant=buildd
if [[ ${1:-} == --minbase ]]; then
  variant=minbase
  shift
fi
(($# >= 2)) || fail "usage: $0 [--minbase] SUITE SCRIPT [ARGUMENT...]"
suite=$1
shift

tarball=$(debian_root "$suite" "$variant")

root=
make_temp_dir root
# A root file system others may enter, for the runs as another user.
chmod 755 "$root"
tar -C "$root" -xf "$tarball"
# Never follow a mount out of the root: unmounted before it is removed.
# The root is a private mount of its own, so that a test can make a mount
# namespace in it (the cases without /dev/null), which needs "/" to be a
# mount point, and nothing it mounts can reach this machine's mounts.
at_exit "mountpoint -q $root && umount $root"
mount --bind "$root" "$root"
mount --make-private "$root"
at_exit "mountpoint -q $root/proc && umount $root/proc"
mount -t proc proc "$root/proc"
# Pseudo-terminals, for the cases whose stderr is a terminal and for apt.
at_exit "mountpoint -q $root/dev/pts && umount $root/dev/pts"
mount --bind /dev/pts "$root/dev/pts"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# Packages must not start services inside the root.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"

mkdir -p "$root/build/sensorfind" "$root/build/in"
tar -C "$source_dir" --exclude=./build --exclude=./.git -c . \
  | tar -C "$root/build/sensorfind" -x
results=$build_dir/debian/$suite
mkdir -p "$results"
cp -a "$results/." "$root/build/in/"
echo "in-debian-root: $suite ($variant): $*"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  DEBIAN_FRONTEND=noninteractive /bin/bash -c 'cd /build/sensorfind && exec "$@"' \
  _ "$@"
# Each file appears whole, for the runs beside this one that read them.
for file in "$root"/build/*; do
  [[ -f $file ]] || continue
  cp -a "$file" "$results/.$(basename "$file").new"
  mv "$results/.$(basename "$file").new" "$results/$(basename "$file")"
done
