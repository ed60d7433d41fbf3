# The build machine's floor, on the core: build_dir, the tree's version,
# this machine's release and archive, the 32-bit Arm ABIs of
# cmake/arm-abis, and the build modes of build.sh and test.sh.
# shellcheck shell=bash disable=SC2034 # its variables are for the scripts that source it
[[ -n ${modes_floor:-} ]] && return 0
modes_floor=1
# shellcheck source=scripts/lib/core.sh
source "${BASH_SOURCE[0]%/*}/core.sh" || return 1

build_dir=$(realpath -m "${BUILD_DIR:-$source_dir/build}")
version=$(sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' "$source_dir/CMakeLists.txt")

# This machine's Debian release and the package archive that apt fetches it
# from, such as "bookworm http://deb.debian.org/debian".
debian_archive() {
  local codename mirror
  # shellcheck source=/dev/null
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  # shellcheck disable=SC2016 # apt's own format fields
  mirror=$(apt-get indextargets --format '$(SITE) $(RELEASE)' \
    | awk -v release="$codename" '$2 == release { print $1; exit }')
  [[ -n $mirror ]] || fail "apt names no archive for $codename"
  echo "$codename $mirror"
}

# The 32-bit Arm ABIs the tool is cross-built for, by Debian architecture:
# triplet, oldest CPU, which the tests emulate, its CPU architecture tag
# and the floating-point calling convention; arm_abis lists them in the
# file's order.
declare -A arm_triplets=() arm_oldest_cpus=() arm_cpu_tags=() arm_float_abis=()
arm_abis=()
while read -r arch triplet cpu tag float; do
  [[ $arch == \#* ]] && continue
  arm_abis+=("$arch")
  arm_triplets[$arch]=$triplet arm_oldest_cpus[$arch]=$cpu
  arm_cpu_tags[$arch]=$tag arm_float_abis[$arch]=$float
done <"$source_dir/cmake/arm-abis"
unset arch triplet cpu tag float

# The build modes of build.sh and test.sh: native (no option); --memcheck,
# the native tool tested under valgrind; --sanitize, the native tool and
# tests built with AddressSanitizer and UndefinedBehaviorSanitizer; --ARCH,
# cross-built for ARCH with Debian's multiarch; --ARCH-sysroot, cross-built
# against a standalone sysroot of ARCH's packages. read_mode OPTION sets,
# for that mode:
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
    mode_tests=$build_dir/$mode
    return 0
  fi
  mode_arch=${mode%-sysroot}
  [[ -v arm_triplets[$mode_arch] ]] || return 1
  mode_triplet=${arm_triplets[$mode_arch]}
  [[ $mode == *-sysroot ]] && mode_sysroot=$build_dir/sysroot-$mode_arch
  mode_build=$build_dir/$mode
  mode_tests=$build_dir/$mode-tests
}
