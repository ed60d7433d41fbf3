#!/bin/bash
# Installs a package as users do and runs its installed-package tests with
# autopkgtest, then purges it and checks that nothing of it is left. Only
# for a throwaway root (see in-debian-root.sh). A package for a foreign
# 32-bit Arm ABI runs under qemu-arm.
#   test-installed.sh DEB
# shellcheck source=scripts/common.sh
source "$(dirname "$0")/../common.sh"
cd "$source_dir"
deb=$(realpath "${1:?usage: $0 DEB}")

arch=$(dpkg-deb -f "$deb" Architecture)
extra_packages=()
if [[ $arch != "$(dpkg --print-architecture)" ]]; then
  dpkg --add-architecture "$arch"
  extra_packages=(qemu-user)
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends autopkgtest "${extra_packages[@]}" >/dev/null
# Any test that fails or is skipped fails the run (status 2 says skipped).
# The root is thrown away afterwards, so the test that starts the system's
# bus may run in it.
status=0
autopkgtest --ignore-restrictions=isolation-container "$deb" ./ -- null || status=$?
((status == 0)) || fail "autopkgtest: status $status"

echo "test-installed: $(basename "$deb"): autopkgtest passed"
scripts/root/purge-package.sh sensorfind
