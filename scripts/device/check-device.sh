#!/bin/bash
# The device test, run by systemd on the device as it boots (see
# test-device.sh), from the disk labelled device-test: this tree and the
# packages built for the device's ABI, the tool and its installed tests.
# It installs the tool and the service's policy with README's device
# commands, as written, and then the installed tests with apt; with
# device.suite=installed on the kernel's command line, it runs the whole
# installed suite with device.md's commands, as root, where no case may
# skip. It installs the installed tests' stand-in controller as a package
# would install the service, with a systemd unit and an activation file
# that leaves the start to systemd, and checks the installed tool's
# lookups on the device's own bus as root and as an unprivileged user:
# while nothing provides the name, when the bus has systemd start the unit,
# then found and not found, and as README's boot script reads them. Then
# it purges both packages. Its last line is "check-device: passed" only if
# all of that held.
# shellcheck source=scripts/lib/docs.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../lib/docs.sh" || exit 1
# shellcheck source=scripts/lib/installed-lookups.sh
source "$source_dir/scripts/lib/installed-lookups.sh"
(($# == 0)) || fail "usage: $0 (no arguments), as the device runs it at boot"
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

arch=$(dpkg --print-architecture)
version=$(dpkg-deb -f "$disk/sensorfind.deb" Version)
# A text block of a doc: the commands as an integrator types them for
# armhf, here for this device's ABI.
doc_commands() { # file title n
  doc_block "$1" text "$2" "$3" | sed "s/armhf/$arch/g"
}
readme_dir=
make_temp_dir readme_dir
cp "$disk/sensorfind.deb" "$readme_dir/sensorfind_${version}_$arch.deb"
cp docs/com.vorn.TemperatureController.conf "$readme_dir/"
install_commands=$(doc_commands README.md "On a device" 1)
[[ $install_commands == *'apt install ./'* ]] || fail "README's device commands: none found"
run_logged "$readme_dir/install.log" "README's device commands" \
  env -C "$readme_dir" bash -euo pipefail -c "$install_commands"
echo "check-device: installed as README says: sensorfind $(dpkg-query -W -f='${Version} ${Architecture}' sensorfind)"

# The whole installed suite, with device.md's commands as written, which
# install it, run it and purge it.
if [[ " $(</proc/cmdline) " == *" device.suite=installed "* ]]; then
  cp "$disk/sensorfind-tests.deb" "$readme_dir/sensorfind-tests_${version}_$arch.deb"
  suite_commands=$(doc_commands docs/device.md "Running the test suite on the device." 1)
  [[ $suite_commands == *run-installed-tests* ]] || fail "device.md's suite commands: none found"
  suite_log=$readme_dir/suite.log
  started=$SECONDS
  # The drivers fail a run in which any case was skipped.
  run_logged "$suite_log" "the installed suite" env -C "$readme_dir" SENSORFIND_TEST_NO_SKIPS=1 \
    bash -euo pipefail -c "$suite_commands"
  echo "check-device: the installed suite, as device.md runs it:" \
    "$(grep -F '[  PASSED  ]' "$suite_log" | awk '{ n += $4 } END { print n }') cases passed in $((SECONDS - started)) s"
fi
# The installed tests' stand-in is the service below. Its dependencies are
# on the device already: it has no network.
run_logged "$readme_dir/install-tests.log" "installing the installed tests" \
  apt-get "${apt_waits[@]}" install -y -qq "$disk/sensorfind-tests.deb"

name=com.vorn.TemperatureController
unit=stand-in-controller.service
unit_file=/etc/systemd/system/$unit
activation_file=/usr/share/dbus-1/system-services/$name.service
mapfile -t sensors <"$installed_tests/sensors.txt"
# The unit stays; the bus knows the name only while the activation file is
# there, and may only ask systemd to start it: its own Exec fails.
printf '%s\n' '[Unit]' 'Description=Stand-in temperature controller' \
  '[Service]' 'Type=dbus' "BusName=$name" \
  "ExecStart=$installed_tests/stand-in-controller ${sensors[*]/#/--sensor=}" >"$unit_file"
systemctl daemon-reload
make_activatable() {
  check_unit inactive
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
started() {
  check_unit active
}

not_activatable=$installed_tests/traces/service-unknown.trace
[[ $bus == dbus-broker ]] && not_activatable=$installed_tests/traces/service-unknown-broker.trace
check_system_bus "$not_activatable"
# README's boot script: the id, or -1 with the reason logged.
# shellcheck disable=SC2016 # expanded by the shell that runs the script
boot_script=$(doc_commands README.md "On a device" 2)$'\n''echo "$id"'
[[ $boot_script == *'sensorfind cpu-thermal'* ]] || fail "README's boot script: none found"
make_activatable
id=$(bash -euo pipefail -c "$boot_script") || fail "README's boot script failed"
[[ $id == 0 ]] || fail "README's boot script read cpu-thermal as $id, not 0"
remove_service
id=$(bash -euo pipefail -c "$boot_script") || fail "README's boot script failed"
[[ $id == -1 ]] || fail "README's boot script read cpu-thermal as $id without the service, not -1"
echo "check-device: README's boot script: 0 with the service, -1 without"
rm "$unit_file"
systemctl daemon-reload
# Purges an installed package with apt-get and checks that nothing of it
# is left: dpkg no longer knows it, and of the files it installed only
# folders that other packages share remain.
purge_package() { # package
  local files path left=()
  files=$(dpkg-query -L "$1")
  apt-get "${apt_waits[@]}" remove --purge -y -qq "$1" >/dev/null
  dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | grep -q . \
    && fail "$1 is still known to dpkg after the purge"
  while read -r path; do
    # The package's own entry for the root folder.
    [[ -e $path && $path != /. ]] || continue
    [[ -d $path ]] && dpkg-query -S "$path" >/dev/null 2>&1 && continue
    left+=("$path")
  done <<<"$files"
  ((${#left[@]} == 0)) || fail "left after the purge of $1: ${left[*]}"
  echo "check-device: $1 purged, nothing left"
}
purge_package sensorfind-tests
purge_package sensorfind
echo "check-device: passed"
