#!/bin/bash
# Prints this machine's Debian release and the package archive that apt
# fetches it from, such as "bookworm http://deb.debian.org/debian".
set -euo pipefail
# shellcheck source=/dev/null
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
# shellcheck disable=SC2016 # apt's own format fields
mirror=$(apt-get indextargets --format '$(SITE) $(RELEASE)' \
  | awk -v release="$codename" '$2 == release { print $1; exit }')
[[ -n $mirror ]] || { echo "apt names no archive for $codename" >&2; exit 1; }
echo "$codename $mirror"
