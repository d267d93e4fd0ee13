#!/usr/bin/env bash
# The program on a folder whose only picture it refuses, against the program
# paused: three copies, each on an Xvfb of its own (1920x1080x24), warmed up
# for 15 s, then measured over the same 60 s, CPU time summed over the
# process's threads from /proc/PID/task/*/schedstat. One folder holds a
# picture whose frame header claims 20000 x 15000, which the library passes
# over with its 100 ms pause; the other a progressive picture of 101 scans,
# which the library hands out and the program refuses, after which the worker
# waits 500 ms. The paused copy shows the default pictures.
#
# The target is the paused show's CPU plus the fetches those pauses allow (one
# every 100 or 500 ms), each costing what `supply_bench refused` measures for
# one on the same folder, with its calls as far apart as the program's (the
# library's pause is inside its call), so that each meets caches as cold.
# Usage: bash bench/run-refused.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"
build=${1:?usage: bench/run-refused.sh BUILD_DIR}
program=$build/zibblez_ss
bench=$build/bench/supply_bench
[ -x "$program" ] || cmake --build "$build" --target zibblez_ss -j2 >/dev/null
[ -x "$bench" ] || cmake --build "$build" --target supply_bench -j2 >/dev/null

echo "== Refused pictures (Xvfb 1920x1080x24)"

"$bench" refused-files "$work"
declare -A pid display folder pause_ms apart_ms per_call
folder[header]=$work/header pause_ms[header]=100 apart_ms[header]=0
folder[scans]=$work/scans pause_ms[scans]=500 apart_ms[scans]=500
for name in paused header scans; do
  start_xserver "display[$name]"
  if [ "$name" = paused ]; then
    DISPLAY=${display[$name]} "$program" /s >/dev/null 2>&1 &
  else
    DISPLAY=${display[$name]} ZIBBLEDLLZ_PICTURES=${folder[$name]} "$program" /s >/dev/null 2>&1 &
  fi
  pid[$name]=$!
  pids+=($!)
done
sleep 15
DISPLAY=${display[paused]} xdotool key space
sleep 1
declare -A before percent
for name in paused header scans; do before[$name]=$(cpu_ns "${pid[$name]}"); done
sleep 60
for name in paused header scans; do
  percent[$name]=$(awk -v ns=$(($(cpu_ns "${pid[$name]}") - before[$name])) 'BEGIN { printf "%.3f", ns / 1e9 / 60 * 100 }')
done
# The re-reads' cost, measured apart so that it does not disturb the 60 s.
for name in header scans; do
  per_call[$name]=$(ZIBBLEDLLZ_PICTURES=${folder[$name]} "$bench" refused 20 "${apart_ms[$name]}" |
                    grep -o '[0-9.]* ms CPU' | cut -d' ' -f1)
done
echo "CPU over 60 s (% of one core): paused ${percent[paused]}%, 20000 x 15000 header ${percent[header]}%," \
     "101 scans ${percent[scans]}%; one refused fetch ${per_call[header]} / ${per_call[scans]} ms CPU"

for name in header scans; do
  allowed=$(awk -v p="${percent[paused]}" -v c="${per_call[$name]}" -v ms="${pause_ms[$name]}" \
              'BEGIN { printf "%.3f", p + 100 * c / ms }')
  what=$([ "$name" = header ] && echo "a frame header claiming 20000 x 15000, passed over by the library" ||
           echo "a progressive picture of 101 scans, refused by the program")
  row "CPU over 60 s, a folder whose only picture is refused ($what) / paused" \
      "${percent[$name]}% / ${percent[paused]}%" \
      "<= paused + a ${per_call[$name]} ms fetch every ${pause_ms[$name]} ms = $allowed%" \
      "$(verdict "${percent[$name]}" "$allowed")"
done
