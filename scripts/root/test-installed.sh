#!/bin/bash
# Runs a release's installed-package tests with autopkgtest on the packages
# as users install them, the tool and its installed tests, then purges both
# and checks that nothing of them is left. Only for a throwaway root (see
# in-debian-root.sh), of this machine's architecture: the Arm packages'
# installed tests run on the emulated device (test-device.sh).
#   test-installed.sh DEB TESTS-DEB
# shellcheck source=scripts/common.sh
source "$(dirname "$0")/../common.sh"
cd "$source_dir"
(($# == 2)) || fail "usage: $0 DEB TESTS-DEB"
debs=()
for deb in "$@"; do
  debs+=("$(realpath "$deb")")
  [[ $(dpkg-deb -f "$deb" Architecture) == "$(dpkg --print-architecture)" ]] \
    || fail "$deb: not of this machine's architecture"
done

apt-get update -qq
apt-get install -y -qq --no-install-recommends autopkgtest >/dev/null
# Any test that fails or is skipped fails the run (status 2 says skipped).
# The root is thrown away afterwards, so the test that starts the system's
# bus may run in it.
status=0
autopkgtest --ignore-restrictions=isolation-container "${debs[@]}" ./ -- null || status=$?
((status == 0)) || fail "autopkgtest: status $status"

echo "test-installed: $(basename "${debs[0]}"), $(basename "${debs[1]}"): autopkgtest passed"
scripts/root/purge-package.sh sensorfind-tests
scripts/root/purge-package.sh sensorfind
