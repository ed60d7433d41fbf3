#!/bin/bash
# Runs a command of this tree on a host of another release (see
# lib/host.sh), in a throwaway overlay of it, so that runs side by side
# start from the same fresh host and leave it as it was: with the tools
# that install-deps.sh debian-tools installs, or, with --bare, without.
#   in-host.sh RELEASE [--bare] COMMAND [ARGUMENT...]
# shellcheck source=scripts/lib/host.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../lib/host.sh" || exit 1
usage="$0 RELEASE [--bare] COMMAND [ARGUMENT...]"
(($# >= 2)) || fail "usage: $usage"
check_host "$1" "$usage"
host=$hosts_dir/$1
shift
root=$host/tools:$host/base
if [[ $1 == --bare ]]; then
  root=$host/base
  shift
  (($# >= 1)) || fail "usage: $usage"
fi
[[ -d $host/made ]] || fail "no $host: make it with scripts/host/make-host.sh ${host##*/}"
layer=
make_temp_dir layer
status=0
run_in_root "$layer" "$root" "$@" || status=$?
((status == 0)) || fail "on the ${host##*/} host: $* failed (status $status)"
