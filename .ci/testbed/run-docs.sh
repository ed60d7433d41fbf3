#!/bin/bash
# The docs' commands as a newcomer runs them on a fresh Debian machine:
# every sh block of each file, as written, section by section in the
# file's order, in one clone of the tree, as root or as an ordinary user
# with sudo; or, for FILE:N, the Nth section with sh blocks alone. Each
# section's blocks run with set -e in one shell. For a throwaway minimal
# root with sudo (see in-testbed.sh). With --host, the blocks fenced as
# "sh host" instead: those that need a machine, where user namespaces can
# be made, which a testbed cannot; for a throwaway host (scripts/host/).
#   run-docs.sh root | user [--host] FILE[:N]...
#   run-docs.sh --count FILE   prints how many sections have sh blocks
# shellcheck source=scripts/lib/docs.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../scripts/lib/docs.sh" || exit 1
cd "$source_dir"

# Writes one script a section that has sh blocks, named for the file and
# the section, into the folder; prints how many.
split_sections() { # markdown-file folder [language]
  doc_blocks "$1" "${3:-sh}" | awk -F '\t' -v file="$1" -v folder="$2" '
    $1 != last { count++; last = $1; script = folder "/" count ".sh"; print "# " file ": " $2 >script }
    { sub(/^[^\t]*\t[^\t]*\t[^\t]*\t/, ""); print >script }
    END { print count + 0 }'
}

if [[ ${1:-} == --count ]]; then
  (($# == 2)) || fail "usage: $0 --count FILE"
  sections=
  make_temp_dir sections
  split_sections "$2" "$sections"
  exit 0
fi
usage="usage: $0 root | user [--host] FILE[:N]..."
if (($# < 2)) || [[ $1 != root && $1 != user ]]; then
  fail "$usage"
fi
who=$1 language=sh
shift
if [[ $1 == --host ]]; then
  language="sh host"
  shift
fi
(($# >= 1)) || fail "$usage"
if [[ $who == root ]]; then
  user=root home=/root
else
  user=newcomer home=/home/newcomer
  useradd --create-home --shell /bin/bash "$user"
  echo "$user ALL=(ALL) NOPASSWD: ALL" >"/etc/sudoers.d/$user"
fi
clone=$home/sensorfind
mkdir "$clone"
# As a fresh clone has it: no build folder.
tar -C "$source_dir" --exclude=./build -c . | tar -C "$clone" -x
chown -R "$user:" "$clone"

for wanted in "$@"; do
  doc=${wanted%:*} first=1
  sections=$(mktemp -d "$home/sections-XXXXXX")
  count=$(split_sections "$doc" "$sections" "$language")
  ((count > 0)) || fail "no $language block in $doc"
  if [[ $wanted == *:* ]]; then
    first=${wanted##*:} count=${wanted##*:}
    [[ -f $sections/$first.sh ]] || fail "$doc has no section $first with $language blocks"
  fi
  chmod -R a+rX "$sections"
  for ((n = first; n <= count; n++)); do
    name=$(head -n 1 "$sections/$n.sh")
    name=${name#'# '}
    echo "=== docs: $name, as $user:"
    cat "$sections/$n.sh"
    started=$SECONDS
    # shellcheck disable=SC2016 # expanded by the shell that sudo starts
    run_child sudo -u "$user" -H --preserve-env=DEBIAN_FRONTEND \
      bash -c 'cd "$1" && exec bash -euo pipefail "$2"' _ "$clone" "$sections/$n.sh" \
      || fail "$name, as $user: failed"
    echo "=== docs: $name, as $user: ok in $((SECONDS - started)) s"
  done
done
