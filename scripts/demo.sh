#!/bin/bash
# The tool's main job on a built-in demo: a private bus with a stand-in
# temperature controller that knows six sensors, and a traced lookup.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$source_dir/build}

"$source_dir/scripts/install-deps.sh"
"$source_dir/scripts/build.sh" >/dev/null
source "$source_dir/scripts/private-bus.sh"

start_private_bus
start_controller --sensor=cpu-thermal --sensor=gpu-thermal \
  --sensor=soc-thermal --sensor=battery --sensor=pmic --sensor=ambient

name=${1:-battery}
echo "\$ sensorfind -d $name"
"$build_dir/sensorfind" -d "$name"
echo "\$ sensorfind fan"
"$build_dir/sensorfind" fan
