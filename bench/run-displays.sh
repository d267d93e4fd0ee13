#!/usr/bin/env bash
# Display figures, each next to its target:
#   - the longest the UI thread runs without looking at its input from the
#     moment the form's monitor goes from 1920x1080 to 1280x1024 (Xorg with
#     the dummy driver) while ten big pictures arrive, the first of them
#     prepared for the old size;
#   - the share of aligned 2x2 blocks of one colour in a noise picture on a
#     native Wayland output of scale 2 (sway 1.7, headless, 3840x2160), read
#     back with grim: 0 when every decoded pixel has a screen pixel of its
#     own.
# sway refuses to run as root: under root it and the program run as the
# ordinary user zibblez-test, made when missing as the tests do.
# Usage: bash bench/run-displays.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"
build=${1:?usage: bench/run-displays.sh BUILD_DIR}
bench=$build/bench
program=$build/zibblez_ss
for target in gui_bench block_share zibblez_ss; do
  [ -x "$bench/$target" ] || [ -x "$build/$target" ] || cmake --build "$build" --target "$target" -j2 >/dev/null
done

largest=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
mkdir "$work/ten"
for i in $(seq -w 1 10); do ln -s "$largest" "$work/ten/elephants-$i.jpg"; done

# start_xorg_dummy VAR: Xorg with the dummy video driver, its first output
# at 1920x1080 and the primary, the modes z1920x1080 and z1280x1024 added to
# it; sets VAR to the display name.
start_xorg_dummy() {
  local dir=$work/xorg-$RANDOM
  mkdir -p "$dir/conf.d"
  # The end-to-end tests' configuration: outputs DUMMY0 to DUMMY15 that
  # show whatever mode they are given.
  cp "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/xorg-dummy.conf" "$dir/xorg.conf"
  Xorg -displayfd 3 -config "$dir/xorg.conf" -configdir "$dir/conf.d" -logfile "$dir/log" -noreset -nolisten tcp \
    -sharevts -novtswitch 3>"$dir/display" 2>>"$work/xorg.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
  [ -s "$dir/display" ] || { echo "Xorg did not start" >&2; return 1; }
  local display=":$(head -1 "$dir/display")" w h
  for size in 1920x1080 1280x1024; do
    w=${size%x*} h=${size#*x}
    # A mode of exactly this size at 60 Hz, with little blanking.
    DISPLAY=$display xrandr --newmode "z$size" "$(awk -v a=$((w + 32)) -v b=$((h + 3)) 'BEGIN { printf "%.2f", a * b * 60 / 1e6 }')" \
      "$w" $((w + 8)) $((w + 16)) $((w + 32)) "$h" $((h + 1)) $((h + 2)) $((h + 3))
    DISPLAY=$display xrandr --addmode DUMMY0 "z$size"
  done
  DISPLAY=$display xrandr --output DUMMY0 --mode z1920x1080 --pos 0x0 --primary
  printf -v "$1" '%s' "$display"
}

echo "== Displays"
start_xorg_dummy xorg_display
DISPLAY=$xorg_display xsetroot -solid black 2>/dev/null || true
out=$(DISPLAY=$xorg_display ZIBBLEDLLZ_PICTURES=$work/ten "$bench/gui_bench" modechange 10 \
        xrandr --output DUMMY0 --mode z1280x1024 || true)
echo "$out"
stretch=$(first_number 'event loop' "$out")
size=$(grep -o 'the window [0-9x]*' <<<"$out" | awk '{ print $3 }' || true)
[ "$size" = 1280x1024 ] || stretch=""  # the form did not follow its monitor
# Like with like: the same ten pictures from a fresh start on the same
# server, now at 1280x1024, with nothing changed.
out=$(DISPLAY=$xorg_display ZIBBLEDLLZ_PICTURES=$work/ten "$bench/gui_bench" modechange 10 true || true)
echo "$out"
fresh=$(first_number 'event loop' "$out")
row "Longest UI thread stretch from the form's monitor going 1920x1080 -> 1280x1024 while 10 big pictures arrive (a fresh start at 1280x1024 on the same server)" \
    "${stretch:-none} ms (${fresh:-none} ms)" "<= 16 ms" "$(verdict "$stretch" 16)"

# Native Wayland at scale 2.
user=zibblez-test
if [ "$(id -u)" -eq 0 ]; then
  id -u "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/sh --user-group "$user"
  as_user=(setpriv --reuid="$(id -u "$user")" --regid="$(id -g "$user")" --clear-groups)
  home=$(getent passwd "$user" | cut -d: -f6)
else
  as_user=()
  home=$HOME
fi
wl=$(mktemp -d)
trap 'cleanup; rm -rf "$wl"' EXIT
mkdir -p "$wl/run" "$wl/pictures"
chmod 700 "$wl/run"
# Fills the band of a 3840x2160 screen at 192 dpi (1960 rows), so it is
# drawn 1:1; noise has no two neighbours alike.
convert -size 601x1960 xc:gray +noise Random -quality 95 -sampling-factor 1x1 "$wl/pictures/noise.jpg"
printf 'xwayland disable\noutput HEADLESS-1 mode 3840x2160 position 0 0 scale 2\n' >"$wl/sway.config"
[ "$(id -u)" -eq 0 ] && chown -R "$user:" "$wl"
client=(env -i HOME="$home" PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$wl/run")
"${as_user[@]}" "${client[@]}" WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1 \
  WLR_LIBINPUT_NO_DEVICES=1 sway -c "$wl/sway.config" >"$wl/sway.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do ls "$wl/run"/wayland-? >/dev/null 2>&1 && break; sleep 0.1; done
socket=$(basename "$(ls "$wl/run"/wayland-? 2>/dev/null | head -1)")
"${as_user[@]}" "${client[@]}" WAYLAND_DISPLAY="$socket" ZIBBLEDLLZ_PICTURES="$wl/pictures" "$program" /s \
  >"$wl/program.log" 2>&1 &
pids+=($!)
share=""
for _ in $(seq 30); do
  sleep 1
  # A border of 50 leaves the text lines out (at 192 dpi they lie within 48
  # pixels of the edges) and the picture in.
  out=$("${client[@]}" WAYLAND_DISPLAY="$socket" grim -t ppm -o HEADLESS-1 - 2>/dev/null | "$bench/block_share" 50 \
          2>/dev/null || true)
  # The picture is whole once it is as tall as the band.
  grep -q 'x1960 of a 3840x2160' <<<"$out" && { share=$(first_number 'blocks' "$out"); break; }
done
echo "${out:-no picture on the Wayland output}"
row "Aligned 2x2 blocks of one colour in a noise picture on a Wayland output of scale 2 (sway, 3840x2160)" \
    "${share:-none} %" "0 %" "$(verdict "$share" 0)"
