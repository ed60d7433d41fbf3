#!/bin/bash
# Lint (see lint.sh) with another release's linters, in a throwaway root
# (see in-debian-root.sh), whose copy of the tree has no .git: the files
# lint.sh lists with git are made a repository of their own first.
# shellcheck source=scripts/common.sh
source "$(dirname "$0")/../common.sh"
cd "$source_dir"
apt-get update -qq
apt-get install -y -qq --no-install-recommends git >/dev/null
git init -q
git add -A
exec scripts/lint.sh
