# The floor of the scripts that run what the docs show, on the core: the
# docs' fenced blocks, read with one grammar. A Markdown file is cut into
# sections, each begun by a heading ("## Title") or a bold lead at a
# line's start ("**Title.** ..."); a block is fenced by a line "```LANG"
# and a line "```".
# shellcheck shell=bash
[[ -n ${docs_floor:-} ]] && return 0
docs_floor=1
# shellcheck source=scripts/lib/core.sh
source "${BASH_SOURCE[0]%/*}/core.sh" || return 1

# The lines of a file's blocks of one language, each as
# "SECTION<TAB>TITLE<TAB>BLOCK<TAB>LINE": the section's number in the file,
# its title, the block's number in its section, and the line.
doc_blocks() { # file language
  awk -v language="$2" '
    inside && $0 == "```" { inside = 0; next }
    inside { print section "\t" title "\t" block "\t" $0; next }
    /^```/ { if ($0 == "```" language) { inside = 1; block++ } else skipping = !skipping; next }
    skipping { next }
    /^#+ / || /^\*\*/ {
      section++; block = 0; title = $0
      sub(/^#+ /, "", title); sub(/^\*\*/, "", title); sub(/\*\*.*$/, "", title)
    }' "$1"
}

# The Nth block of one language in the section of that title, as it stands.
doc_block() { # file language title n
  doc_blocks "$1" "$2" | awk -F '\t' -v title="$3" -v n="$4" '
    $2 == title && $3 == n { sub(/^[^\t]*\t[^\t]*\t[^\t]*\t/, ""); print }'
}
