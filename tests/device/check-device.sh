#!/bin/bash
# The device test, run by systemd on the device as it boots (see
# scripts/test-device.sh), from the disk labelled device-test: this tree,
# the package and a stand-in controller built for the device's ABI. It
# installs the package with apt; installs the service as a package would,
# with a policy, a systemd unit and an activation file that leaves the
# start to systemd; and checks the installed tool's lookups as root and as
# an unprivileged user: while nothing provides the name, when the bus has
# systemd start the unit, then found and not found. Then it purges the
# package. Its last line is "check-device: passed" only if all of that held.
# shellcheck source=scripts/common.sh
source "$(dirname "$0")/../../scripts/common.sh"
# shellcheck source=tests/check-lookup.sh
source "$source_dir/tests/check-lookup.sh"
cd "$source_dir"
disk=$(dirname "$source_dir")

# Waits for the boot to end, which must leave no unit failed.
state=$(systemctl is-system-running --wait) || true
[[ $state == running ]] || fail "the system is $state: $(systemctl --failed --plain --no-legend)"
bus=dbus-daemon
[[ " $(</proc/cmdline) " == *" device.bus=dbus-broker "* ]] && bus=dbus-broker
bus_program=$(readlink "/proc/$(systemctl show --property=MainPID --value dbus.service)/exe")
case $bus:${bus_program##*/} in
  dbus-daemon:dbus-daemon | dbus-broker:dbus-broker-launch) ;;
  *) fail "the system bus is $bus_program, not $bus" ;;
esac
echo "check-device: Linux $(uname -r) $(uname -m), CPU part $(awk '/^CPU part/ { print $NF; exit }' /proc/cpuinfo)," \
  "$(dpkg --print-architecture) userland, system bus $bus_program $(dpkg-query -W -f='${Version}' "${bus%-daemon}")"

apt-get install -y -qq --no-install-recommends "$disk/sensorfind.deb" >/dev/null
echo "check-device: installed with apt: sensorfind $(dpkg-query -W -f='${Version} ${Architecture}' sensorfind)"

name=com.vorn.TemperatureController
unit=stand-in-controller.service
unit_file=/etc/systemd/system/$unit
activation_file=/usr/share/dbus-1/system-services/$name.service
cp docs/$name.conf /usr/share/dbus-1/system.d/
systemctl reload dbus.service
mapfile -t sensors <tests/sensors.txt
# The unit stays; the bus knows the name only while the activation file is
# there, and may only ask systemd to start it: its own Exec fails.
printf '%s\n' '[Unit]' 'Description=Stand-in temperature controller' \
  '[Service]' 'Type=dbus' "BusName=$name" \
  "ExecStart=$disk/stand-in-controller ${sensors[*]/#/--sensor=}" >"$unit_file"
systemctl daemon-reload
make_activatable() {
  printf '%s\n' '[D-BUS Service]' "Name=$name" 'Exec=/bin/false' 'User=root' \
    "SystemdService=$unit" >"$activation_file"
  systemctl reload dbus.service
}
remove_service() {
  systemctl stop "$unit"
  rm -f "$activation_file"
  systemctl reload dbus.service
}
check_unit() { # state
  local state
  state=$(systemctl is-active "$unit") || true
  [[ $state == "$1" ]] || fail "$unit is $state, not $1"
}

printf '2\n' >"$lookup_dir/battery"
printf -- '-1\n' >"$lookup_dir/fan"
not_activatable=tests/expected/service-unknown.trace
[[ $bus == dbus-broker ]] && not_activatable=tests/expected/service-unknown-broker.trace
for user in root nobody; do
  check_lookup "not activatable" "$user" "$not_activatable" -d gpu-thermal
  make_activatable
  check_unit inactive
  check_lookup "started on demand" "$user" tests/expected/gpu-thermal.trace -d gpu-thermal
  check_unit active
  check_lookup "found" "$user" "$lookup_dir/battery" battery
  check_lookup "not found" "$user" "$lookup_dir/fan" fan
  remove_service
done
scripts/root/purge-package.sh sensorfind
echo "check-device: passed"
