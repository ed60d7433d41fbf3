#!/bin/bash
# A fresh minimal Debian host of a release (see lib/host.sh), made once in
# build/hosts/RELEASE: base/, mmdebstrap's apt variant with mount (which
# entering it needs) and what a maintainer's machine has for an ordinary
# user (passwd, sudo); then tools/, what install-deps.sh debian-tools
# installs inside it, as a maintainer on such a machine would start.
# made/ appears last, once both are whole.
#   make-host.sh RELEASE
# shellcheck source=scripts/lib/host.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../lib/host.sh" || exit 1
(($# == 1)) || fail "usage: $0 RELEASE"
check_host "$1" "$0 RELEASE"
host=$hosts_dir/$1
read -r _ mirror < <(debian_archive)
rm -rf --one-file-system "$host"
mkdir -p "$host/layer"
run_logged "$host/mmdebstrap.log" mmdebstrap \
  mmdebstrap --variant=apt --include=mount,passwd,sudo "$1" "$host/base" "$mirror"
run_logged "$host/install-deps.log" "install-deps.sh on the $1 host" \
  run_in_root "$host/layer" "$host/base" "$source_dir/scripts/install-deps.sh" debian-tools
mv "$host/layer/upper" "$host/tools"
rm -rf --one-file-system "$host/layer"
mkdir "$host/made"
echo "make-host: a $1 host in $host, $(du -sm "$host/base" | cut -f1) MB and $(du -sm "$host/tools" | cut -f1) MB of tools"
