#!/usr/bin/env bash
# GUI figures on private X servers (Xvfb 1920x1080x24, black root, no window
# manager), each next to its target. The big picture is the 5640x3172
# progressive elephants wallpaper of mate-backgrounds (16 MB).
#   - the paint of the window showing the big picture;
#   - launch to the whole big picture on the screen and peak resident memory,
#     against feh --fullscreen on the same file, runs alternating. feh scales
#     the picture down with smoothing (anti-aliased, its default); this
#     program samples the nearest pixel of the full decode, which is less
#     work for a different look;
#   - key press to the window gone from the screen (and to the exit) while
#     the big picture arrives;
#   - the longest the UI thread runs without looking at its input while ten
#     big pictures arrive one after another;
#   - resident memory after 100 pictures against after 10;
#   - CPU over 60 s after 15 s of warm-up, running and paused, next to a bare
#     Qt loop with the same timers, the three side by side; and how often the
#     paused program wakes (context switches of all its threads).
# Usage: bash bench/run-gui.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"
build=${1:?usage: bench/run-gui.sh BUILD_DIR}
bench=$build/bench
program=$build/zibblez_ss
for target in gui_bench gui_idle_bench gui_probe zibblez_ss; do
  [ -x "$bench/$target" ] || [ -x "$build/$target" ] || cmake --build "$build" --target "$target" -j2 >/dev/null
done

largest=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
mkdir "$work/largest" "$work/ten"
ln -s "$largest" "$work/largest/"
for i in $(seq -w 1 10); do ln -s "$largest" "$work/ten/elephants-$i.jpg"; done

start_xserver DISPLAY
export DISPLAY
echo "== GUI (Xvfb 1920x1080x24)"

out=$(ZIBBLEDLLZ_PICTURES=$work/largest "$bench/gui_bench" repaint "$largest" 1000 || true)
echo "$out"
# The target is the program's own paint; the full repaint adds the X
# server's copy of the window's pixels, which no client can shorten.
paint=$(first_number 'median' "$(grep '^paint alone' <<<"$out")")
row "Paint of the window showing the big picture, median of 1000" "$paint ms" "<= 0.5 ms" "$(verdict "$paint" 0.5)"

out=$(ZIBBLEDLLZ_PICTURES=$work/largest "$bench/gui_probe" launch 5 2500 \
        feh --fullscreen "$largest" -- "$program" /s || true)
echo "$out"
feh_line=$(grep '^feh' <<<"$out" || true)
our_line=$(grep 'launch to first light' <<<"$out" | grep -v '^feh' || true)
feh_whole=$(first_number 'to the whole picture median' "$feh_line")
our_whole=$(first_number 'to the whole picture median' "$our_line")
r=$(ratio "$our_whole" "$feh_whole")
feh_differs="feh scales with smoothing, this program samples the nearest pixel of the full decode"
row "Launch to the big picture whole on the screen / feh --fullscreen's ($feh_differs)" \
    "$our_whole ms / $feh_whole ms = $r" "<= 0.70" \
    "$(verdict "$r" 0.70)"
feh_peak=$(first_number 'peak resident' "$feh_line")
our_peak=$(first_number 'peak resident' "$our_line")
r=$(ratio "$our_peak" "$feh_peak")
row "Peak resident memory showing the big picture / feh --fullscreen's ($feh_differs)" \
    "$our_peak MiB / $feh_peak MiB = $r" "<= 0.75" \
    "$(verdict "$r" 0.75)"

out=$(ZIBBLEDLLZ_PICTURES=$work/largest "$bench/gui_probe" keys 100 2500 100 "$program" /s || true)
echo "$out"
# Judged, as at the last release, to the exit its parent sees; the window
# gone from the screen (what the user sees first) stands beside it.
worst=$(first_number 'worst' "$out")
later=$(first_number 'after the first frame worst' "$out")
exit_median=$(first_number 'seen by the parent: median' "$out")
exit_worst=$(first_number 'seen by the parent: median [0-9.]* ms, worst' "$out")
row "Key press to exit: 25 presses, one every 100 ms from 0.1 to 2.5 s after launch while the big picture arrives (XTest press to the child's exit, seen by its parent)" \
    "worst $exit_worst ms, median $exit_median ms; to the window gone from the screen worst $worst ms, median $(first_number 'median' "$out") ms, after the first frame worst $later ms" \
    "worst <= 16 ms" "$(verdict "$exit_worst" 16)"

out=$(ZIBBLEDLLZ_PICTURES=$work/ten "$bench/gui_bench" slideshow 10 || true)
echo "$out"
stretch=$(first_number 'event loop' "$out")
row "Longest UI thread stretch between two waits while 10 big pictures arrive" "$stretch ms" "<= 16 ms" \
    "$(verdict "$stretch" 16)"

out=$("$bench/gui_bench" slideshow 100 || true)
echo "$out"
early=$(first_number 'median of pictures 10-19' "$out")
late=$(first_number 'of 91-100' "$out")
change=$(grep -o '([-+][0-9.]*%)' <<<"$out" | tr -d '()+%' || true)
size=$(awk -v c="$change" 'BEGIN { if (c != "") print (c < 0 ? -c : c) }')
row "Resident memory after 100 pictures vs after 10 (default pictures, nothing trimmed; medians of ten)" \
    "$late MiB vs $early MiB ($change%)" "within 10%" "$(verdict "$size" 10)"

# CPU: the program running, the program paused and the bare Qt loop, each on
# an X server of its own, measured over the same 60 s; and the context
# switches of every thread of each, the times it woke.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# Each thread's switches, "TID COUNT" a line: a thread that ended between two
# looks drops out of the sum, so the two looks are compared thread by thread.
wakes() {
  local task
  for task in /proc/"$1"/task/*; do
    awk -v tid="${task##*/}" '/ctxt_switches/ { n += $2 } END { if (n != "") print tid, n }' "$task/status" 2>/dev/null || true
  done
}
# woken_since BEFORE AFTER: the switches made since BEFORE by the threads of
# AFTER (a thread born since counts from zero).
woken_since() { awk 'NR == FNR { was[$1] = $2; next } { n += $2 - ($1 in was ? was[$1] : 0) } END { print n + 0 }' <(echo "$1") <(echo "$2"); }
declare -A cpu_pid cpu_display
for name in running paused bare; do
  start_xserver "cpu_display[$name]"
  command=("$program" /s)
  [ "$name" = bare ] && command=("$bench/gui_idle_bench")
  DISPLAY=${cpu_display[$name]} "${command[@]}" >/dev/null 2>&1 &
  cpu_pid[$name]=$!
  pids+=($!)
done
sleep 15
DISPLAY=${cpu_display[paused]} xdotool key space
sleep 1
declare -A before woke_before
for name in running paused bare; do
  before[$name]=$(cpu_ticks "${cpu_pid[$name]}")
  woke_before[$name]=$(wakes "${cpu_pid[$name]}")
done
sleep 60
declare -A percent per_second
for name in running paused bare; do
  after=$(cpu_ticks "${cpu_pid[$name]}")
  percent[$name]=$(awk -v t=$((after - before[$name])) -v hz="$(getconf CLK_TCK)" \
                     'BEGIN { printf "%.3f", 100 * t / hz / 60 }')
  woken=$(woken_since "${woke_before[$name]}" "$(wakes "${cpu_pid[$name]}")")
  per_second[$name]=$(awk -v n="$woken" 'BEGIN { printf "%.2f", n / 60 }')
  kill "${cpu_pid[$name]}"
done
echo "CPU over 60 s (% of one core, 10 ms ticks): program running ${percent[running]}% (6 new pictures)," \
     "paused ${percent[paused]}%; bare Qt loop with the same timers ${percent[bare]}%"
echo "Wake-ups a second (context switches of all threads): running ${per_second[running]}," \
     "paused ${per_second[paused]}, bare Qt loop ${per_second[bare]}"
row "CPU over 60 s, running" "${percent[running]}%" "<= 0.15%" "$(verdict "${percent[running]}" 0.15)"
bare_limit=$(awk -v b="${percent[bare]}" 'BEGIN { l = b + 0.02; printf "%.3f", l < 0.12 ? l : 0.12 }')
row "CPU over 60 s, paused (bare Qt loop with the same timers ${percent[bare]}%)" "${percent[paused]}%" \
    "<= 0.12% and <= bare loop + 0.02 = $bare_limit%" "$(verdict "${percent[paused]}" "$bare_limit")"
row "Wake-ups of the paused program over 60 s, all threads (bare Qt loop with the same timers ${per_second[bare]} a second)" \
    "${per_second[paused]} a second" "<= 1 a second" "$(verdict "${per_second[paused]}" 1)"
