#!/bin/bash
# Static analysis and formatting: clang-tidy (with the build's compile
# database), cppcheck, clang-format and, for the scripts, shellcheck. Any
# finding fails.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cd "$source_dir"

scripts/install-deps.sh lint
scripts/build.sh >/dev/null

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
((${#sources[@]} > 0)) || { echo "lint: no sources found" >&2; exit 1; }

clang-format --dry-run -Werror "${sources[@]}"
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '\.cpp$')
# Its summary counts on stderr are system-header noise; findings go to stdout.
printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 1 clang-tidy -p build --quiet 2>/dev/null
cppcheck --quiet --error-exitcode=1 --inline-suppr --std=c++17 --language=c++ \
  --enable=warning,style,performance,portability \
  --library=googletest --library=gtk \
  --suppressions-list=.cppcheck-suppressions -I src "${sources[@]}"
mapfile -t scripts < <(git ls-files '*.sh' .ci/run)
((${#scripts[@]} > 0)) || { echo "lint: no scripts found" >&2; exit 1; }
shellcheck -x "${scripts[@]}"
echo "lint: no findings"
