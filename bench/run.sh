#!/bin/bash
# Times sensorfind against what users would do instead and against two
# floors (see floor_client.cpp): GLib's D-Bus client on its bare connection,
# and the same through the proxy that sensorfind must make, on a private bus
# with a stand-in controller that knows 150 sensors. Prints a Markdown
# report with the ratios.
#   bench/run.sh           full run (about two minutes)
#   bench/run.sh --quick   few runs, to show the benchmark still works
# shellcheck source=scripts/lib/private-bus.sh
source "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/../scripts/lib/private-bus.sh" || exit 1
# A tree of its own, so that the floor client stays out of the shared one.
build_dir=$build_dir/bench
runs=30 loop_runs=10 warmup=5
if [[ ${1:-} == --quick ]]; then
  runs=3 loop_runs=2 warmup=1
  shift
fi
(($# == 0)) || fail "usage: $0 [--quick]"

run_child "$source_dir/scripts/install-deps.sh" test bench
BUILD_DIR=$build_dir run_child "$source_dir/scripts/build.sh" -DSENSORFIND_BUILD_BENCHMARK=ON >/dev/null
start_private_bus
start_controller --count=150

sensorfind=$build_dir/sensorfind
floor=$build_dir/bench/floor-client
proxy_floor="$floor --proxy"
gdbus_loop=$source_dir/bench/gdbus-loop.sh
busctl_loop=$source_dir/bench/busctl-loop.sh
work=$private_bus_dir

# Every command must give the same answer before its time means anything.
expect() { # expected-output command...
  local got
  got=$("${@:2}")
  [[ $got == "$1" ]] || fail "'${*:2}' printed '$got', not '$1'"
}
# Each command is split on blanks, as hyperfine -N splits it.
for tool in "$sensorfind" "$floor" "$proxy_floor" "$gdbus_loop" "$busctl_loop"; do
  read -ra command <<<"$tool"
  expect 0 "${command[@]}" sensor-0
  expect 99 "${command[@]}" sensor-99
  expect -1 "${command[@]}" absent
done
expect 50 "$sensorfind" sensor-50
expect 50 "$floor" sensor-50

# Each entry is "name|command"; a command is split on blanks, as hyperfine -N does.
fast=(
  "sensorfind: id 0|$sensorfind sensor-0"
  "sensorfind: id 50|$sensorfind sensor-50"
  "sensorfind: id 99|$sensorfind sensor-99"
  "sensorfind: no match (100 probes)|$sensorfind absent"
  "floor client: id 0|$floor sensor-0"
  "floor client: no match (100 probes)|$floor absent"
  "proxy floor: id 0|$proxy_floor sensor-0"
  "proxy floor: no match (100 probes)|$proxy_floor absent"
)
loops=(
  "gdbus call loop: no match|$gdbus_loop absent"
  "busctl call loop: no match|$busctl_loop absent"
)

time_commands() { # csv-file runs warm-up entries...
  local named=() entry
  for entry in "${@:4}"; do named+=(-n "${entry%%|*}" "${entry#*|}"); done
  run_child hyperfine --style basic --warmup "$3" --runs "$2" -N --export-csv "$1" \
    "${named[@]}" >&2
}
time_commands "$work/fast.csv" "$runs" "$warmup" "${fast[@]}"
time_commands "$work/loops.csv" "$loop_runs" 1 "${loops[@]}"

peak_rss_kib() { # highest of three runs; time's report in a file of its own
  local best=0 rss
  for _ in 1 2 3; do
    /usr/bin/time -o "$work/rss" -f %M "$@" >/dev/null
    rss=$(<"$work/rss")
    ((rss > best)) && best=$rss
  done
  echo "$best"
}

instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null \
    | awk '/Collected :/ { print $NF }'
}

declare -A rss
for entry in "${fast[@]}" "${loops[@]}"; do
  read -ra command <<<"${entry#*|}"
  rss[${entry%%|*}]=$(peak_rss_kib "${command[@]}")
done
tool_instructions=$(instructions "$sensorfind" absent)
floor_instructions=$(instructions "$floor" absent)
tool_instructions_at0=$(instructions "$sensorfind" sensor-0)
floor_instructions_at0=$(instructions "$floor" sensor-0)
proxy_instructions=$(instructions "$floor" --proxy absent)
proxy_instructions_at0=$(instructions "$floor" --proxy sensor-0)

# hyperfine's CSV: command,mean,stddev,median,user,system,min,max (seconds).
table=$(tail -q -n +2 "$work/fast.csv" "$work/loops.csv")
ms() { awk -v x="$1" 'BEGIN { printf "%.2f", x * 1000 }'; }
field() { # command column
  awk -F, -v c="$1" -v k="$2" '$1 == c { print $k }' <<<"$table"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "| command | mean ± σ (ms) | median (ms) | peak RSS (KiB) |"
echo "|---|---|---|---|"
while IFS=, read -r command mean stddev median _; do
  echo "| $command | $(ms "$mean") ± $(ms "$stddev") | $(ms "$median") | ${rss[$command]} |"
done <<<"$table"

tool=$(field "sensorfind: no match (100 probes)" 4)
at0=$(field "sensorfind: id 0" 4)
at99=$(field "sensorfind: id 99" 4)
floor_median=$(field "floor client: no match (100 probes)" 4)
floor_at0=$(field "floor client: id 0" 4)
proxy_median=$(field "proxy floor: no match (100 probes)" 4)
proxy_at0=$(field "proxy floor: id 0" 4)
gdbus_median=$(field "gdbus call loop: no match" 4)
busctl_median=$(field "busctl call loop: no match" 4)
echo
echo "Medians, 100 probes, $runs runs ($loop_runs for the loops), $warmup warm-up:"
echo
echo "- sensorfind / floor client: $(ratio "$tool" "$floor_median") (target ≤ 1.10)"
echo "- sensorfind / proxy floor: $(ratio "$tool" "$proxy_median"), and at id 0: $(ratio "$at0" "$proxy_at0")"
echo "- gdbus call loop / sensorfind: $(ratio "$gdbus_median" "$tool") (target ≥ 12)"
echo "- busctl call loop / sensorfind: $(ratio "$busctl_median" "$tool")"
echo "- proxy start-up, proxy floor − floor client at id 0: $(awk -v a="$proxy_at0" -v b="$floor_at0" 'BEGIN { printf "%.2f", (a - b) * 1000 }') ms"
echo "- per-probe cost, (id 99 − id 0) / 99: $(awk -v a="$at99" -v b="$at0" 'BEGIN { printf "%.1f", (a - b) / 99 * 1e6 }') µs"
echo "- peak RSS, sensorfind / floor client: $(ratio "${rss["sensorfind: no match (100 probes)"]}" "${rss["floor client: no match (100 probes)"]}") (target ≤ 1.10)"
echo "- instructions (callgrind, all threads), sensorfind / floor client, no match: $tool_instructions / $floor_instructions = $(ratio "$tool_instructions" "$floor_instructions")"
echo "- the same at id 0 (start-up and one probe): $tool_instructions_at0 / $floor_instructions_at0"
echo "- instructions, sensorfind / proxy floor, no match: $tool_instructions / $proxy_instructions = $(ratio "$tool_instructions" "$proxy_instructions"); at id 0: $tool_instructions_at0 / $proxy_instructions_at0 = $(ratio "$tool_instructions_at0" "$proxy_instructions_at0")"
echo "- instructions per probe, (no match − id 0) / 99, sensorfind and floor client: $(((tool_instructions - tool_instructions_at0) / 99)) and $(((floor_instructions - floor_instructions_at0) / 99))"
