#!/usr/bin/env bash
# The program while the display sleeps against the program paused: two
# copies, each on an Xvfb of its own (1920x1080x24, the default pictures),
# warmed up for 15 s; then one is paused with space and the other's X server
# saver is switched on, and both are measured over the same 60 s. Asleep the
# program must fetch and decode nothing; only its timers tick, as paused.
# CPU time is summed over the process's threads from /proc/PID/task/*/schedstat
# (nanoseconds): the 10 ms ticks of /proc/PID/stat are too coarse for figures
# of a tenth of a second a minute.
# Usage: bash bench/run-sleep.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"
build=${1:?usage: bench/run-sleep.sh BUILD_DIR}
program=$build/zibblez_ss
[ -x "$program" ] || cmake --build "$build" --target zibblez_ss -j2 >/dev/null

echo "== Display asleep (Xvfb 1920x1080x24)"

declare -A pid display
for name in paused asleep; do
  start_xserver "display[$name]"
  DISPLAY=${display[$name]} "$program" /s >/dev/null 2>&1 &
  pid[$name]=$!
  pids+=($!)
done
sleep 15
DISPLAY=${display[paused]} xdotool key space
DISPLAY=${display[asleep]} xset s activate
sleep 1
declare -A before percent
for name in paused asleep; do before[$name]=$(cpu_ns "${pid[$name]}"); done
sleep 60
for name in paused asleep; do
  percent[$name]=$(awk -v ns=$(($(cpu_ns "${pid[$name]}") - before[$name])) 'BEGIN { printf "%.3f", ns / 1e9 / 60 * 100 }')
done
echo "CPU over 60 s (% of one core): display asleep ${percent[asleep]}%, paused ${percent[paused]}%"
r=$(ratio "${percent[asleep]}" "${percent[paused]}")
row "CPU over 60 s, display asleep (X server saver on) / paused" \
    "${percent[asleep]}% / ${percent[paused]}% = $r" "<= 1.1" "$(verdict "$r" 1.1)"
