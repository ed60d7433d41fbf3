# Sourced by every script: strict mode, the project's folders and version,
# one failure message, and work to do when the script ends (temporary
# folders, helpers to stop) that never changes how the script ends; the
# table of the Arm ABIs (read from arm-abis) and the build modes of
# build.sh and test.sh; and debian_root, which makes a Debian release's
# root tarball for sbuild, autopkgtest and piuparts.
# shellcheck shell=bash disable=SC2034 # its variables are for the scripts that source it
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$source_dir/build}
version=$(sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' "$source_dir/CMakeLists.txt")

fail() {
  echo "$(basename "$0" .sh): $*" >&2
  exit 1
}

# The 32-bit Arm ABIs the tool is cross-built for, by Debian architecture
# (see arm-abis): triplet, oldest CPU, which the tests emulate, its CPU
# architecture tag and the floating-point calling convention; arm_abis
# lists them in the file's order.
declare -A arm_triplets=() arm_oldest_cpus=() arm_cpu_tags=() arm_float_abis=()
arm_abis=()
while read -r arch triplet cpu tag float; do
  [[ $arch == \#* ]] && continue
  arm_abis+=("$arch")
  arm_triplets[$arch]=$triplet arm_oldest_cpus[$arch]=$cpu
  arm_cpu_tags[$arch]=$tag arm_float_abis[$arch]=$float
done <"$source_dir/scripts/arm-abis"
unset arch triplet cpu tag float

# The build modes of build.sh and test.sh: native (no option); --memcheck,
# the native tool tested under valgrind; --sanitize, the native tool and
# tests built with AddressSanitizer and UndefinedBehaviorSanitizer; --ARCH,
# cross-built for ARCH with Debian's multiarch; --ARCH-sysroot, cross-built
# against a standalone sysroot of ARCH's packages. read_mode OPTION sets, for that mode:
#   mode         its name, "native" for none
#   mode_arch    the Arm architecture it cross-builds for, or ""
#   mode_triplet that architecture's GNU triplet, or ""
#   mode_sysroot the standalone sysroot it builds against, or ""
#   mode_build   the folder the tool is built in
#   mode_tests   the folder the tests are built in (the same unless cross)
# and returns 1 for an option that names no mode.
read_mode() { # [--MODE]
  mode=native mode_arch='' mode_triplet='' mode_sysroot=''
  mode_build=$build_dir mode_tests=$build_dir
  [[ -z ${1:-} ]] && return 0
  [[ $1 == --* ]] || return 1
  mode=${1#--}
  if [[ $mode == memcheck || $mode == sanitize ]]; then
    mode_tests=$source_dir/build/$mode
    return 0
  fi
  mode_arch=${mode%-sysroot}
  [[ -v arm_triplets[$mode_arch] ]] || return 1
  mode_triplet=${arm_triplets[$mode_arch]}
  [[ $mode == *-sysroot ]] && mode_sysroot=$source_dir/build/sysroot-$mode_arch
  mode_build=$source_dir/build/$mode
  mode_tests=$source_dir/build/$mode-tests
}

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

# A Debian release's root file system as a tarball, made once with
# mmdebstrap from the package archive that apt uses here (its main part
# alone) and kept in build/roots for sbuild, autopkgtest and piuparts to
# unpack fresh for each run; prints its path. Runs side by side wait for
# the one that makes it. buildd: Debian's build tools; minbase: only what
# any Debian system has, gzipped as piuparts wants it.
debian_root() { # suite buildd|minbase
  local root=$build_dir/roots/$1-$2 extension=.tar include=() mirror
  [[ $2 == minbase ]] && extension=.tar.gz
  # sbuild's cross builds use apt-utils' solver, which Debian 13's buildd
  # lacks.
  [[ $2 == buildd ]] && include=(--include=apt-utils)
  read -r _ mirror < <("$source_dir/scripts/debian-archive.sh")
  mkdir -p "$build_dir/roots"
  (
    flock 9
    [[ -f $root$extension ]] && exit 0
    # Testing's Release file may be past its Valid-Until date; the root is
    # thrown away, so dpkg need not sync each file it writes. mmdebstrap
    # compresses as the name's extension says.
    mmdebstrap --quiet --variant="$2" --format=tar "${include[@]}" \
      --aptopt='Acquire::Check-Valid-Until "false"' \
      --aptopt='Acquire::Languages "none"' --dpkgopt=force-unsafe-io \
      "$1" "$root.new$extension" "$mirror" >&2 || exit 1
    # sbuild pipes the tarball into a tar that stops reading at the
    # end-of-archive blocks: padding after them can meet a closed pipe and
    # abort the build with SIGPIPE, so the tarball ends there.
    if [[ $extension == .tar ]]; then
      local end
      end=$(tar -tR -f "$root.new.tar" | awk '$3 == "**" && $4 == "Block" && !end { end = $2 + 0 }
        END { print end }') && ((end > 0)) || exit 1
      truncate -s $(((end + 2) * 512)) "$root.new.tar" || exit 1
    fi
    mv "$root.new$extension" "$root$extension"
  ) 9>"$root.lock" || fail "no root of $1 ($2)"
  echo "$root$extension"
}
