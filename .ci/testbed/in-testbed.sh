#!/bin/bash
# Runs CI's checks that need a fresh Debian system of their own (the tests
# of the control file beside it) with autopkgtest, in its unshare testbed
# made from a minimal root of the release, on the tree as a source
# package.
#   in-testbed.sh SUITE TEST...
# SUITE: bullseye (11), bookworm (12), trixie (13), forky (testing). The
# tests run one after another, in the order of the control file. As root,
# with a subordinate id range: install-deps.sh debian-tools.
# shellcheck source=scripts/lib/debian.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../scripts/lib/debian.sh" || exit 1
# shellcheck source=scripts/lib/verdicts.sh
source "$source_dir/scripts/lib/verdicts.sh"
(($# >= 2)) || fail "usage: $0 SUITE TEST..."
check_suite "$1" "$0 SUITE TEST..."
tests=()
for test in "${@:2}"; do
  tests+=("--test-name=$test")
done
work=
make_temp_dir work
dsc=$(source_package "$source_dir" "$work")
status=
run_autopkgtest "$1" status --no-built-binaries "${tests[@]}" \
  --override-control="$source_dir/.ci/testbed/control" "$dsc"
status_passed autopkgtest "$status" || fail "autopkgtest failed"
