#!/bin/bash
# Configures and builds the tool, its tests and its stand-in service in
# build/ (or $BUILD_DIR), with any extra CMake options given.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$source_dir/build}
cmake -S "$source_dir" -B "$build_dir" "$@" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
