#!/bin/bash
# Runs the examples that the docs show with their output, README's and the
# manual page's, on the demo's bus (see demo.sh), and compares what each
# prints with what the docs say it prints. An example is a line
# "$ sensorfind ..." in a text block of README.md or in the manual page's
# EXAMPLES, and its output the lines after it, up to the next "$ " or the
# block's end.
# shellcheck source=scripts/lib/private-bus.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/lib/private-bus.sh" || exit 1
# shellcheck source=scripts/lib/docs.sh
source "$source_dir/scripts/lib/docs.sh"
(($# == 0)) || fail "usage: $0 (no arguments)"
cd "$source_dir"

run_child "$source_dir/scripts/install-deps.sh" test
# A build of its own, which a run of the suite beside it does not relink.
build_dir=$build_dir/examples
build_tool_and_stand_in
start_demo_bus

examples=
make_temp_dir examples
# README's text blocks, and the manual page's EXAMPLES with its escapes
# undone, each as the lines of a session at a shell.
doc_blocks README.md text | awk -F '\t' '$1 "." $3 != block { if (block != "") print "$ end"; block = $1 "." $3 }
  { sub(/^[^\t]*\t[^\t]*\t[^\t]*\t/, ""); print } END { print "$ end" }' >"$examples/README.md"
sed -n '/^\.SH EXAMPLES/,/^\.SH /p' docs/sensorfind.1 \
  | awk '/^\.EX$/ { on = 1; next } /^\.EE$/ { on = 0; print "$ end" } on' \
  | sed 's/\\-/-/g; s/\\e/\\/g' >"$examples/sensorfind.1"

checked=0
for doc in README.md sensorfind.1; do
  command='' expected=''
  while IFS= read -r line; do
    if [[ $line == '$ '* ]]; then
      if [[ $command == 'sensorfind '* ]]; then
        actual=$(PATH=$build_dir:$PATH bash -c "$command" 2>&1) || true
        [[ $actual == "$expected" ]] \
          || fail "$doc: \$ $command printed:"$'\n'"$actual"$'\n'"and not, as shown:"$'\n'"$expected"
        checked=$((checked + 1))
      fi
      command=${line#'$ '} expected=''
    else
      expected+=${expected:+$'\n'}$line
    fi
  done <"$examples/$doc"
done
((checked > 0)) || fail "no example found"
echo "check-examples: $checked examples print what the docs show"
