#!/bin/bash
# Builds the Debian packages, amd64 (or whatever this machine is) natively
# and armhf from the cross-build, and checks what they hold. Also checks that
# an install honours DESTDIR and the prefix, that no build-machine library
# path leaks into the cross-build, and that the man page renders cleanly.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cd "$source_dir"
scripts/install-deps.sh armhf package

fail() { echo "package: $*" >&2; exit 1; }

warnings=$(MANWIDTH=80 man --warnings -l docs/sensorfind.1 2>&1 >/dev/null)
[[ -z $warnings ]] || fail "man page warnings: $warnings"

check_package() { # build-dir debian-arch file-pattern
  local deb
  (cd "$1" && cpack -G DEB >/dev/null)
  deb=$(ls "$1"/sensorfind_*_"$2".deb)
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ $(dpkg-deb -f "$deb" Architecture) == "$2" ]] || fail "$deb: wrong architecture"
  [[ $depends == *libglib2.0-0* ]] || fail "$deb: no GLib dependency"
  [[ $depends == *libstdc* ]] && fail "$deb: depends on libstdc++"
  local contents
  contents=$(dpkg-deb -c "$deb")
  for path in ./usr/bin/sensorfind ./usr/share/man/man1/sensorfind.1.gz; do
    grep -q " $path\$" <<<"$contents" || fail "$deb: $path missing"
  done
  local unpacked
  unpacked=$(mktemp -d)
  dpkg-deb -x "$deb" "$unpacked"
  local kind
  kind=$(file "$unpacked/usr/bin/sensorfind")
  grep -q "$3" <<<"$kind" || fail "$deb: binary is not $3"
  [[ $kind == *', stripped'* ]] || fail "$deb: binary not stripped"
  echo "$deb: $2, $(stat -c %s "$unpacked/usr/bin/sensorfind") bytes stripped, Depends: $depends"
  rm -rf "$unpacked"
}

scripts/build.sh >/dev/null
check_package build "$(dpkg --print-architecture)" 'ELF'
scripts/build.sh --armhf >/dev/null
check_package build/armhf armhf 'ELF 32-bit LSB .* ARM'
host_arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
if grep -l "$host_arch" build/armhf/compile_commands.json \
  build/armhf/CMakeFiles/sensorfind.dir/link.txt; then
  fail "the armhf build uses the build machine's $host_arch paths"
fi

staging=$(mktemp -d)
DESTDIR=$staging cmake --install build --prefix /opt/sensorfind >/dev/null
for path in /opt/sensorfind/bin/sensorfind /opt/sensorfind/share/man/man1/sensorfind.1.gz; do
  [[ -f $staging$path ]] || fail "install: $path missing under DESTDIR"
done
rm -rf "$staging"
echo "package: all checks passed"
