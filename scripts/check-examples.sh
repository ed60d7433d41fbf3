#!/bin/bash
# Runs the examples that the docs show with their output, README's and the
# manual page's, on the demo's bus (see demo.sh), and compares what each
# prints with what the docs say it prints. An example is a line
# "$ sensorfind ..." in a text block of README.md or in the manual page's
# EXAMPLES, and its output the lines after it, up to the next "$ " or the
# block's end. The comparison is first fed made-up docs whose examples
# are wrong, which it must fail.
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
# undone, each as the lines of a session at a shell, each block ended by
# "$ end".
readme_sessions() { # readme
  doc_blocks "$1" text | awk -F '\t' '$1 "." $3 != block { if (block != "") print "$ end"; block = $1 "." $3 }
    { sub(/^[^\t]*\t[^\t]*\t[^\t]*\t/, ""); print } END { print "$ end" }'
}
man_sessions() { # man-page
  sed -n '/^\.SH EXAMPLES/,/^\.SH /p' "$1" \
    | awk '/^\.EX$/ { on = 1; next } /^\.EE$/ { on = 0; print "$ end" } on' \
    | sed 's/\\-/-/g; s/\\e/\\/g'
}
# Runs each "$ sensorfind ..." of a doc's sessions and compares what it
# prints with the lines after it, as shown; says each that differs, and
# fails if one did or none was found.
examples_match() { # doc sessions-file
  local command='' expected='' line actual checked=0 wrong=0
  while IFS= read -r line; do
    if [[ $line == '$ '* ]]; then
      if [[ $command == 'sensorfind '* ]]; then
        actual=$(PATH=$build_dir:$PATH bash -c "$command" 2>&1) || true
        if [[ $actual != "$expected" ]]; then
          echo "$1: \$ $command printed:"$'\n'"$actual"$'\n'"and not, as shown:"$'\n'"$expected" >&2
          wrong=$((wrong + 1))
        fi
        checked=$((checked + 1))
      fi
      command=${line#'$ '} expected=''
    else
      expected+=${expected:+$'\n'}$line
    fi
  done <"$2"
  ((checked > 0)) || { echo "$1: no example found" >&2; return 1; }
  ((wrong == 0)) || return 1
  echo "check-examples: $1: $checked examples print what it shows"
}

# The judgement first, on made-up docs whose last example, one that names
# a sensor first, prints other than shown, after one that is right: each
# must fail.
wrong=$examples/wrong
mkdir -p "$wrong"
cat >"$wrong/README.md" <<'DOC'
```text
$ sensorfind --debug-all=no fan
Option --debug-all takes no value
Try -? or --help for more information.
$ sensorfind fan
7
```
DOC
cat >"$wrong/sensorfind.1" <<'DOC'
.SH EXAMPLES
.EX
$ sensorfind \-\-debug\-all=no fan
Option \-\-debug\-all takes no value
Try \-? or \-\-help for more information.
$ sensorfind fan
7
.EE
.SH SEE ALSO
DOC
readme_sessions "$wrong/README.md" >"$wrong/README.sessions"
man_sessions "$wrong/sensorfind.1" >"$wrong/man.sessions"
for sessions in README man; do
  ! examples_match "made-up $sessions" "$wrong/$sessions.sessions" 2>/dev/null \
    || fail "a made-up $sessions with a wrong example passed: the comparison cannot fail"
done

readme_sessions README.md >"$examples/README.md"
man_sessions docs/sensorfind.1 >"$examples/sensorfind.1"
for doc in README.md sensorfind.1; do
  examples_match "$doc" "$examples/$doc" || fail "$doc shows what the tool does not print"
done
