#!/bin/bash
# On a machine with only what the README's by-hand build installs, checks
# that cpack -G DEB names what packaging lacks: first dpkg-architecture
# (dpkg-dev), then, once dpkg-dev is installed, file. Run in a Debian root
# before the packaging tools are installed (see test-in-debian.sh).
# shellcheck source=scripts/common.sh
source "$(dirname "$0")/common.sh"
cd "$source_dir"
for tool in dpkg-architecture file; do
  command -v "$tool" >/dev/null && fail "$tool is installed already: run this where it is not"
done

BUILD_DIR=build/by-hand scripts/build.sh -DBUILD_TESTING=OFF >/dev/null
expect_missing() { # text-of-the-message
  local message
  if message=$(cd build/by-hand && cpack -G DEB 2>&1); then
    fail "cpack made a package without the tools it needs"
  fi
  grep -qF "$1" <<<"$message" || fail "cpack failed without saying what is missing: $message"
  echo "check-packaging-needs: cpack says: $1"
}
expect_missing "needs dpkg-architecture, from the package dpkg-dev"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends dpkg-dev >/dev/null
expect_missing "and file is missing"
