#!/bin/bash
# Runs one of CI's checks that need a fresh Debian system of their own
# (.ci/tests/control) with autopkgtest, in its unshare testbed made from a
# minimal root of the release (common.sh's debian_root), on the tree as a
# source package, after apt's update and upgrade (mmdebstrap's roots have
# no apt lists).
#   in-testbed.sh SUITE TEST...
# SUITE: bullseye (11), bookworm (12), trixie (13), forky (testing). The
# tests run one after another, in the order of the control file. As root,
# with a subordinate id range: install-deps.sh debian-tools.
# shellcheck source=scripts/common.sh
source "$(dirname "$0")/common.sh"
(($# >= 2)) || fail "usage: $0 SUITE TEST..."
minbase_root=$(debian_root "$1" minbase)
tests=()
for test in "${@:2}"; do
  tests+=("--test-name=$test")
done
work=
make_temp_dir work
(cd "$work" && dpkg-source -b "$source_dir" >/dev/null) || fail "dpkg-source failed"
# Through a pipe: the testbed truncates a log file that its output is
# written to.
status=0
autopkgtest --apt-upgrade --no-built-binaries "${tests[@]}" \
  --override-control="$source_dir/.ci/tests/control" "$work/sensorfind_$version.dsc" \
  -- unshare --tarball "$minbase_root" 2>&1 | cat || status=$?
((status == 0)) || fail "autopkgtest: status $status"
