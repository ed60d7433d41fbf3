# Sourced, after common.sh, by the demo and the benchmark: a private bus,
# with the stand-in temperature controller on it, both gone when the
# calling script ends.
# shellcheck shell=bash disable=SC2154 # source_dir and build_dir: common.sh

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
