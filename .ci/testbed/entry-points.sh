#!/bin/bash
# Every entry point of the tree, a bash script that sources a floor of
# scripts/lib, misused (two unknown options) in each way that it can be
# started: by its bare name from its folder ("bash NAME"), by a relative
# or an absolute path, through a symlink, from /, and copied away from its
# floors. Each must end non-zero with a message on stderr and write
# nothing at all. For a throwaway root only (see in-testbed.sh): a script
# that runs on without its floor can write anywhere.
# shellcheck source=scripts/lib/modes.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../../scripts/lib/modes.sh" || exit 1
# shellcheck source=scripts/lib/verdicts.sh
source "$source_dir/scripts/lib/verdicts.sh"
(($# == 0)) || fail "usage: $0 (no arguments), in a throwaway root"
cd "$source_dir"
work=
make_temp_dir work

entry_points=()
while IFS= read -r -d '' file; do
  head -n 1 "$file" | grep -qx '#!/bin/bash' || continue
  grep -qE '^source .*/lib/[a-z-]+\.sh"' "$file" && entry_points+=("${file#./}")
done < <(find . -path ./build -prune -o -path ./.git -prune -o -type f -print0 | sort -z)
((${#entry_points[@]} > 10)) || fail "found only ${#entry_points[@]} entry points: ${entry_points[*]}"

misuse=(--no-such-option --no-such-option)
failures=()
for entry in "${entry_points[@]}"; do
  folder=$(dirname "$entry") name=$(basename "$entry")
  ln -sfn "$source_dir/$entry" "$work/link"
  rm -rf "$work/alone"
  mkdir "$work/alone"
  cp "$entry" "$work/alone/"
  for way in bare relative absolute symlink symlink-run from-root alone; do
    case $way in
      bare) command=(env -C "$folder" bash "$name") ;;
      relative) command=(bash "$entry") ;;
      absolute) command=(bash "$source_dir/$entry") ;;
      symlink) command=(bash "$work/link") ;;
      symlink-run) command=("$work/link") ;;
      from-root) command=(env -C / "$source_dir/$entry") ;;
      alone) command=(env -C "$work/alone" bash "$name") ;;
    esac
    touch "$work/marker"
    status=0
    "${command[@]}" "${misuse[@]}" </dev/null >"$work/out" 2>"$work/err" || status=$?
    written=$(written_since "$work/marker") || fail "$entry ($way): cannot tell what it wrote"
    misuse_refused "$status" "$work/err" "$written" 2>"$work/why" \
      || failures+=("$entry ($way): $(<"$work/why")")
    echo "entry-points: $entry ($way): status $status: $(head -n 1 "$work/err")"
  done
done
((${#failures[@]} == 0)) || fail "$(printf '%s\n' "${failures[@]}")"
echo "entry-points: ${#entry_points[@]} entry points, each refused before it wrote anything"
