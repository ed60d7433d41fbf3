#!/bin/bash
# The README's two commands, as a newcomer runs them on a fresh Debian
# machine: each must install what it needs. For a throwaway root with
# nothing but a minimal Debian in it (see in-debian-root.sh --minbase).
# shellcheck source=scripts/common.sh
source "$(dirname "$0")/../common.sh"
cd "$source_dir"
scripts/demo.sh
scripts/test.sh
