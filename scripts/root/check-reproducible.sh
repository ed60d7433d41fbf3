#!/bin/bash
# Builds the packages the Debian way twice, from copies of the tree in
# different folders at different depths, and checks that both builds give
# the same bytes: the tool's package, its installed tests' and their -dbgsym
# packages. In a throwaway root (see in-debian-root.sh); without the test
# suite, which the other builds run.
# shellcheck source=scripts/common.sh
source "$(dirname "$0")/../common.sh"
cd "$source_dir"
apt-get update -qq
apt-get build-dep -y -qq -Pnocheck ./ >/dev/null

builds=
make_temp_dir builds
first=$builds/one/sensorfind second=$builds/second/tree/sensorfind
for tree in "$first" "$second"; do
  mkdir -p "$(dirname "$tree")"
  cp -a "$source_dir" "$tree"
  (cd "$tree" && DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -Pnocheck -us -uc -b >/dev/null)
done
debs=()
for deb in "$(dirname "$first")"/*.deb; do
  debs+=("$(basename "$deb")")
  cmp "$deb" "$(dirname "$second")/$(basename "$deb")" \
    || fail "two builds in different folders gave different $(basename "$deb")"
done
((${#debs[@]} == 4)) || fail "expected two packages and their -dbgsym packages, got: ${debs[*]}"
echo "check-reproducible: two builds in different folders gave identical ${debs[*]}"
