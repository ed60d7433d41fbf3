# The floor of the tests of the installed packages, in a testbed
# (debian/tests/system-bus) and on the device (device/check-device.sh), on
# the core: one lookup by the installed tool, checked as scripts see it,
# the lookups on the system's own bus that both run, and the installed
# tests' folder, whose stand-in, data and copy of the service's policy
# both use.
# shellcheck shell=bash disable=SC2034 # installed_tests: for the callers
[[ -n ${installed_lookups_floor:-} ]] && return 0
installed_lookups_floor=1
# shellcheck source=scripts/lib/core.sh
source "${BASH_SOURCE[0]%/*}/core.sh" || return 1

installed_tests=/usr/libexec/installed-tests/sensorfind

lookup_dir=
make_temp_dir lookup_dir
# Runs /usr/bin/sensorfind as the user and checks its stdout exactly
# against a file, its silent stderr and its status 0.
check_lookup() { # what user expected-stdout-file argument...
  local as_user=() status=0
  [[ $2 == root ]] || as_user=(setpriv --reuid="$2" --regid=nogroup --clear-groups)
  timeout 60 "${as_user[@]}" /usr/bin/sensorfind "${@:4}" \
    >"$lookup_dir/out" 2>"$lookup_dir/err" || status=$?
  ((status == 0)) || fail "$1 as $2: status $status"
  [[ ! -s $lookup_dir/err ]] || fail "$1 as $2: stderr: $(<"$lookup_dir/err")"
  cmp -s "$3" "$lookup_dir/out" || fail "$1 as $2: stdout: $(<"$lookup_dir/out")"
  echo "$(basename "$0" .sh): $1 as $2: ok"
}

printf '2\n' >"$lookup_dir/battery"
printf -- '-1\n' >"$lookup_dir/fan"
# The lookups on the system's own bus, as root and as nobody: while nothing
# provides the service's name, when the bus starts the stand-in on demand,
# then a name that it knows and one that it lacks. The caller defines
# make_activatable, which lets the bus start the stand-in, remove_service,
# which stops it and takes that away, and started, which checks after the
# first lookup that the stand-in runs.
check_system_bus() { # trace-while-not-activatable
  local user
  for user in root nobody; do
    check_lookup "not activatable" "$user" "$1" -d gpu-thermal
    make_activatable
    check_lookup "started on demand" "$user" "$installed_tests/traces/gpu-thermal.trace" -d gpu-thermal
    started
    check_lookup "found" "$user" "$lookup_dir/battery" battery
    check_lookup "not found" "$user" "$lookup_dir/fan" fan
    remove_service
  done
}
