#!/bin/bash
# Installs, with apt-get, the Debian packages that the named jobs need and
# that this machine lacks. Jobs: build test memcheck armhf lint bench.
set -euo pipefail

declare -A packages=(
  [build]="g++ cmake make pkg-config libglib2.0-dev libgtest-dev dbus-daemon"
  [test]=""
  [memcheck]="valgrind"
  [armhf]="crossbuild-essential-armhf libglib2.0-dev:armhf qemu-user file"
  [lint]="clang-tidy cppcheck clang-format git"
  [bench]="hyperfine libglib2.0-bin systemd time valgrind"
  [package]="dpkg-dev man-db"
)

wanted=()
for job in build "$@"; do
  [[ -v packages[$job] ]] || { echo "unknown job: $job" >&2; exit 2; }
  read -ra names <<<"${packages[$job]}"
  wanted+=("${names[@]}")
done

missing=()
for name in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}\n' "$name" 2>/dev/null | grep -q '^install ok installed$' \
    || missing+=("$name")
done
((${#missing[@]} == 0)) && exit 0

as_root=()
((EUID == 0)) || as_root=(sudo)
echo "Installing: ${missing[*]}"
if [[ " ${missing[*]}" == *:armhf* ]] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
  "${as_root[@]}" dpkg --add-architecture armhf
fi
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
