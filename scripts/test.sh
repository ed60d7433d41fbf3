#!/bin/bash
# Builds and runs the whole black-box test suite against a private bus.
#   test.sh             the tool built here
#   test.sh --memcheck  the same, with the tool under valgrind's memcheck
#   test.sh --armhf     the tool cross-built for 32-bit Arm, under qemu-arm
#   test.sh --armhf-sysroot  the same, built against a standalone armhf
#                       sysroot and run on that sysroot's libraries
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-native}

# Valgrind's own messages go to descriptor 3, which the test driver keeps
# apart from what the tool writes to stderr.
memcheck=(valgrind -q --log-fd=3 --leak-check=full --show-leak-kinds=definite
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
  --armhf-sysroot)
    "$source_dir/scripts/install-deps.sh" test armhf
    "$source_dir/scripts/build.sh" --armhf-sysroot
    build_dir=$source_dir/build/armhf-sysroot-tests
    options=("-DSENSORFIND_TEST_BINARY=$source_dir/build/armhf-sysroot/sensorfind"
      "-DSENSORFIND_TEST_LAUNCHER=qemu-arm;-L;$source_dir/build/sysroot-armhf")
    ;;
  *)
    echo "usage: $0 [--memcheck | --armhf | --armhf-sysroot]" >&2
    exit 2
    ;;
esac

BUILD_DIR=$build_dir "$source_dir/scripts/build.sh" "${options[@]}"
# No test run is a failure, on every CMake (ctest --test-dir is 3.20's).
cd "$build_dir"
ctest --no-tests=error --output-on-failure --parallel "$(nproc)"
