#!/bin/bash
# Lint (see lint.sh) with another release's linters, in a throwaway root
# with git (see in-testbed.sh), whose copy of the tree has no .git: the
# files lint.sh lists with git are made a repository of their own first.
# shellcheck source=scripts/lib/core.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../scripts/lib/core.sh" || exit 1
(($# == 0)) || fail "usage: $0 (no arguments)"
cd "$source_dir"
# autopkgtest's copy of the tree belongs to another user than root.
git config --global --add safe.directory "$source_dir"
git init -q
git add -A
exec "$source_dir/scripts/lint.sh"
