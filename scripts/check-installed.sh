#!/bin/bash
# Installs a package as users do and checks the installed tool against the
# distribution's own system bus, with no DBUS_* variable set: a lookup when
# the service is stopped, when the bus starts it on demand, when it runs,
# and of a name it lacks, as root and as an unprivileged user; then purges
# the package and checks that nothing of it is left. Only for a throwaway
# Debian root (see test-in-debian.sh): it installs packages, puts the
# service's policy and activation file in place and starts a system bus.
#   check-installed.sh DEB   needs the stand-in service built here
#                            (scripts/build.sh); a package for an Arm ABI
#                            runs under qemu-arm
# shellcheck source=scripts/common.sh
source "$(dirname "$0")/common.sh"
deb=$(realpath "${1:?usage: $0 DEB}")

ischroot || fail "only for a throwaway root: it installs packages and starts a system bus"
[[ -e /run/dbus/system_bus_socket ]] && fail "a system bus runs here already"
unset "${!DBUS_@}"
stand_in=$build_dir/tests/stand-in-controller
[[ -x $stand_in ]] || fail "no stand-in service at $stand_in: run scripts/build.sh"

arch=$(dpkg-deb -f "$deb" Architecture)
runner=() extra_packages=()
if [[ $arch != "$(dpkg --print-architecture)" ]]; then
  [[ -v arm_oldest_cpus[$arch] ]] || fail "cannot run $arch here"
  dpkg --add-architecture "$arch"
  runner=(qemu-arm -cpu "${arm_oldest_cpus[$arch]}")
  extra_packages=(qemu-user)
fi
echo "check-installed: $(basename "$deb")${runner[*]:+ under ${runner[*]}}"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "$deb" dbus "${extra_packages[@]}" >/dev/null

mkdir -p /usr/share/dbus-1/system.d /usr/share/dbus-1/system-services /run/dbus
cp "$source_dir/docs/com.vorn.TemperatureController.conf" /usr/share/dbus-1/system.d/
service_file=/usr/share/dbus-1/system-services/com.vorn.TemperatureController.service

work=
make_temp_dir work
dbus-daemon --system --fork --print-pid=3 3>"$work/bus.pid"
at_exit "kill \$(<$work/bus.pid); rm -f /run/dbus/system_bus_socket /run/dbus/pid"

bus() { # method [argument...]: the bus's literal reply
  dbus-send --system --print-reply=literal --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus "org.freedesktop.DBus.$1" "${@:2}"
}
service_running() {
  [[ $(bus NameHasOwner string:com.vorn.TemperatureController) == *true ]]
}
# Waits, with a deadline, until the service has started or stopped.
wait_for_service() { # started | stopped
  local deadline=$((SECONDS + 30)) running=false
  [[ $1 == started ]] && running=true
  until [[ $(service_running && echo true || echo false) == "$running" ]]; do
    ((SECONDS < deadline)) || fail "the service has not $1 in time"
    sleep 0.1
  done
}
make_activatable() {
  printf '%s\n' '[D-BUS Service]' 'Name=com.vorn.TemperatureController' \
    "Exec=$stand_in --sensor=cpu-thermal --sensor=gpu-thermal --sensor=battery" \
    'User=root' >"$service_file"
  bus ReloadConfig >/dev/null
}
stop_service() {
  rm -f "$service_file"
  bus ReloadConfig >/dev/null
  if service_running; then
    local pid
    pid=$(bus GetConnectionUnixProcessID string:com.vorn.TemperatureController)
    kill "${pid##* }"
    wait_for_service stopped
  fi
}

# Runs the installed tool and checks its stdout exactly, its silent stderr
# and its status 0.
check_lookup() { # what user expected-stdout argument...
  local as_user=() status=0
  [[ $2 == root ]] || as_user=(setpriv --reuid="$2" --regid=nogroup --clear-groups)
  timeout 60 "${as_user[@]}" "${runner[@]}" /usr/bin/sensorfind "${@:4}" \
    >"$work/out" 2>"$work/err" || status=$?
  ((status == 0)) || fail "$1 as $2: status $status"
  [[ ! -s $work/err ]] || fail "$1 as $2: stderr: $(<"$work/err")"
  printf %s "$3" | cmp -s - "$work/out" || fail "$1 as $2: stdout: $(<"$work/out")"
  echo "check-installed: $1 as $2: ok"
}

for user in root nobody; do
  check_lookup "service stopped" "$user" $'Converting gpu-thermal to id
Trying sensor_id 0
Failed to get temperature name for id 0 (GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name com.vorn.TemperatureController was not provided by any .service files)
-1
' -d gpu-thermal
  make_activatable
  check_lookup "started on demand" "$user" $'Converting gpu-thermal to id
Trying sensor_id 0
sensor_id 0 = cpu-thermal
Trying sensor_id 1
sensor_id 1 = gpu-thermal
Found matching sensor_id 1
1
' -d gpu-thermal
  wait_for_service started
  check_lookup "found" "$user" $'2\n' battery
  check_lookup "not found" "$user" $'-1\n' fan
  stop_service
done

files=$(dpkg-query -L sensorfind)
DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq sensorfind >/dev/null
dpkg-query -W -f='${db:Status-Abbrev}' sensorfind 2>/dev/null | grep -q . \
  && fail "sensorfind is still known to dpkg after the purge"
left=()
while read -r path; do
  [[ -e $path ]] || continue
  # Folders that other packages share stay.
  [[ -d $path ]] && dpkg-query -S "$path" >/dev/null 2>&1 && continue
  left+=("$path")
done <<<"$files"
((${#left[@]} == 0)) || fail "left after the purge: ${left[*]}"
echo "check-installed: purged, nothing left"
