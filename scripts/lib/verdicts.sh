# The judgements of CI's checks, apart from the runs they judge: each
# takes what a tool left (a status, a log, files) and passes, or fails
# saying why on stderr. The scripts that run the tools judge by them, and
# .ci/check-verdicts feeds each a known-bad input, so that a judgement
# that can no longer fail fails CI.
# shellcheck shell=bash
[[ -n ${verdicts_floor:-} ]] && return 0
verdicts_floor=1
# shellcheck source=scripts/lib/core.sh
source "${BASH_SOURCE[0]%/*}/core.sh" || return 1

# A tool's status, as it came back or through a variable: only 0 passes,
# and an empty or non-numeric one, as a callee that never set it leaves,
# fails.
status_passed() { # what status
  [[ $2 == 0 ]] && return 0
  echo "$1: status ${2:-unset}" >&2
  return 1
}

# sbuild's log, whose summary line says how lintian judged the packages
# (sbuild's status does not): exactly "Lintian: pass".
lintian_passed() { # sbuild-log
  grep -qx 'Lintian: pass' "$1" && return 0
  echo "lintian: $(grep -m 1 '^Lintian: ' "$1" || echo "no summary in $1")" >&2
  return 1
}

# A file's size in bytes, against a limit in bytes.
size_within() { # file limit
  local size
  size=$(stat -c %s "$1") || return 1
  ((size <= $2)) && return 0
  echo "$1 is $size bytes, over $2" >&2
  return 1
}

# Two files that must be the same, byte for byte.
same_bytes() { # file file
  cmp -s -- "$1" "$2" && return 0
  echo "$1 and $2 differ" >&2
  return 1
}

# piuparts' log of a package upgraded from the previous release: it
# passes without a word where apt knew no earlier version.
piuparts_upgraded() { # log package version previous
  grep -qF "Unpacking $2 ($3) over ($4)" "$1" && return 0
  echo "piuparts did not upgrade $2 from $4 to $3: see $1" >&2
  return 1
}

# A misused script: it ended with a status above 0 and a message on
# stderr, and wrote nothing (the paths it wrote, one a line).
misuse_refused() { # status stderr-file written
  local problems=()
  [[ $1 =~ ^[1-9][0-9]*$ ]] || problems+=("exit status ${1:-unset}")
  [[ -s $2 ]] || problems+=("no message on stderr")
  [[ -z $3 ]] || problems+=("wrote $(tr '\n' ' ' <<<"$3")")
  ((${#problems[@]} == 0)) && return 0
  echo "${problems[*]}" >&2
  return 1
}

# C++ sources formatted as .clang-format says: any change fails.
formatted() { # file...
  clang-format --dry-run -Werror "$@"
}

# Shell scripts that shellcheck finds nothing in.
shell_clean() { # script...
  shellcheck -x "$@"
}

# The shell scripts of a git tree, by what they are: named *.sh or
# started by a shell, so that a new one is never left out; one a line, by
# their paths in the tree.
shell_scripts() { # tree
  local file
  while IFS= read -r file; do
    [[ -f $1/$file ]] || continue
    if [[ $file == *.sh ]] \
      || head -n 1 "$1/$file" | grep -qE '^#! ?(/usr)?/bin/(env )?(bash|dash|sh)( |$)|^#! ?/bin/busybox sh'; then
      echo "$file"
    fi
  done < <(git -C "$1" ls-files)
}

# A package list that a doc shows, against the one install-deps.sh gives,
# in any order.
same_packages() { # shown listed
  [[ $(tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -u) == "$(tr ' ' '\n' <<<"$2" | sed '/^$/d' | sort -u)" ]] \
    && return 0
  echo "shown: $1; install-deps.sh: $2" >&2
  return 1
}

# A machine's console log, in which a line, behind the console's prefix
# (a regex: the kernel's and systemd's, where they print it), is exactly
# the text: another line of the same test's is no pass.
console_said() { # log prefix-regex text
  tr -d '\r' <"$1" | grep -qE "$2$3\$" && return 0
  echo "no line \"$3\" in $1" >&2
  return 1
}

# What was written since a marker was made into the tree and its build
# folder, wherever they are, as in a testbed's temporary folder; a
# testbed's tree has no build folder until something makes it.
written_in_tree() { # marker
  local folder
  for folder in "$source_dir" "${build_dir:-$source_dir/build}"; do
    [[ ! -d $folder ]] || find "$folder" -newer "$1" -print
  done
}

# What was written since a marker was made, a few paths a line: anywhere
# but in the temporary folders and the kernel's files, and in the tree.
written_since() { # marker
  {
    find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
      -o -path /var/tmp \) -prune -o -newer "$1" -print
    written_in_tree "$1"
  } | sort -u | awk 'NR <= 5'
}

# A binary's Arm attributes, as readelf -A prints them, against an ABI's
# CPU tag and its way of passing floating-point values (hard: in VFP
# registers) from cmake/arm-abis.
arm_abi_matches() { # attributes cpu-tag float-abi
  local vfp_args=soft
  grep -qx "  Tag_CPU_arch: $2" <<<"$1" || { echo "not built for $2" >&2; return 1; }
  # readelf shows the tag only for arguments in VFP registers.
  grep -qx '  Tag_ABI_VFP_args: VFP registers' <<<"$1" && vfp_args=hard
  [[ $vfp_args == "$3" ]] && return 0
  echo "$vfp_args-float, not $3-float" >&2
  return 1
}

# piuparts' log, which warns instead of failing where it was told to
# (--warn-on-leftovers-after-purge): a purge that left files fails.
piuparts_left_nothing() { # log
  grep -q 'Package purging left files on system' "$1" || return 0
  echo "the purge left files: see $1" >&2
  return 1
}
