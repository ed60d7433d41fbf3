#!/bin/bash
# The tool's main job on a built-in demo: a private bus with a stand-in
# temperature controller that knows the sensors of tests/sensors.txt, and a
# traced lookup.
#   demo.sh [NAME]   looks up exactly NAME (default: battery), also the empty
#                    name and names that begin with a dash
# shellcheck source=scripts/common.sh
source "$(dirname "$0")/common.sh"
if (($# > 1)); then
  echo "usage: $0 [NAME]   (quote a NAME with blanks)" >&2
  exit 2
fi
name=${1-battery}

"$source_dir/scripts/install-deps.sh" test
# Only what the demo runs: the test driver takes far longer to build.
echo "Building sensorfind and the stand-in controller in $build_dir"
cmake -S "$source_dir" -B "$build_dir" -DBUILD_TESTING=ON >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" \
  --target sensorfind stand-in-controller >/dev/null
# shellcheck source=scripts/private-bus.sh
source "$source_dir/scripts/private-bus.sh"

# The sensors the tests know too.
mapfile -t sensors <"$source_dir/tests/sensors.txt"
start_private_bus
start_controller "${sensors[@]/#/--sensor=}"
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
