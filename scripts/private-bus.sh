# Sourced by the demo and the benchmark: a private bus, with the stand-in
# temperature controller on it, both gone when the calling script exits.
# Needs build_dir and source_dir.
# shellcheck shell=bash disable=SC2154 # both set by the sourcing script

private_bus_dir=$(mktemp -d)

stop_private_bus() {
  [[ -n ${CONTROLLER_PID:-} ]] && kill "$CONTROLLER_PID" 2>/dev/null
  [[ -s $private_bus_dir/pid ]] && kill "$(<"$private_bus_dir/pid")" 2>/dev/null
  rm -rf "$private_bus_dir"
}
trap stop_private_bus EXIT

# dbus-daemon forks only once it listens, so the address is final here.
start_private_bus() {
  dbus-daemon --fork --config-file="$source_dir/tests/private-bus.conf" \
    --address="unix:path=$private_bus_dir/socket" \
    --print-address=3 --print-pid=4 \
    3>"$private_bus_dir/address" 4>"$private_bus_dir/pid" 2>"$private_bus_dir/log"
  DBUS_SYSTEM_BUS_ADDRESS=$(<"$private_bus_dir/address")
  export DBUS_SYSTEM_BUS_ADDRESS
}

# Starts the stand-in with the given options and waits for it to be ready;
# the calls it receives are appended to $private_bus_dir/calls.
start_controller() {
  coproc CONTROLLER { exec "$build_dir/tests/fake-temperature-controller" "$@"; }
  local line
  if ! read -r -t 30 -u "${CONTROLLER[0]}" line || [[ $line != ready ]]; then
    echo "the stand-in temperature controller did not start" >&2
    return 1
  fi
  exec {calls_fd}<&"${CONTROLLER[0]}"
  cat <&"$calls_fd" >"$private_bus_dir/calls" &
  exec {calls_fd}<&-
}
