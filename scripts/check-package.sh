#!/bin/bash
# What Debian's own tools leave unchecked in a binary package: no
# dependency on libstdc++, and for 32-bit Arm the ABI's oldest CPU, its way
# of passing floating-point values and a stripped binary of at most 16 KiB.
#   check-package.sh DEB...
# shellcheck source=scripts/lib/modes.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/lib/modes.sh" || exit 1
# shellcheck source=scripts/lib/verdicts.sh
source "$source_dir/scripts/lib/verdicts.sh"
(($# > 0)) || fail "usage: $0 DEB..."
for deb in "$@"; do
  [[ -f $deb ]] || fail "no package $deb (usage: $0 DEB...)"
done

max_arm_binary=16384

for deb in "$@"; do
  arch=$(dpkg-deb -f "$deb" Architecture)
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ $depends == *libstdc* ]] && fail "$deb depends on libstdc++: $depends"
  unpacked=
  make_temp_dir unpacked
  dpkg-deb -x "$deb" "$unpacked"
  binary=$unpacked/usr/bin/sensorfind
  size=$(stat -c %s "$binary")
  if [[ -v arm_cpu_tags[$arch] ]]; then
    attributes=$(readelf -A "$binary")
    arm_abi_matches "$attributes" "${arm_cpu_tags[$arch]}" "${arm_float_abis[$arch]}" \
      || fail "$deb: not of the $arch ABI: $attributes"
    size_within "$binary" "$max_arm_binary" || fail "$deb: the binary is too large"
  fi
  echo "check-package: $(basename "$deb"): $arch, $size bytes stripped, Depends: $depends"
done
