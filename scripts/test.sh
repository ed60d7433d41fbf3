#!/bin/bash
# Builds and runs the whole black-box test suite against a private bus.
#   test.sh             the tool built here
#   test.sh --memcheck  the same, with the tool under valgrind's memcheck
#   test.sh --armhf     the tool cross-built for 32-bit Arm, under qemu-arm
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-native}

memcheck=(valgrind -q --leak-check=full --show-leak-kinds=definite
  --errors-for-leak-kinds=definite --error-exitcode=99
  --suppressions=/usr/share/glib-2.0/valgrind/glib.supp)

case $mode in
  native)
    "$source_dir/scripts/install-deps.sh" test
    build_dir=$source_dir/build
    options=()
    ;;
  --memcheck)
    "$source_dir/scripts/install-deps.sh" test memcheck
    build_dir=$source_dir/build/memcheck
    launcher=$(IFS=';'; echo "${memcheck[*]}")
    options=("-DSENSORFIND_TEST_LAUNCHER=$launcher")
    ;;
  --armhf)
    "$source_dir/scripts/install-deps.sh" test armhf
    "$source_dir/scripts/build.sh" --armhf
    build_dir=$source_dir/build/armhf-tests
    options=("-DSENSORFIND_TEST_BINARY=$source_dir/build/armhf/sensorfind"
      "-DSENSORFIND_TEST_LAUNCHER=qemu-arm")
    ;;
  *)
    echo "usage: $0 [--memcheck | --armhf]" >&2
    exit 2
    ;;
esac

BUILD_DIR=$build_dir "$source_dir/scripts/build.sh" "${options[@]}"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)"
