#!/bin/bash
# Configures and builds the tool, its tests and its stand-in service in
# build/ (or $BUILD_DIR), with any extra CMake options given.
#   build.sh --armhf [OPTION...]          cross-builds the tool for 32-bit Arm
#                                         with Debian's multiarch, in build/armhf
#   build.sh --armhf-sysroot [OPTION...]  the same against a standalone armhf
#                                         sysroot, as a device image's build
#                                         has one, in build/armhf-sysroot
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$source_dir/build}
case ${1:-} in
  --armhf)
    shift
    build_dir=$source_dir/build/armhf
    set -- -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/arm-linux-gnueabihf.cmake" "$@"
    ;;
  --armhf-sysroot)
    shift
    build_dir=$source_dir/build/armhf-sysroot
    sysroot=$source_dir/build/sysroot-armhf
    # Unpacked from the archive's armhf packages, not from this machine.
    if [[ ! -d $sysroot ]]; then
      read -r release mirror < <("$source_dir/scripts/debian-archive.sh")
      rm -rf "$sysroot.new"
      mmdebstrap --quiet --variant=extract --architectures=armhf \
        --include=libglib2.0-dev,libc6-dev "$release" "$sysroot.new" "$mirror"
      mv "$sysroot.new" "$sysroot"
    fi
    # pkg-config confined to the sysroot, as an image builder sets it.
    export PKG_CONFIG_SYSROOT_DIR=$sysroot
    export PKG_CONFIG_LIBDIR=$sysroot/usr/lib/arm-linux-gnueabihf/pkgconfig:$sysroot/usr/share/pkgconfig
    export PKG_CONFIG_PATH=
    set -- -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/sysroot.cmake" \
      -DCROSS_SYSROOT="$sysroot" -DCROSS_TRIPLET=arm-linux-gnueabihf \
      -DCMAKE_EXE_LINKER_FLAGS=-Wl,-Map=link.map "$@"
    ;;
esac
cmake -S "$source_dir" -B "$build_dir" "$@" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
