#!/bin/bash
# Lint (see lint.sh) with another release's linters, in a throwaway root
# with git (see in-testbed.sh), whose copy of the tree has no .git: the
# files lint.sh lists with git are made a repository of their own first.
# shellcheck source=scripts/common.sh
source "$(dirname "$0")/../../scripts/common.sh"
cd "$source_dir"
# autopkgtest's copy of the tree belongs to another user than root.
git config --global --add safe.directory "$source_dir"
git init -q
git add -A
exec scripts/lint.sh
