#!/bin/bash
# Static analysis and formatting: clang-tidy (with a compile database of
# the build, file by file), cppcheck, clang-format and shellcheck for the
# scripts; the package lists that the docs show against install-deps.sh's;
# and CI's judgements against known-bad inputs (.ci/check-verdicts). Any
# finding fails.
# shellcheck source=scripts/lib/modes.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/lib/modes.sh" || exit 1
# shellcheck source=scripts/lib/verdicts.sh
source "$source_dir/scripts/lib/verdicts.sh"
(($# == 0)) || fail "usage: $0 (no arguments)"
cd "$source_dir"

run_child "$source_dir/scripts/install-deps.sh" test lint
# Configured, not built: clang-tidy needs each file's own compile command
# and the headers that CMake writes when it configures.
tidy_build=$build_dir/tidy
cmake -S . -B "$tidy_build" -DBUILD_TESTING=ON -DCMAKE_UNITY_BUILD=OFF >/dev/null

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
((${#sources[@]} > 0)) || fail "no sources found"

formatted "${sources[@]}"
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '\.cpp$')
# clang-tidy's counts of suppressed system-header warnings are noise; its
# own errors, and any finding, are shown with the failure.
tidy_log=
make_temp_dir tidy_log
printf '%s\n' "${units[@]}" >"$tidy_log/units"
# shellcheck disable=SC2016 # expanded by the shell that xargs starts
if ! run_child xargs -P "$(nproc)" -I {} sh -c 'clang-tidy -p "$3" --quiet "$1" >"$2/$(basename "$1").log" 2>&1' \
  _ {} "$tidy_log" "$tidy_build" <"$tidy_log/units"; then
  cat "$tidy_log"/*.log >&2
  fail "clang-tidy found problems"
fi
run_child cppcheck --quiet --error-exitcode=1 --inline-suppr --std=c++17 --language=c++ \
  --enable=warning,style,performance,portability \
  --library=googletest --library=gtk \
  --suppressions-list=.cppcheck-suppressions -I src "${sources[@]}"
mapfile -t scripts < <(shell_scripts "$source_dir")
((${#scripts[@]} > 0)) || fail "no scripts found"
shell_clean "${scripts[@]}"

# A package list that the docs show by hand, after the line "# the packages
# of ./scripts/install-deps.sh JOB...", is exactly what those jobs install.
checked=0
for doc in README.md CONTRIBUTING.md docs/*.md; do
  while IFS=$'\t' read -r doc_jobs shown; do
    read -ra doc_jobs <<<"$doc_jobs"
    listed=$("$source_dir/scripts/install-deps.sh" --list "${doc_jobs[@]}" | tr '\n' ' ')
    same_packages "$shown" "$listed" || fail "$doc's list for install-deps.sh ${doc_jobs[*]} differs"
    checked=$((checked + 1))
  done < <(awk '/^# the packages of \.\/scripts\/install-deps\.sh / { jobs = $0; sub(/^.*install-deps\.sh /, "", jobs); next }
    jobs != "" { line = $0; sub(/^.*apt-get install -y /, "", line); print jobs "\t" line; jobs = "" }' "$doc")
done
((checked > 0)) || fail "no package list of install-deps.sh found in the docs"

# CI's judgements, each fed a known-bad input.
run_child "$source_dir/.ci/check-verdicts"
echo "lint: no findings"
