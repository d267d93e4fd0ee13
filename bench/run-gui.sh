#!/usr/bin/env bash
# GUI figures on a private Xvfb (1920x1080x24, black root, no window manager),
# each next to its target:
#   - repaint time of the form showing the 5640x3172 elephants picture;
#   - time from a taken picture to the screen (in process), and from launch
#     to the screen for the program and for feh on the same file; a picture
#     is on the screen when another X client reads the middle of the screen
#     back as not black;
#   - peak resident memory of the program and of feh showing that file, and
#     resident memory after 100 pictures against after 10;
#   - CPU of the program over 60 s after 15 s of warm-up on the default
#     pictures, running and paused, next to a bare Qt loop with its timers.
# HOME is an empty folder, so the library's default folders are
# /usr/share/backgrounds alone. Usage: bash bench/run-gui.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: bench/run-gui.sh BUILD_DIR}
bench=$build/bench
program=$build/zibblez_ss
for target in gui_bench gui_idle_bench gui_probe; do
  [ -x "$bench/$target" ] || cmake --build "$build" --target "$target" -j2 >/dev/null
done
[ -x "$program" ] || cmake --build "$build" --target zibblez_ss -j2 >/dev/null

largest=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
reference=/usr/share/backgrounds/mate/nature/GreenMeadow.jpg

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -br 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -1 "$work/display")
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
unset ZIBBLEDLLZ_PICTURES
mkdir "$work/largest" && ln -s "$largest" "$work/largest/"

median() { grep -o 'median [0-9.]*' <<<"$1" | head -1 | cut -d' ' -f2; }
peak() { grep -o 'peak resident [0-9.]*' <<<"$1" | cut -d' ' -f3; }
verdict() {  # verdict VALUE LIMIT
  awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l ? "met" : "MISSED") }'
}

echo "== GUI (Xvfb 1920x1080x24)"
out=$(ZIBBLEDLLZ_PICTURES=$work/largest "$bench/gui_bench" repaint "$largest" 1000)
echo "$out"
# The target is the program's own paint; the full repaint adds the X
# server's copy of the window's pixels, which no client can shorten.
paint=$(grep '^paint alone' <<<"$out")
echo "   target paint median <= 0.5 ms: $(verdict "$(median "$paint")" 0.5)"

taken=$(ZIBBLEDLLZ_PICTURES=$work/largest "$bench/gui_bench" show "$largest" 7)
feh=$("$bench/gui_probe" 5 1500 feh --fullscreen "$largest" 2>/dev/null)
launch=$(ZIBBLEDLLZ_PICTURES=$work/largest "$bench/gui_probe" 5 1500 "$program" /s)
echo "$taken"
echo "$feh"
echo "$launch"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
r=$(ratio "$(median "$taken")" "$(median "$feh")")
echo "   taken to screen / feh's launch to screen = $r, target <= 0.75: $(verdict "$r" 0.75)"
r=$(ratio "$(median "$launch")" "$(median "$feh")")
echo "   program's launch to screen / feh's = $r, target <= 0.75: $(verdict "$r" 0.75)"
echo "   peak resident showing the picture: program $(peak "$launch") MiB, feh $(peak "$feh") MiB"

"$bench/gui_bench" memory 100 "$reference"

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# cpu_percent [pause] COMMAND...: sets percent to the command's CPU over 60 s
# after 15 s of warm-up, in % of one core (pause: space pressed after it).
cpu_percent() {
  local pause=""
  [ "$1" = pause ] && { pause=1; shift; }
  "$@" >/dev/null 2>&1 &
  local pid=$!
  pids+=("$pid")
  sleep 15
  [ -n "$pause" ] && { xdotool key space; sleep 1; }
  local before after
  before=$(cpu_ticks "$pid")
  sleep 60
  after=$(cpu_ticks "$pid")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  percent=$(awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.3f", 100 * t / hz / 60 }')
}
cpu_percent "$program" /s
running=$percent
cpu_percent pause "$program" /s
paused=$percent
cpu_percent "$bench/gui_idle_bench"
bare=$percent
echo "CPU over 60 s (% of one core, 10 ms ticks): program running ${running}% (6 new pictures), paused ${paused}%;" \
     "bare Qt loop with the same timers ${bare}%"
echo "   target <= 0.15%: running $(verdict "$running" 0.15), paused $(verdict "$paused" 0.15)"
