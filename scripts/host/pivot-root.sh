#!/bin/bash
# Run by lib/host.sh's run_in_root in a mount namespace of its own: makes
# an overlay of the root's layers (LOWER, or UPPER:LOWER, as overlayfs
# lists them), whose changes go to LAYER/upper, "/", and runs the command
# there, in place of this script.
#   pivot-root.sh LAYER ROOT COMMAND [ARGUMENT...]
# shellcheck source=scripts/lib/modes.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../lib/modes.sh" || exit 1
(($# >= 3)) || fail "usage: $0 LAYER ROOT COMMAND [ARGUMENT...]"
# Never in the machine's own mount namespace, whose root it would replace.
[[ $(readlink /proc/self/ns/mnt) != "$(readlink /proc/1/ns/mnt)" ]] \
  || fail "run by lib/host.sh's run_in_root, in a mount namespace of its own"
[[ $(findmnt -n -o PROPAGATION /) == private ]] || fail "the mount namespace's mounts are not private"
layer=$1 lower=$2 caller_dir=$PWD
shift 2
root=$layer/root
mkdir "$layer"/{upper,work,root}
mount -t overlay overlay -o "lowerdir=$lower,upperdir=$layer/upper,workdir=$layer/work" "$root"
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
for dir in "$source_dir" "$build_dir"; do
  mkdir -p "$root$dir"
  mount --bind "$dir" "$root$dir"
done
# This machine's name and resolver, as the host's own.
cp /etc/resolv.conf /etc/hosts "$root/etc/"
mkdir -p "$root/.old-root"
cd "$root"
pivot_root . .old-root
umount -l /.old-root
rmdir /.old-root
# The caller's folder, where the host has it (this tree's folders do).
cd "$caller_dir" 2>/dev/null || cd /
# As from a fresh login: no descriptor beyond the three, such as a make's
# jobserver's, so that the command's own take the low numbers. Debian 13's
# mmdebstrap hands dash a redirection to its pipe's number, and dash takes
# only 0 to 9.
for fd in "/proc/$$/fd"/*; do
  fd=${fd##*/}
  ((fd <= 2)) || exec {fd}>&-
done
exec env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root LANG=C.UTF-8 BUILD_DIR="$build_dir" "$@"
