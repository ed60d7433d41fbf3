#!/bin/bash
# One Debian release's package pipeline, run by Debian's own tools. sbuild
# builds the packages in a clean chroot of its own (its unshare mode), a
# cross build with the suite, and lintian checks them there; blhc checks
# the build's flags and check-package.sh what lintian leaves unchecked.
# For this machine's architecture, autopkgtest then runs debian/tests on
# them in a testbed of its own and, on Debian 12 and 13, the releases that
# devices run and upgrade within, piuparts installs them, upgrades to them
# from the previous release (debian-previous.sh) and purges them.
#   debian-pipeline.sh SUITE [ARCH]
# SUITE: bullseye (11), bookworm (12), trixie (13), forky (testing). ARCH:
# armhf or armel, cross-built, the suite under qemu-arm; the emulated
# device (device/test-device.sh) runs their installed tests. The packages,
# their .changes and sbuild's logs are left in build/debian/SUITE.
# shellcheck source=scripts/lib/debian.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/lib/debian.sh" || exit 1
# shellcheck source=scripts/lib/verdicts.sh
source "$source_dir/scripts/lib/verdicts.sh"
(($# == 1 || $# == 2)) || fail "usage: $0 SUITE [ARCH]"
check_suite "$1" "$0 SUITE [ARCH]"
suite=$1 native_arch=$(dpkg --print-architecture)
arch=${2:-$native_arch}
[[ $arch == "$native_arch" || -v arm_triplets[$arch] ]] || fail "no build for $arch"
results=$build_dir/debian/$suite
mkdir -p "$results"
work=
make_temp_dir work
dsc=$(source_package "$source_dir" "$work/source")

DEB_BUILD_OPTIONS=parallel=$(nproc)
# A cross build runs the suite under qemu-arm, which sbuild's default
# profiles leave out. A native build leaves it out: autopkgtest runs the
# whole installed suite against the same binary, as root, where no case
# may skip.
if [[ $arch == "$native_arch" ]]; then
  build=(--profiles=nocheck)
  DEB_BUILD_OPTIONS+=" nocheck"
else
  build=(--build="$native_arch" --host="$arch" --profiles=cross)
fi
export DEB_BUILD_OPTIONS
built=$work/built
sbuild_dsc "$suite" "$dsc" "$built" "${build[@]}" \
  --run-lintian --lintian-opts=--fail-on=error,warning
lintian_passed "$built/sbuild.log" \
  || { sed -n '/^Running lintian/,/Lintian run/p' "$built/sbuild.log"; fail "lintian found errors or warnings"; }
# Every compiler and linker line in the log must carry the hardening
# flags that debian/rules asks for and the release's own dpkg-dev gives;
# PIE, the compiler's own default on these architectures, shows in no
# flag. Debian 13's blhc asks every build for -fstack-clash-protection and
# -fcf-protection, which dpkg-dev gives from 1.22.0 (Debian 13) on: a
# release with an older one is held to the flags it has.
dpkg_dev=$(sed -n 's/^Toolchain package versions:.* dpkg-dev_\([^ ]*\).*/\1/p' "$built/sbuild.log")
[[ -n $dpkg_dev ]] || fail "sbuild's log names no dpkg-dev among the toolchain's packages"
blhc_options=(--bindnow --arch="$arch")
if dpkg --compare-versions "$dpkg_dev" lt 1.22.0; then
  blhc_options+=(--ignore-flag=-fstack-clash-protection --ignore-flag=-fcf-protection)
fi
status=0
blhc "${blhc_options[@]}" "$built/sbuild.log" || status=$?
status_passed blhc "$status" || fail "blhc: flags missing in the build log"
echo "debian-pipeline: sbuild built $(cd "$built" && echo *.deb), lintian: pass, blhc: clean"
deb=$built/sensorfind_${version}_$arch.deb
tests_deb=$built/sensorfind-tests_${version}_$arch.deb
"$source_dir/scripts/check-package.sh" "$deb"
# Each file appears whole, for the jobs beside this one that read them;
# sbuild's log is named by architecture, as its other files are.
mv "$built/sbuild.log" "$built/sbuild_$arch.log"
for file in "$built"/*; do
  cp -a "$file" "$results/.${file##*/}.new"
  mv "$results/.${file##*/}.new" "$results/${file##*/}"
done
[[ $arch == "$native_arch" ]] || exit 0

# In a minimal root: the installed tests need no compiler. The tests are
# those of the source package that sbuild built.
status=
run_autopkgtest "$suite" status "$deb" "$tests_deb" "$dsc" >"$results/autopkgtest.log"
sed -n '/@@@ summary$/,$p' "$results/autopkgtest.log"
status_passed autopkgtest "$status" || { show_log_end "$results/autopkgtest.log"; fail "autopkgtest failed"; }
echo "debian-pipeline: autopkgtest passed"

[[ $suite == bookworm || $suite == trixie ]] || exit 0
previous=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -o1 -c1 -S Version)
run_child "$source_dir/scripts/debian-previous.sh" "$suite" "$work/archive"
read -r _ mirror < <(debian_archive)
minbase_root=
debian_root "$suite" minbase minbase_root
# Debian 13's debconf leaves that folder after any package's configure.
run_logged "$results/piuparts.log" piuparts piuparts --basetgz="$minbase_root" \
  --distribution="$suite" --mirror="$mirror main" --bindmount="$work/archive" \
  --extra-repo="deb [trusted=yes] file://$work/archive ./" \
  --ignore=/var/cache/debconf/tmp.ci/ "$deb" "$tests_deb"
piuparts_left_nothing "$results/piuparts.log" || fail "piuparts: files left after the purge"
for package in sensorfind sensorfind-tests; do
  piuparts_upgraded "$results/piuparts.log" "$package" "$version" "$previous" || fail "piuparts: no upgrade"
done
echo "debian-pipeline: piuparts passed: install, purge, upgrade from $previous"
