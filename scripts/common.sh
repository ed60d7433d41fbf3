# Sourced by every script: strict mode, the project's folders and version,
# one failure message, and work to do when the script ends (temporary
# folders, helpers to stop) that never changes how the script ends.
# shellcheck shell=bash disable=SC2034 # its variables are for the scripts that source it
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$source_dir/build}
version=$(sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' "$source_dir/CMakeLists.txt")

fail() {
  echo "$(basename "$0" .sh): $*" >&2
  exit 1
}

# The 32-bit Arm ABIs the tool is cross-built for, by Debian architecture.
declare -A arm_triplets=([armhf]=arm-linux-gnueabihf [armel]=arm-linux-gnueabi)
# The oldest CPU of each, which the tests emulate.
declare -A arm_oldest_cpus=([armhf]=cortex-a7 [armel]=arm926)

at_exit_commands=()
# Runs the command (one shell word list, quoted as for eval) when the
# script ends, before those given earlier, as a stack of undo steps.
at_exit() {
  at_exit_commands=("$*" "${at_exit_commands[@]}")
}
run_at_exit() {
  local status=$? command
  set +e
  for command in "${at_exit_commands[@]}"; do
    eval "$command"
  done
  exit "$status"
}
trap run_at_exit EXIT

# Makes a temporary folder, removed when the script ends, and stores its
# path in the variable named.
make_temp_dir() { # variable
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/sensorfind-XXXXXX")
  at_exit "rm -rf --one-file-system $(printf %q "$dir")"
  printf -v "$1" %s "$dir"
}
