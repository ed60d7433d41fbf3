#!/bin/bash
# The docs' commands as a newcomer runs them on a fresh Debian machine:
# every sh block of each file, as written, section by section in the
# file's order, in one clone of the tree, as root or as an ordinary user
# with sudo; or, for FILE:N, the Nth section with sh blocks alone. Each
# section's blocks run with set -e in one shell. For a throwaway minimal
# root with sudo (see in-testbed.sh).
#   run-docs.sh root | user FILE[:N]...
#   run-docs.sh --count FILE   prints how many sections have sh blocks
# shellcheck source=scripts/lib/docs.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../scripts/lib/docs.sh" || exit 1
cd "$source_dir"

# Writes one script a section that has sh blocks, named for the file and
# the section, into the folder; prints how many.
split_sections() { # markdown-file folder
  doc_blocks "$1" sh | awk -F '\t' -v file="$1" -v folder="$2" '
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
if (($# < 2)) || [[ $1 != root && $1 != user ]]; then
  fail "usage: $0 root | user FILE[:N]..."
fi
who=$1
shift
if [[ $who == root ]]; then
  user=root home=/root
else
  user=newcomer home=/home/newcomer
  useradd --create-home --shell /bin/bash "$user"
  echo "$user ALL=(ALL) NOPASSWD: ALL" >"/etc/sudoers.d/$user"
fi
clone=$home/sensorfind
mkdir "$clone"
tar -C "$source_dir" -c . | tar -C "$clone" -x
chown -R "$user:" "$clone"

for wanted in "$@"; do
  doc=${wanted%:*} first=1
  sections=$(mktemp -d "$home/sections-XXXXXX")
  count=$(split_sections "$doc" "$sections")
  ((count > 0)) || fail "no sh block in $doc"
  if [[ $wanted == *:* ]]; then
    first=${wanted##*:} count=${wanted##*:}
    [[ -f $sections/$first.sh ]] || fail "$doc has no section $first with sh blocks"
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
