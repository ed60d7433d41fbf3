#!/bin/bash
# Static analysis and formatting: clang-tidy (with a compile database of
# the build, file by file), cppcheck, clang-format and shellcheck for the
# scripts. Any finding fails.
# shellcheck source=scripts/common.sh
source "$(dirname "$0")/common.sh"
cd "$source_dir"

scripts/install-deps.sh test lint
# Configured, not built: clang-tidy needs each file's own compile command
# and the headers that CMake writes when it configures.
tidy_build=$build_dir/tidy
cmake -S . -B "$tidy_build" -DBUILD_TESTING=ON -DCMAKE_UNITY_BUILD=OFF >/dev/null

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
((${#sources[@]} > 0)) || fail "no sources found"

clang-format --dry-run -Werror "${sources[@]}"
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '\.cpp$')
# clang-tidy's counts of suppressed system-header warnings are noise; its
# own errors, and any finding, are shown with the failure.
tidy_log=
make_temp_dir tidy_log
# shellcheck disable=SC2016 # expanded by the shell that xargs starts
if ! printf '%s\n' "${units[@]}" \
  | xargs -P "$(nproc)" -I {} sh -c 'clang-tidy -p "$3" --quiet "$1" >"$2/$(basename "$1").log" 2>&1' _ {} "$tidy_log" "$tidy_build"; then
  cat "$tidy_log"/*.log >&2
  fail "clang-tidy found problems"
fi
cppcheck --quiet --error-exitcode=1 --inline-suppr --std=c++17 --language=c++ \
  --enable=warning,style,performance,portability \
  --library=googletest --library=gtk \
  --suppressions-list=.cppcheck-suppressions -I src "${sources[@]}"
mapfile -t scripts < <(git ls-files '*.sh' .ci/run debian/tests/installed-tests debian/tests/system-bus \
  tests/device/init tests/device/first-boot tests/device/device-bus-generator)
((${#scripts[@]} > 0)) || fail "no scripts found"
shellcheck -x "${scripts[@]}"
echo "lint: no findings"
