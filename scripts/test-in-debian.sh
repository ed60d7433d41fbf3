#!/bin/bash
# Runs the tests in a minimal root of a Debian release, made with
# debootstrap from the package archive that apt uses here. Inside, only the
# project's scripts install anything. The root is removed afterwards,
# whatever happens.
#   test-in-debian.sh SUITE            the whole suite natively and under
#                                      memcheck; what cpack says without the
#                                      packaging tools; the native package
#                                      built, checked and installed as users
#                                      do. SUITE: bullseye (11), bookworm
#                                      (12), trixie (13), forky (testing)
#   test-in-debian.sh SUITE COMMAND    the shell command instead, in the
#                                      tree's copy, which holds this tree's
#                                      build/packages too
# shellcheck source=scripts/common.sh
source "$(dirname "$0")/common.sh"
suite=${1:?usage: $0 SUITE [COMMAND]}
command=${2:-scripts/test.sh && scripts/test.sh --memcheck \
&& scripts/check-packaging-needs.sh && scripts/package.sh --native \
&& scripts/check-installed.sh build/packages/sensorfind_*_"\$(dpkg --print-architecture)".deb}

"$source_dir/scripts/install-deps.sh" debian-root

read -r _ mirror < <("$source_dir/scripts/debian-archive.sh")
root=
make_temp_dir root
# A root file system others may enter, for the tests run as another user.
chmod 755 "$root"
# Never follow a mount out of the root: unmounted before it is removed.
at_exit "mountpoint -q $root/proc && umount $root/proc"

# Bookworm's debootstrap has no script for releases after trixie; theirs
# is sid's.
script=
[[ -e /usr/share/debootstrap/scripts/$suite ]] || script=/usr/share/debootstrap/scripts/sid
echo "test-in-debian: $suite from $mirror"
if ! debootstrap --variant=minbase "$suite" "$root" "$mirror" $script >"$root.log" 2>&1; then
  tail -n 20 "$root.log" >&2
  rm -f "$root.log"
  exit 1
fi
rm -f "$root.log"
mount -t proc proc "$root/proc"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# Packages must not start services inside the root.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
# Testing's Release file may be past its Valid-Until date; the root is
# thrown away.
echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/99no-valid-until"

mkdir "$root/src"
tar -C "$source_dir" --exclude=./build -c . | tar -C "$root/src" -x
if [[ -d $build_dir/packages ]]; then
  mkdir -p "$root/src/build"
  cp -r "$build_dir/packages" "$root/src/build/"
fi
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  bash -c "cd /src && $command"
