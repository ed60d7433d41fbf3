# The floor that every script stands on, on the build machine, in a
# testbed and on the device alike: strict mode; source_dir, the tree the
# script belongs to; fail, its one failure message; at_exit and
# make_temp_dir, work done when the script ends that never changes how it
# ends; run_child and run_child_group, which let a signal stop the
# script and what it runs, by one rule (stop_children); waited_cpu, the
# CPU time of what it ran; and run_logged, a step whose output goes to a
# log that a failure shows; apt_waits, apt-get's options to wait for
# dpkg's lock rather than fail while another apt-get holds it.
# shellcheck shell=bash disable=SC2034 # its variables are for the scripts that source it
[[ -n ${core_floor:-} ]] && return 0
core_floor=1
set -euo pipefail

source_dir=$(cd "${BASH_SOURCE[0]%/*}/../.." && pwd)

# As long as a slow upgrade, such as unattended-upgrades', may hold it.
apt_waits=(-o DPkg::Lock::Timeout=1800)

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
run_child() { # program [argument...]
  "$@" <&0 &
  wait_child "$!" "$!"
}
# The same, with the program in a session and process group of its own,
# which a stop ends whole, and whose processes left behind when the
# program has ended are ended too: for a job that starts many tools, such
# as a CI job. (A background child of a shell without job control leads
# no group, so setsid makes the new one without forking.)
run_child_group() { # program [argument...]
  setsid "$@" <&0 &
  local pid=$! status=0
  wait_child "$pid" "-$pid" || status=$?
  kill -TERM -- "-$pid" 2>/dev/null || true
  return "$status"
}
# What a stop signals: a child's pid, or minus it for the group it leads.
child_targets=()
wait_child() { # pid target
  local status=0 others=() target
  child_targets+=("$2")
  wait "$1" || status=$?
  for target in "${child_targets[@]}"; do
    [[ $target == "$2" ]] || others+=("$target")
  done
  child_targets=("${others[@]}")
  return "$status"
}
# The one stop rule. On SIGTERM, SIGINT or SIGHUP the children get
# SIGTERM; what is left of them after stop_deadline seconds gets SIGKILL;
# then the script ends, undoing its steps, with the signal's status,
# 128+N. Further signals are ignored meanwhile: a stop sent to a whole
# process group reaches a child that its parent stops too. A script that
# runs others which follow the same rule waits longer than they do.
stop_deadline=30
stop_children() { # signal
  trap '' TERM INT HUP
  local deadline=$((SECONDS + stop_deadline)) target left
  for target in "${child_targets[@]}"; do
    kill -TERM -- "$target" 2>/dev/null || true
  done
  # Bash reaps a child as it ends, so only a live one answers. A helper
  # such as run_autopkgtest's copier ends once this shell has closed its
  # end of the pipe.
  while :; do
    left=()
    for target in "${child_targets[@]}"; do
      kill -0 -- "$target" 2>/dev/null && left+=("$target")
    done
    ((${#left[@]} > 0 && SECONDS < deadline)) || break
    sleep 0.2
  done
  for target in "${left[@]}"; do
    kill -KILL -- "$target" 2>/dev/null || true
  done
  exit $((128 + $(kill -l "$1")))
}
for signal in TERM INT HUP; do
  # shellcheck disable=SC2064 # the signal's name, now
  trap "stop_children $signal" "$signal"
done
unset signal

# The CPU seconds, user and system, of the children that this shell has
# waited for (which count those that they waited for in turn), into the
# variable named: only this shell, not a subshell of it, knows them.
waited_cpu() { # variable
  local times_file=${TMPDIR:-/tmp}/sensorfind-times-$BASHPID
  times >"$times_file"
  printf -v "$1" %s "$(awk 'NR == 2 { for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] }
    printf "%d", s }' "$times_file")"
  rm -f "$times_file"
}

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
