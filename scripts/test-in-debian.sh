#!/bin/bash
# Runs the whole test suite, natively and under memcheck, in a minimal root
# of another Debian release, made with debootstrap from the package archive
# that apt uses here. Inside, only scripts/install-deps.sh installs
# anything. The root is removed afterwards, whatever happens.
#   test-in-debian.sh SUITE    such as bullseye (11) or trixie (13)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
suite=${1:?usage: $0 SUITE}

"$source_dir/scripts/install-deps.sh" debian-root

read -r _ mirror < <("$source_dir/scripts/debian-archive.sh")
root=$(mktemp -d "${TMPDIR:-/tmp}/sensorfind-$suite-XXXXXX")
# A root file system others may enter, for the tests run as another user.
chmod 755 "$root"
remove_root() {
  mountpoint -q "$root/proc" && umount "$root/proc"
  # Never follow a mount out of the root.
  rm -rf --one-file-system "$root"
}
trap remove_root EXIT

echo "test-in-debian: $suite from $mirror"
if ! debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$root.log" 2>&1; then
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

mkdir "$root/src"
tar -C "$source_dir" --exclude=./build -c . | tar -C "$root/src" -x
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  bash -c 'cd /src && scripts/test.sh && scripts/test.sh --memcheck'
