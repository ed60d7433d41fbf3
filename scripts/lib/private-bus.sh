# The floor of the demo, the examples check and the benchmark, on the
# build machine's: a private bus, with the stand-in temperature controller
# on it, built in build_dir, both gone when the calling script ends.
# shellcheck shell=bash
[[ -n ${private_bus_floor:-} ]] && return 0
private_bus_floor=1
# shellcheck source=scripts/lib/modes.sh
source "${BASH_SOURCE[0]%/*}/modes.sh" || return 1

private_bus_dir=
make_temp_dir private_bus_dir

# dbus-daemon forks only once it listens, so the address is final here.
start_private_bus() {
  dbus-daemon --fork --config-file="$source_dir/tests/buses/private.conf" \
    --address="unix:path=$private_bus_dir/socket" \
    --print-address=3 --print-pid=4 \
    3>"$private_bus_dir/address" 4>"$private_bus_dir/pid" 2>"$private_bus_dir/log"
  at_exit "kill $(<"$private_bus_dir/pid") 2>/dev/null"
  DBUS_SYSTEM_BUS_ADDRESS=$(<"$private_bus_dir/address")
  export DBUS_SYSTEM_BUS_ADDRESS
}

# Starts the stand-in with the given options and waits for it to be ready;
# the calls it receives are appended to $private_bus_dir/calls.
start_controller() {
  coproc CONTROLLER { exec "$build_dir/tests/stand-in-controller" "$@"; }
  at_exit "kill $CONTROLLER_PID 2>/dev/null"
  local line
  if ! read -r -t 30 -u "${CONTROLLER[0]}" line || [[ $line != ready ]]; then
    echo "the stand-in temperature controller did not start" >&2
    return 1
  fi
  exec {calls_fd}<&"${CONTROLLER[0]}"
  cat <&"$calls_fd" >"$private_bus_dir/calls" &
  exec {calls_fd}<&-
}

# Builds what the demo runs, the tool and the stand-in, in $build_dir: the
# test driver takes far longer to build.
build_tool_and_stand_in() {
  run_child cmake -S "$source_dir" -B "$build_dir" -DBUILD_TESTING=ON >/dev/null
  run_child cmake --build "$build_dir" --parallel "$(nproc)" \
    --target sensorfind stand-in-controller >/dev/null
}

# The demo's bus: the stand-in knows the sensors the tests know too, which
# it leaves in the array sensors.
start_demo_bus() {
  mapfile -t sensors <"$source_dir/tests/sensors.txt"
  start_private_bus
  start_controller "${sensors[@]/#/--sensor=}"
}
