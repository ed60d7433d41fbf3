#!/bin/bash
# Configures and builds the tool, its tests and its stand-in service, with
# any extra CMake options given; installs nothing.
#   build.sh [OPTION...]                 in build/ (or $BUILD_DIR), with the
#                                        tests, whatever an earlier
#                                        configure of that folder chose
#   build.sh --ARCH [OPTION...]          the tool alone, cross-built for a
#                                        32-bit Arm ABI of cmake/arm-abis (armhf,
#                                        armel), with Debian's multiarch,
#                                        in build/ARCH
#   build.sh --ARCH-sysroot [OPTION...]  the same against a standalone
#                                        sysroot, as a device image's build
#                                        has one, in build/ARCH-sysroot
# (The modes are those of lib/modes.sh's read_mode.)
# shellcheck source=scripts/lib/modes.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/lib/modes.sh" || exit 1

if [[ ${1:-} == --* ]]; then
  if ! read_mode "$1" || [[ -z $mode_arch ]]; then
    fail "unknown mode $1 (options after it go to CMake: -D...)"
  fi
  shift
else
  read_mode
fi
if [[ -n $mode_sysroot ]]; then
  # Unpacked from the archive's packages for the target, not from this
  # machine; of this machine's release, whose libc Debian's cross compiler
  # brings with it.
  if [[ ! -d $mode_sysroot ]]; then
    read -r release mirror < <(debian_archive)
    rm -rf "$mode_sysroot.new"
    mkdir -p "$(dirname "$mode_sysroot")"
    # As an ordinary user in a user namespace of its own (which needs
    # uidmap): mmdebstrap cannot tell that by itself for this variant.
    chroot_mode=unshare
    ((EUID == 0)) && chroot_mode=root
    run_child mmdebstrap --quiet --variant=extract --mode="$chroot_mode" \
      --architectures="$mode_arch" --include=libglib2.0-dev,libc6-dev \
      "$release" "$mode_sysroot.new" "$mirror"
    # On a merged-/usr release (Debian 13 on) the packages hold only
    # /usr/lib, and the links from /lib that a device has are made by its
    # installer; the binaries' loader is /lib's.
    for dir in bin sbin lib; do
      [[ -e $mode_sysroot.new/$dir || ! -d $mode_sysroot.new/usr/$dir ]] \
        || ln -s "usr/$dir" "$mode_sysroot.new/$dir"
    done
    mv "$mode_sysroot.new" "$mode_sysroot"
  fi
  # pkg-config confined to the sysroot, as an image builder sets it.
  export PKG_CONFIG_SYSROOT_DIR=$mode_sysroot
  export PKG_CONFIG_LIBDIR=$mode_sysroot/usr/lib/$mode_triplet/pkgconfig:$mode_sysroot/usr/share/pkgconfig
  export PKG_CONFIG_PATH=
  set -- -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/sysroot.cmake" \
    -DCROSS_SYSROOT="$mode_sysroot" -DCROSS_TRIPLET="$mode_triplet" \
    -DCMAKE_EXE_LINKER_FLAGS=-Wl,-Map=link.map "$@"
elif [[ -n $mode_arch ]]; then
  set -- -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/$mode_triplet.cmake" "$@"
else
  # A build by hand may have left BUILD_TESTING=OFF in the cache.
  set -- -DBUILD_TESTING=ON "$@"
fi
run_child cmake -S "$source_dir" -B "$mode_build" "$@" >/dev/null
run_child cmake --build "$mode_build" --parallel "$(nproc)"
