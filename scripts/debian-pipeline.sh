#!/bin/bash
# One Debian release's package pipeline, run by Debian's own tools. sbuild
# builds the packages in a clean chroot of its own (its unshare mode), a
# cross build with the suite, and lintian checks them there; blhc checks
# the build's flags and check-package.sh what lintian leaves unchecked.
# For this machine's architecture, autopkgtest runs debian/tests on them in
# a testbed of its own (autopkgtest-virt-unshare) and, on Debian 12 and 13,
# the releases that devices run and upgrade within, piuparts installs
# them, upgrades to them from the previous release and purges them.
#   debian-pipeline.sh SUITE [ARCH]
#   debian-pipeline.sh --reproducible SUITE
# SUITE: bullseye (11), bookworm (12), trixie (13), forky (testing). ARCH:
# armhf or armel, cross-built, the suite under qemu-arm; the emulated
# device (test-device.sh) runs their installed tests. --reproducible
# builds twice, at different paths, and compares the packages.
# The packages, their .changes and sbuild's logs are left in
# build/debian/SUITE. As root, with a subordinate id range for sbuild's
# chroot: install-deps.sh debian-tools sets up both.
# shellcheck source=scripts/common.sh
source "$(dirname "$0")/common.sh"
cd "$source_dir"
reproducible=false
if [[ ${1:-} == --reproducible ]]; then
  reproducible=true
  shift
fi
(($# == 1 || $# == 2)) || fail "usage: $0 [--reproducible] SUITE [ARCH]"
suite=$1 native_arch=$(dpkg --print-architecture)
arch=${2:-$native_arch}
[[ $arch == "$native_arch" || -v arm_triplets[$arch] ]] || fail "no build for $arch"

buildd_root=$(debian_root "$suite" buildd)
results=$build_dir/debian/$suite
mkdir -p "$results"
work=
make_temp_dir work

# The source package of a tree, made in a folder; prints the .dsc's path.
source_package() { # tree folder
  mkdir -p "$2"
  (cd "$2" && dpkg-source -b "$1" >/dev/null) || fail "dpkg-source failed in $1"
  echo "$2/sensorfind_$(dpkg-parsechangelog -l "$1/debian/changelog" -S Version).dsc"
}
# Builds a source package's packages into a folder; the options go to
# sbuild. The distribution is the changelog's, as lintian wants it.
sbuild_dsc() { # dsc folder [option...]
  mkdir -p "$2"
  sbuild --chroot-mode=unshare --chroot="$buildd_root" --nolog --build-dir="$2" \
    --dist="$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Distribution)" \
    "${@:3}" "$1" >"$2/sbuild.log" 2>&1 \
    || { tail -n 60 "$2/sbuild.log"; fail "sbuild failed on $1: see above"; }
}
dsc=$(source_package "$source_dir" "$work/source")

if [[ $reproducible == true ]]; then
  # Without the suite, which autopkgtest and the cross builds run.
  export DEB_BUILD_OPTIONS=nocheck
  debs=()
  for path in /build/one /build/second/tree; do
    sbuild_dsc "$dsc" "$work/${path//\//_}" --profiles=nocheck --no-run-lintian --build-path="$path"
  done
  for deb in "$work/_build_one"/*.deb; do
    debs+=("$(basename "$deb")")
    cmp "$deb" "$work/_build_second_tree/$(basename "$deb")" \
      || fail "two builds at different paths gave different $(basename "$deb")"
  done
  ((${#debs[@]} == 4)) || fail "expected two packages and their -dbgsym packages, got: ${debs[*]}"
  echo "debian-pipeline: two builds at different paths gave identical ${debs[*]}"
  exit 0
fi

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
sbuild_dsc "$dsc" "$built" "${build[@]}" \
  --run-lintian --lintian-opts=--fail-on=error,warning
# sbuild says how lintian judged the packages, but its status does not.
grep -q '^Lintian: pass' "$built/sbuild.log" \
  || { sed -n '/^Running lintian/,/Lintian run/p' "$built/sbuild.log"; fail "lintian found errors or warnings"; }
# Every compiler and linker line in the log must carry the hardening
# flags that debian/rules asks for; PIE, the compiler's own default on
# these architectures, shows in no flag.
blhc --bindnow --arch="$arch" "$built/sbuild.log" || fail "blhc: flags missing in the build log"
echo "debian-pipeline: sbuild built $(cd "$built" && echo *.deb), lintian: pass, blhc: clean"
deb=$built/sensorfind_${version}_$arch.deb
tests_deb=$built/sensorfind-tests_${version}_$arch.deb
scripts/check-package.sh "$deb"
# Each file appears whole, for the jobs beside this one that read them;
# sbuild's log is named by architecture, as its other files are.
mv "$built/sbuild.log" "$built/sbuild_$arch.log"
for file in "$built"/*; do
  cp -a "$file" "$results/.$(basename "$file").new"
  mv "$results/.$(basename "$file").new" "$results/$(basename "$file")"
done
[[ $arch == "$native_arch" ]] || exit 0

# A minimal root: the installed tests need no compiler. The tests are
# those of the source package that sbuild built.
minbase_root=$(debian_root "$suite" minbase)
# Any test that fails or is skipped fails the run (status 2 says skipped).
# Its log goes through a pipe: the testbed truncates a log file that its
# output is written to.
status=0
autopkgtest --apt-upgrade "$deb" "$tests_deb" "$dsc" -- unshare --tarball "$minbase_root" \
  2>&1 | cat >"$results/autopkgtest.log" || status=$?
sed -n '/@@@ summary$/,$p' "$results/autopkgtest.log"
((status == 0)) || { tail -n 80 "$results/autopkgtest.log"; fail "autopkgtest: status $status"; }
echo "debian-pipeline: autopkgtest passed"

[[ $suite == bookworm || $suite == trixie ]] || exit 0
# The previous release, built from the last commit whose changelog tops
# at its version, in a flat archive that piuparts's apt installs it from
# before it upgrades to the packages built here.
previous=$(dpkg-parsechangelog -o1 -c1 -S Version)
top_version() { # commit
  git -C "$source_dir" show "$1:debian/changelog" | dpkg-parsechangelog -l- -S Version
}
previous_commit=
for commit in $(git -C "$source_dir" rev-list HEAD -- debian/changelog); do
  if [[ $(top_version "$commit") != "$previous" && $(top_version "$commit^") == "$previous" ]]; then
    previous_commit=$(git -C "$source_dir" rev-parse "$commit^")
    break
  fi
done
[[ -n $previous_commit ]] || fail "no commit's changelog tops at $previous"
mkdir "$work/previous"
git -C "$source_dir" archive "$previous_commit" | tar -C "$work/previous" -x
DEB_BUILD_OPTIONS=nocheck sbuild_dsc "$(source_package "$work/previous" "$work/previous-source")" \
  "$work/archive" --profiles=nocheck --no-run-lintian
(cd "$work/archive" && apt-ftparchive packages . >Packages)
echo "debian-pipeline: $previous built from $previous_commit"
read -r _ mirror < <(scripts/debian-archive.sh)
status=0
# Debian 13's debconf leaves that folder after any package's configure.
piuparts --basetgz="$minbase_root" --distribution="$suite" --mirror="$mirror main" \
  --bindmount="$work/archive" --extra-repo="deb [trusted=yes] file://$work/archive ./" \
  --ignore=/var/cache/debconf/tmp.ci/ "$deb" "$tests_deb" >"$results/piuparts.log" 2>&1 || status=$?
((status == 0)) || { tail -n 80 "$results/piuparts.log"; fail "piuparts: status $status"; }
# piuparts passes without a word when apt knows no earlier version.
for package in sensorfind sensorfind-tests; do
  grep -qF "Unpacking $package ($version) over ($previous)" "$results/piuparts.log" \
    || fail "piuparts did not upgrade $package from $previous: see $results/piuparts.log"
done
echo "debian-pipeline: piuparts passed: install, purge, upgrade from $previous"
