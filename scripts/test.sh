#!/bin/bash
# Builds and runs the whole black-box test suite against a private bus.
#   test.sh                the tool built here
#   test.sh --memcheck     the same, with the tool under valgrind's memcheck
#   test.sh --sanitize     the same, the tool and the tests built with
#                          AddressSanitizer and UndefinedBehaviorSanitizer,
#                          any finding fatal
#   test.sh --ARCH         the tool cross-built for a 32-bit Arm ABI of
#                          cmake/arm-abis (armhf, armel), run under qemu-arm as
#                          that ABI's oldest CPU
#   test.sh --ARCH-sysroot the same, built against a standalone sysroot and
#                          run on that sysroot's libraries, once the build
#                          is seen to use nothing of the build machine's
#   test.sh --no-skips ... the same, and a skipped case fails the run, as
#                          in CI, which runs as root from a clone that
#                          every user can reach, where nothing need skip
# (The modes are those of lib/modes.sh's read_mode.) It installs what the
# mode needs, builds, and runs the suite with CTest.
# shellcheck source=scripts/lib/modes.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/lib/modes.sh" || exit 1
no_skips=false
if [[ ${1:-} == --no-skips ]]; then
  no_skips=true
  shift
fi
if (($# > 1)) || ! read_mode "${1:-}"; then
  modes=(--memcheck --sanitize)
  for arch in "${arm_abis[@]}"; do
    modes+=("--$arch" "--$arch-sysroot")
  done
  echo "usage: $0 [--no-skips] [$(printf '%s | ' "${modes[@]}" | sed 's/ | $//')]" >&2
  exit 2
fi

# Every header compiled and every file linked must come from the sysroot,
# the cross compiler's own files or this tree. The compiler's dependency
# files say which headers: CMake writes them from 3.20 on.
check_confined() { # build-dir sysroot triplet
  local allowed=("$2" "$source_dir" "/usr/lib/gcc-cross/$3" "/usr/$3")
  local source depfiles=()
  for source in "$source_dir"/src/*.cpp; do
    source=${source#"$source_dir"/}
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
  echo "test: $1 uses only the sysroot's and the cross compiler's files"
}

# The failed cases of the build folder's last CTest run, each with what
# its assertions expected and found, then the one command that runs them
# again, in this mode, from the clone's root.
show_failed_cases() { # build-dir
  local testing=$1/Testing/Temporary names=() name regex folder=$1
  [[ -s $testing/LastTestsFailed.log ]] || return 0
  while IFS= read -r name; do
    name=${name#*:}
    names+=("${name%%  # *}")
  done <"$testing/LastTestsFailed.log"
  echo "=== test: ${#names[@]} cases failed:"
  for name in "${names[@]}"; do
    echo "--- $name"
    awk -v run="[ RUN      ] $name" '
      $0 == run { on = 1; next }
      on && (index($0, "[  FAILED  ] ") == 1 || index($0, "[       OK ] ") == 1 || /^-{20}/) { exit }
      on && !/^dbus-daemon\[[0-9]+\]: / { print; if (++lines == 15) { print "..."; exit } }' \
      "$testing/LastTest.log"
  done
  # shellcheck disable=SC2016 # the characters themselves
  regex=$(printf '%s\n' "${names[@]}" | sed 's/[].[*^$()+?{|\\]/\\&/g' | paste -sd '|')
  [[ $folder == "$source_dir"/* ]] && folder=${folder#"$source_dir"/}
  echo "run again: (cd $folder && ${no_skips_env}ctest --output-on-failure -R '^($regex)( |\$)')"
}

jobs=(test)
[[ $mode == native ]] || jobs+=("$mode")
run_child "$source_dir/scripts/install-deps.sh" "${jobs[@]}"
options=()
if [[ $mode == memcheck ]]; then
  options=("-DSENSORFIND_TEST_LAUNCHER=$source_dir/tests/memcheck.sh")
elif [[ $mode == sanitize ]]; then
  # A finding ends the process with the report on stderr, which every case
  # checks exactly. The GLib it calls is not instrumented.
  sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  options=("-DCMAKE_CXX_FLAGS=$sanitizers" "-DCMAKE_EXE_LINKER_FLAGS=$sanitizers")
elif [[ -n $mode_arch ]]; then
  run_child "$source_dir/scripts/build.sh" "--$mode"
  if [[ -n $mode_sysroot ]]; then
    check_confined "$mode_build" "$mode_sysroot" "$mode_triplet"
  fi
  options=("-DSENSORFIND_TEST_BINARY=$mode_build/sensorfind" "-DSENSORFIND_TEST_ARM_ABI=$mode_arch"
    "-DSENSORFIND_TEST_PRELOAD=$mode_build/tests/preload/callers-library.so"
    "-DSENSORFIND_TEST_SYSROOT=$mode_sysroot")
fi

BUILD_DIR=$mode_tests run_child "$source_dir/scripts/build.sh" "${options[@]}"
# With --no-skips the drivers fail a run in which a case was skipped. No
# test run is a failure, on every CMake (ctest --test-dir is 3.20's).
no_skips_env=
if [[ $no_skips == true ]]; then
  export SENSORFIND_TEST_NO_SKIPS=1
  no_skips_env="SENSORFIND_TEST_NO_SKIPS=1 "
fi
cd "$mode_tests"
status=0
run_child ctest --no-tests=error --output-on-failure --parallel "$(nproc)" || status=$?
if ((status != 0)); then
  show_failed_cases "$mode_tests"
  fail "the suite failed (status $status)"
fi
# What the drivers said they tested, and why cases were skipped.
log=Testing/Temporary/LastTest.log
tested=$(grep -m 1 -o 'sensorfind-tests: testing .*' "$log") || fail "no case said what it tested"
if [[ $no_skips == true ]]; then
  grep -q '^sensorfind-tests: a skipped case fails the run$' "$log" \
    || fail "the drivers did not hear that no case may skip"
fi
echo "test: ${tested#sensorfind-tests: }"
{ grep -hE '^[a-z-]+-tests: skipped [0-9]+: ' "$log" || true; } | sed -E 's/^[^:]*: skipped [0-9]+: //' \
  | sort | uniq -c | while read -r count reason; do echo "test: $count cases skipped: $reason"; done
