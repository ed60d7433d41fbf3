#!/bin/bash
# Whether the same tree gives the same packages: two sbuild builds for a
# Debian release, at different paths, without the suite (which the
# pipeline's autopkgtest and cross builds run), must give the same bytes.
#   debian-reproducible.sh SUITE
# shellcheck source=scripts/lib/debian.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/lib/debian.sh" || exit 1
# shellcheck source=scripts/lib/verdicts.sh
source "$source_dir/scripts/lib/verdicts.sh"
(($# == 1)) || fail "usage: $0 SUITE"
check_suite "$1" "$0 SUITE"
work=
make_temp_dir work
dsc=$(source_package "$source_dir" "$work/source")
export DEB_BUILD_OPTIONS=nocheck
for path in /build/one /build/second/tree; do
  sbuild_dsc "$1" "$dsc" "$work/${path//\//_}" --profiles=nocheck --no-run-lintian --build-path="$path"
done
debs=()
for deb in "$work/_build_one"/*.deb; do
  debs+=("${deb##*/}")
  same_bytes "$deb" "$work/_build_second_tree/${deb##*/}" \
    || fail "two builds at different paths gave different ${deb##*/}"
done
((${#debs[@]} == 4)) || fail "expected two packages and their -dbgsym packages, got: ${debs[*]}"
echo "debian-reproducible: two builds at different paths gave identical ${debs[*]}"
