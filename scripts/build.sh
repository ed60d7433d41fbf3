#!/bin/bash
# Configures and builds the tool, its tests and its stand-in service in
# build/ (or $BUILD_DIR), with any extra CMake options given.
#   build.sh --armhf [OPTION...]  cross-builds the tool for 32-bit Arm in
#                                 build/armhf instead
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$source_dir/build}
if [[ ${1:-} == --armhf ]]; then
  shift
  build_dir=$source_dir/build/armhf
  set -- -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/arm-linux-gnueabihf.cmake" "$@"
fi
cmake -S "$source_dir" -B "$build_dir" "$@" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
