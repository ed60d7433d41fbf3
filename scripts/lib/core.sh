# The floor that every script stands on, on the build machine, in a
# testbed and on the device alike: strict mode; source_dir, the tree the
# script belongs to; fail, its one failure message; at_exit and
# make_temp_dir, work done when the script ends that never changes how it
# ends; run_child, which lets a signal stop the script and what it runs;
# and run_logged, a step whose output goes to a log that a failure shows.
# shellcheck shell=bash disable=SC2034 # its variables are for the scripts that source it
[[ -n ${core_floor:-} ]] && return 0
core_floor=1
set -euo pipefail

source_dir=$(cd "${BASH_SOURCE[0]%/*}/../.." && pwd)

fail() {
  echo "$(basename "$0" .sh): $*" >&2
  exit 1
}

at_exit_commands=()
# Runs the command (one shell word list, quoted as for eval) when the
# script ends, before those given earlier, as a stack of undo steps.
at_exit() {
  at_exit_commands=("$*" "${at_exit_commands[@]}")
}
run_at_exit() {
  local status=$? command
  set +e
  for command in "${at_exit_commands[@]}"; do
    eval "$command"
  done
  exit "$status"
}
trap run_at_exit EXIT

# Makes a temporary folder, removed when the script ends, and stores its
# path in the variable named.
make_temp_dir() { # variable
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/sensorfind-XXXXXX")
  at_exit "rm -rf --one-file-system $(printf %q "$dir")"
  printf -v "$1" %s "$dir"
}

# Runs a program, not a function, as a child that a signal to this script
# stops too: bash runs a trap only once the command in the foreground has
# ended, but at once while it waits for one in the background. The child
# keeps this script's stdin.
child_pids=()
run_child() { # program [argument...]
  "$@" <&0 &
  local pid=$! status=0
  child_pids+=("$pid")
  wait "$pid" || status=$?
  local others=() child
  for child in "${child_pids[@]}"; do
    [[ $child == "$pid" ]] || others+=("$child")
  done
  child_pids=("${others[@]}")
  return "$status"
}
# On SIGTERM, SIGINT or SIGHUP: the children get SIGTERM, and the script
# ends when they have, undoing its steps, with the signal's status.
stop_children() { # signal
  trap - "$1"
  local pid
  for pid in "${child_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  # Only for them: a helper such as run_autopkgtest's copier ends once
  # this shell has closed its end of the pipe.
  for pid in "${child_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  exit $((128 + $(kill -l "$1")))
}
for signal in TERM INT HUP; do
  # shellcheck disable=SC2064 # the signal's name, now
  trap "stop_children $signal" "$signal"
done
unset signal

# The last lines of a log, on stderr, as a failure shows them.
show_log_end() { # log
  echo "=== the end of $1:" >&2
  tail -n 80 "$1" >&2
}
# Runs a program with its output in a log; if it fails, shows the log's
# end and fails, saying what failed.
run_logged() { # log what program [argument...]
  local status=0
  run_child "${@:3}" >"$1" 2>&1 || status=$?
  ((status == 0)) && return 0
  show_log_end "$1"
  fail "$2 failed (status $status)"
}
