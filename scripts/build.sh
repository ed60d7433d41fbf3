#!/bin/bash
# Configures and builds the tool, its tests and its stand-in service in
# build/ (or $BUILD_DIR), with any extra CMake options given.
#   build.sh --ARCH [OPTION...]          cross-builds the tool for 32-bit Arm,
#                                        ARCH armhf (ARMv7) or armel (ARMv5),
#                                        with Debian's multiarch, in build/ARCH
#   build.sh --ARCH-sysroot [OPTION...]  the same against a standalone
#                                        sysroot, as a device image's build
#                                        has one, in build/ARCH-sysroot
# shellcheck source=scripts/common.sh
source "$(dirname "$0")/common.sh"

mode=${1:-}
arch=${mode#--}
arch=${arch%-sysroot}
if [[ $mode == --* && -v arm_triplets[$arch] ]]; then
  shift
  triplet=${arm_triplets[$arch]}
  build_dir=$source_dir/build/${mode#--}
  if [[ $mode != *-sysroot ]]; then
    set -- -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/$triplet.cmake" "$@"
  else
    sysroot=$source_dir/build/sysroot-$arch
    # Unpacked from the archive's packages for the target, not from this
    # machine; of this machine's release, whose libc Debian's cross compiler
    # brings with it.
    if [[ ! -d $sysroot ]]; then
      read -r release mirror < <("$source_dir/scripts/debian-archive.sh")
      rm -rf "$sysroot.new"
      mmdebstrap --quiet --variant=extract --architectures="$arch" \
        --include=libglib2.0-dev,libc6-dev "$release" "$sysroot.new" "$mirror"
      mv "$sysroot.new" "$sysroot"
    fi
    # pkg-config confined to the sysroot, as an image builder sets it.
    export PKG_CONFIG_SYSROOT_DIR=$sysroot
    export PKG_CONFIG_LIBDIR=$sysroot/usr/lib/$triplet/pkgconfig:$sysroot/usr/share/pkgconfig
    export PKG_CONFIG_PATH=
    set -- -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/sysroot.cmake" \
      -DCROSS_SYSROOT="$sysroot" -DCROSS_TRIPLET="$triplet" \
      -DCMAKE_EXE_LINKER_FLAGS=-Wl,-Map=link.map "$@"
  fi
elif [[ $mode == --* ]]; then
  fail "unknown mode $mode (options after it go to CMake: -D...)"
fi
cmake -S "$source_dir" -B "$build_dir" "$@" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
