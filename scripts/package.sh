#!/bin/bash
# Builds the Debian packages and checks them: what they hold, their
# architecture, CPU and dependencies, lintian, and that two builds of the
# tree in different folders give the same bytes.
#   package.sh           this machine's package, and the armhf and armel ones
#                        from the standalone-sysroot cross-builds; also checks
#                        that the cross-builds use no build-machine path, that
#                        an install honours DESTDIR and the prefix, that other
#                        generators are named for their target, that an
#                        unknown target architecture is an error, and that the
#                        man page renders cleanly
#   package.sh --native  this machine's package only, as in a Debian root
# The packages are left in build/packages.
# shellcheck source=scripts/common.sh
source "$(dirname "$0")/common.sh"
cd "$source_dir"
case ${1:-} in
  "") native_only=false ;;
  --native) native_only=true ;;
  *) echo "usage: $0 [--native]" >&2; exit 2 ;;
esac
if $native_only; then
  scripts/install-deps.sh package
else
  scripts/install-deps.sh armhf-sysroot armel-sysroot package
fi
# Only this run's packages, so that no older one is taken for them.
packages=$build_dir/packages
rm -rf "$packages"
mkdir -p "$packages"
native_arch=$(dpkg --print-architecture)

make_package() { # build-dir debian-arch
  local deb=$1/sensorfind_${version}_$2.deb
  rm -f "$deb"
  (cd "$1" && cpack -G DEB >/dev/null)
  [[ -f $deb ]] || fail "cpack made no $deb"
}

# Whether the binary is of the right kind: ELF, and on Arm the ABI's oldest
# CPU and its way of passing floating-point values.
declare -A arm_cpu_tags=([armhf]='v7' [armel]='v5TE')
check_binary() { # binary debian-arch
  local kind
  kind=$(file "$1")
  [[ $kind == *ELF* && $kind == *', stripped'* ]] || fail "$1: not a stripped ELF: $kind"
  [[ -v arm_cpu_tags[$2] ]] || return 0
  local attributes
  attributes=$(readelf -A "$1")
  grep -qx "  Tag_CPU_arch: ${arm_cpu_tags[$2]}" <<<"$attributes" \
    || fail "$1: not built for ${arm_cpu_tags[$2]}: $attributes"
  if [[ $2 == armhf ]]; then
    grep -q 'Tag_ABI_VFP_args: VFP registers' <<<"$attributes" || fail "$1: not hard-float"
  else
    grep -q 'Tag_ABI_VFP_args' <<<"$attributes" && fail "$1: not soft-float"
  fi
  return 0
}

check_package() { # build-dir debian-arch
  local deb=$1/sensorfind_${version}_$2.deb unpacked depends contents path
  make_package "$1" "$2"
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ $(dpkg-deb -f "$deb" Architecture) == "$2" ]] || fail "$deb: wrong architecture"
  [[ $depends == *libglib2.0-0* ]] || fail "$deb: no GLib dependency"
  [[ $depends == *libstdc* ]] && fail "$deb: depends on libstdc++"
  contents=$(dpkg-deb -c "$deb")
  for path in ./usr/bin/sensorfind ./usr/share/man/man1/sensorfind.1.gz \
    ./usr/share/doc/sensorfind/copyright ./usr/share/doc/sensorfind/changelog.gz; do
    grep -q " $path\$" <<<"$contents" || fail "$deb: $path missing"
  done
  make_temp_dir unpacked
  dpkg-deb -x "$deb" "$unpacked"
  check_binary "$unpacked/usr/bin/sensorfind" "$2"
  echo "$deb: $2, $(stat -c %s "$unpacked/usr/bin/sensorfind") bytes stripped, Depends: $depends"
  lintian --fail-on error,warning "$deb" || fail "$deb: lintian"
  cp "$deb" "$packages/"
}

# The same commit gives the same package, wherever its tree and build lie.
check_reproducible() {
  local trees first second
  make_temp_dir trees
  first=$trees/one/src second=$trees/second-tree
  for tree in "$first" "$second"; do
    mkdir -p "$tree"
    tar -C "$source_dir" --exclude=./build -c . | tar -C "$tree" -x
    BUILD_DIR=$tree/build "$tree/scripts/build.sh" -DBUILD_TESTING=OFF >/dev/null
    make_package "$tree/build" "$native_arch"
  done
  cmp "$first"/build/sensorfind_*.deb "$second"/build/sensorfind_*.deb \
    || fail "two builds of one tree gave different packages"
  echo "package: two builds in different folders gave identical packages"
}

# Every header compiled and every file linked must come from the sysroot,
# the cross compiler's own files or this tree. The compiler's dependency
# files say which headers: CMake writes them from 3.20 on.
check_confined() { # build-dir sysroot triplet
  local allowed=("$2" "$source_dir" "/usr/lib/gcc-cross/$3" "/usr/$3")
  local source depfiles=()
  for source in src/*.cpp; do
    [[ -f $1/CMakeFiles/sensorfind.dir/$source.o.d ]] \
      || fail "$1: no dependency file for $source (CMake 3.20 or later writes them)"
    depfiles+=("$1/CMakeFiles/sensorfind.dir/$source.o.d")
  done
  [[ -s $1/link.map ]] || fail "$1: no link map"
  local inputs
  inputs=$( {
    cat "${depfiles[@]}" | tr ' ' '\n' | grep '^/'
    awk '$1 == "LOAD" && $2 ~ /^\// { print $2 }' "$1/link.map"
  } | xargs realpath -m | sort -u)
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
check_package "$build_dir" "$native_arch"
check_reproducible
if $native_only; then
  echo "package: all checks passed"
  exit 0
fi

warnings=$(MANWIDTH=80 man --warnings -l docs/sensorfind.1 2>&1 >/dev/null)
[[ -z $warnings ]] || fail "man page warnings: $warnings"

for arch in armhf armel; do
  cross_dir=$source_dir/build/$arch-sysroot
  scripts/build.sh "--$arch-sysroot" >/dev/null
  check_confined "$cross_dir" "$source_dir/build/sysroot-$arch" "${arm_triplets[$arch]}"
  check_package "$cross_dir" "$arch"
done
(cd build/armhf-sysroot && cpack -G TGZ >/dev/null)
[[ -f build/armhf-sysroot/sensorfind-$version-Linux-arm.tar.gz ]] \
  || fail "the armhf tarball is not named for its target"

# Debian's multiarch cross-build must not reach into the build machine's own
# library folders.
if grep -qx armhf <<<"$(dpkg --print-foreign-architectures)" \
  && dpkg-query -W libglib2.0-dev:armhf >/dev/null 2>&1; then
  scripts/build.sh --armhf >/dev/null
  host_arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  if grep -l "$host_arch" build/armhf/compile_commands.json \
    build/armhf/CMakeFiles/sensorfind.dir/link.txt; then
    fail "the armhf build uses the build machine's $host_arch paths"
  fi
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

staging=
make_temp_dir staging
DESTDIR=$staging cmake --install build --prefix /opt/sensorfind >/dev/null
for path in /opt/sensorfind/bin/sensorfind /opt/sensorfind/share/man/man1/sensorfind.1.gz \
  /opt/sensorfind/share/doc/sensorfind/copyright; do
  [[ -f $staging$path ]] || fail "install: $path missing under DESTDIR"
done
echo "package: all checks passed"
