#!/bin/bash
# Builds the Debian packages, for this machine natively and for armhf from
# the standalone-sysroot cross-build, checks what they hold and runs lintian
# on them. Also checks that the cross-builds use no build-machine path, that
# an install honours DESTDIR and the prefix, that other generators are
# named for their target, that an unknown target architecture is an error,
# and that the man page renders cleanly.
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
  for path in ./usr/bin/sensorfind ./usr/share/man/man1/sensorfind.1.gz \
    ./usr/share/doc/sensorfind/copyright ./usr/share/doc/sensorfind/changelog.gz; do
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
  lintian --fail-on error,warning "$deb" || fail "$deb: lintian"
}

# Every header compiled and every file linked must come from the sysroot,
# the cross compiler's own files or this tree.
check_confined() { # build-dir sysroot triplet
  local allowed=("$2" "$source_dir" "/usr/lib/gcc-cross/$3" "/usr/$3")
  local inputs
  inputs=$( {
    cat "$1"/CMakeFiles/sensorfind.dir/src/*.o.d | tr ' ' '\n' | grep '^/'
    awk '$1 == "LOAD" && $2 ~ /^\// { print $2 }' "$1/link.map"
  } | xargs realpath -m | sort -u)
  [[ -n $inputs ]] || fail "$1: no compiler or linker inputs found"
  local path prefix leaked=()
  while read -r path; do
    for prefix in "${allowed[@]}"; do
      [[ $path == "$prefix"/* ]] && continue 2
    done
    leaked+=("$path")
  done <<<"$inputs"
  ((${#leaked[@]} == 0)) || fail "$1 uses build-machine paths: ${leaked[*]}"
}

scripts/build.sh >/dev/null
check_package build "$(dpkg --print-architecture)" 'ELF'

scripts/build.sh --armhf-sysroot >/dev/null
check_confined build/armhf-sysroot "$source_dir/build/sysroot-armhf" arm-linux-gnueabihf
check_package build/armhf-sysroot armhf 'ELF 32-bit LSB .* ARM'
(cd build/armhf-sysroot && cpack -G TGZ >/dev/null)
[[ -f build/armhf-sysroot/sensorfind-1.0.0-Linux-arm.tar.gz ]] \
  || fail "the armhf tarball is not named for its target"

scripts/build.sh --armhf >/dev/null
host_arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
if grep -l "$host_arch" build/armhf/compile_commands.json \
  build/armhf/CMakeFiles/sensorfind.dir/link.txt; then
  fail "the armhf build uses the build machine's $host_arch paths"
fi

# A target without a known Debian architecture stops cpack -G DEB with a
# message; it never falls back to the build machine's.
BUILD_DIR=build/no-arch scripts/build.sh -DBUILD_TESTING=OFF \
  -DCPACK_DEBIAN_PACKAGE_ARCHITECTURE= >/dev/null
if message=$(cd build/no-arch && cpack -G DEB 2>&1); then
  fail "cpack made a package with no known architecture"
fi
grep -q "No Debian architecture is known" <<<"$message" \
  || fail "cpack failed without saying why: $message"

staging=$(mktemp -d)
DESTDIR=$staging cmake --install build --prefix /opt/sensorfind >/dev/null
for path in /opt/sensorfind/bin/sensorfind /opt/sensorfind/share/man/man1/sensorfind.1.gz \
  /opt/sensorfind/share/doc/sensorfind/copyright; do
  [[ -f $staging$path ]] || fail "install: $path missing under DESTDIR"
done
rm -rf "$staging"
echo "package: all checks passed"
