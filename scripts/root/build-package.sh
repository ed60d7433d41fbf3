#!/bin/bash
# Builds the packages the Debian way, in a throwaway root (see
# in-debian-root.sh): the build dependencies from the archive with apt-get,
# then dpkg-buildpackage, whose build runs the test suite; then checks the
# packages with this release's lintian and check-package.sh.
#   build-package.sh         the source package and this machine's
#                            packages
#   build-package.sh ARCH    the packages cross-built for 32-bit Arm, ARCH
#                            armhf or armel; the suite runs under qemu-arm
#   --nocheck                (first) without the build's suite, for a
#                            package whose installed-package tests run the
#                            whole suite against the same binary
# The results are left beside the tree, as dpkg-buildpackage leaves them.
# shellcheck source=scripts/common.sh
source "$(dirname "$0")/../common.sh"
cd "$source_dir"
profiles=''
if [[ ${1:-} == --nocheck ]]; then
  # The option as well as the profile, as Debian asks: debhelper reads it.
  export DEB_BUILD_OPTIONS=nocheck
  profiles=nocheck
  shift
fi
native_arch=$(dpkg --print-architecture)
arch=${1:-$native_arch}

apt_install() {
  apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}
if [[ $arch == "$native_arch" ]]; then
  apt-get update -qq
  apt-get build-dep -y -qq ${profiles:+"-P$profiles"} ./ >/dev/null
  dpkg-buildpackage ${profiles:+"-P$profiles"} -us -uc
else
  [[ -v arm_triplets[$arch] ]] || fail "no cross-build for $arch"
  dpkg --add-architecture "$arch"
  apt-get update -qq
  apt_install "crossbuild-essential-$arch"
  apt-get build-dep -y -qq -a "$arch" "-Pcross${profiles:+,$profiles}" ./ >/dev/null
  dpkg-buildpackage -a "$arch" "-Pcross${profiles:+,$profiles}" -us -uc -b
fi

apt_install lintian
changes=../sensorfind_${version}_$arch.changes
lintian --fail-on error,warning "$changes"
echo "build-package: lintian $(dpkg-query -W -f='${Version}' lintian): no error or warning in $(basename "$changes")"
scripts/check-package.sh "../sensorfind_${version}_$arch.deb"
