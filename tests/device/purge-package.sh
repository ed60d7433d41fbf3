#!/bin/bash
# On the device: purges an installed package with apt-get and checks that
# nothing of it is left: dpkg no longer knows it, and of the files it
# installed only folders that other packages share remain.
#   purge-package.sh PACKAGE
# shellcheck source=scripts/common.sh
source "$(dirname "$0")/../../scripts/common.sh"
package=${1:?usage: $0 PACKAGE}

files=$(dpkg-query -L "$package")
apt-get remove --purge -y -qq "$package" >/dev/null
dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null | grep -q . \
  && fail "$package is still known to dpkg after the purge"
left=()
while read -r path; do
  # The package's own entry for the root folder.
  [[ -e $path && $path != /. ]] || continue
  [[ -d $path ]] && dpkg-query -S "$path" >/dev/null 2>&1 && continue
  left+=("$path")
done <<<"$files"
((${#left[@]} == 0)) || fail "left after the purge: ${left[*]}"
echo "purge-package: $package purged, nothing left"
