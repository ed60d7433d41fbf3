#!/bin/bash
# The tool's main job on a built-in demo: a private bus with a stand-in
# temperature controller that knows the sensors of tests/sensors.txt, and a
# traced lookup.
#   demo.sh [NAME]   looks up exactly NAME (default: battery), also the empty
#                    name and names that begin with a dash
# shellcheck source=scripts/lib/private-bus.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/lib/private-bus.sh" || exit 1
if (($# > 1)); then
  echo "usage: $0 [NAME]   (quote a NAME with blanks)" >&2
  exit 2
fi
name=${1-battery}

run_child "$source_dir/scripts/install-deps.sh" test
echo "Building sensorfind and the stand-in controller in $build_dir"
build_tool_and_stand_in
start_demo_bus
echo "The stand-in controller knows sensors 0 to $((${#sensors[@]} - 1)): ${sensors[*]}"

# "--" ends the options, so that a name that begins with a dash is a name.
lookup=(-d)
[[ $name == -* ]] && lookup+=(--)
lookup+=("$name")
printf '$ sensorfind'
printf ' %q' "${lookup[@]}"
printf '\n'
"$build_dir/sensorfind" "${lookup[@]}"
echo "\$ sensorfind fan"
"$build_dir/sensorfind" fan
