# The floor of the other hosts, on the build machine's: a fresh minimal
# Debian system of another release, on which package jobs run as on a
# machine of that release. make-host.sh makes one once in
# build/hosts/RELEASE: base/, mmdebstrap's apt variant, and tools/, what
# install-deps.sh debian-tools adds to it, as overlayfs layers (whole once
# made/ is there). in-host.sh runs a command of this tree in a throwaway
# overlay of them, or of the bare base. Each is entered as a real root, by
# pivot_root in a mount namespace of its own, not by chroot: sbuild and
# autopkgtest make user namespaces there, which a chroot cannot.
# shellcheck shell=bash disable=SC2034 # its variables are for the scripts that source it
[[ -n ${host_floor:-} ]] && return 0
host_floor=1
# shellcheck source=scripts/lib/debian.sh
source "${BASH_SOURCE[0]%/*}/debian.sh" || return 1

hosts_dir=$build_dir/hosts
# The releases a host is made of: Debian 12 and 13, a maintainer's.
host_releases=(bookworm trixie)

# Fails, with the usage given, unless this is root and RELEASE a host's.
check_host() { # release usage
  [[ " ${host_releases[*]} " == *" $1 "* ]] || fail "usage: $2; RELEASE one of: ${host_releases[*]}"
  ((EUID == 0)) || fail "run it as root: a host is entered as a real root"
}

# Runs a command in an overlay of a root's layers (overlayfs's lowerdir,
# UPPER:LOWER), which becomes "/" for it, its changes kept in LAYER/upper:
# with /dev, /proc and /sys, a /tmp of its own in memory, as on a Debian
# 13 machine, this machine's name and resolver, and this tree and its
# build folder at their own paths. Every mount is the namespace's own,
# gone with it.
run_in_root() { # layer root command [argument...]
  run_child unshare --mount --propagation private \
    "$BASH" "$source_dir/scripts/host/pivot-root.sh" "$@"
}
