#!/bin/bash
# The previous release's packages, for piuparts to upgrade from: built
# with sbuild for a Debian release from the last commit whose changelog
# tops at the previous version, into a flat archive that apt can install
# from ("deb [trusted=yes] file://FOLDER ./").
#   debian-previous.sh SUITE FOLDER
# shellcheck source=scripts/lib/debian.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/lib/debian.sh" || exit 1
(($# == 2)) || fail "usage: $0 SUITE FOLDER"
check_suite "$1" "$0 SUITE FOLDER"
suite=$1 archive=$2
previous=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -o1 -c1 -S Version)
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
work=
make_temp_dir work
mkdir "$work/tree"
git -C "$source_dir" archive "$previous_commit" | tar -C "$work/tree" -x
dsc=$(source_package "$work/tree" "$work/source")
DEB_BUILD_OPTIONS=nocheck sbuild_dsc "$suite" "$dsc" "$archive" --profiles=nocheck --no-run-lintian
(cd "$archive" && apt-ftparchive packages . >Packages)
echo "debian-previous: $previous built from $previous_commit"
