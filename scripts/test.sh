#!/bin/bash
# Builds and runs the whole black-box test suite against a private bus.
#   test.sh                the tool built here
#   test.sh --memcheck     the same, with the tool under valgrind's memcheck
#   test.sh --ARCH         the tool cross-built for 32-bit Arm, ARCH armhf or
#                          armel, run under qemu-arm as the oldest CPU of
#                          that ABI (Cortex-A7, ARM926)
#   test.sh --ARCH-sysroot the same, built against a standalone sysroot and
#                          run on that sysroot's libraries
# shellcheck source=scripts/common.sh
source "$(dirname "$0")/common.sh"
mode=${1:-native}
arch=${mode#--}
arch=${arch%-sysroot}

if [[ $mode == native ]]; then
  "$source_dir/scripts/install-deps.sh" test
  options=()
elif [[ $mode == --memcheck ]]; then
  "$source_dir/scripts/install-deps.sh" test memcheck
  build_dir=$source_dir/build/memcheck
  options=("-DSENSORFIND_TEST_LAUNCHER=$source_dir/tests/memcheck.sh")
elif [[ $mode == --* && -v arm_triplets[$arch] ]]; then
  "$source_dir/scripts/install-deps.sh" test "${mode#--}"
  "$source_dir/scripts/build.sh" "$mode"
  launcher=(qemu-arm -cpu "${arm_oldest_cpus[$arch]}")
  [[ $mode == *-sysroot ]] && launcher+=(-L "$source_dir/build/sysroot-$arch")
  build_dir=$source_dir/build/${mode#--}-tests
  options=("-DSENSORFIND_TEST_BINARY=$source_dir/build/${mode#--}/sensorfind"
    "-DSENSORFIND_TEST_LAUNCHER=$(IFS=';' && echo "${launcher[*]}")")
else
  echo "usage: $0 [--memcheck | --armhf | --armhf-sysroot | --armel | --armel-sysroot]" >&2
  exit 2
fi

BUILD_DIR=$build_dir "$source_dir/scripts/build.sh" "${options[@]}"
# No test run is a failure, on every CMake (ctest --test-dir is 3.20's).
cd "$build_dir"
ctest --no-tests=error --output-on-failure --parallel "$(nproc)"
