#!/usr/bin/env bash
# The program on picture folders that hold things it cannot show, on a
# private X server (Xvfb 1920x1080x24), each figure next to its target:
#   - a folder with a 1.9 GB file named huge.jpg (zero bytes, sparse), a FIFO
#     named fifo.jpg, a folder symlink loop and three good pictures, run for
#     35 s: peak resident memory, and whether a picture came at once and a
#     new one at every 10 s tick (the counter in the corner moves);
#   - a folder with junk inside the size budget, junk.jpg (250 MB of random
#     bytes) and hdrjunk.jpg (the first 2,000 bytes of a real 1000 x 1000
#     JPEG, then 250 MB of random bytes), and three good pictures, run for
#     35 s: the same figures;
#   - a folder of PNG files cut short, over 10 s after 3 s of start-up, once
#     the decoder helper has failed on each: bytes the program reads (rchar)
#     and its CPU, next to an empty folder in the same run, where the library
#     fails with its pause.
# Usage: bash bench/run-folders.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"
build=${1:?usage: bench/run-folders.sh BUILD_DIR}
program=$build/zibblez_ss
[ -x "$build/bench/gui_probe" ] || cmake --build "$build" --target gui_probe -j2 >/dev/null
[ -x "$program" ] || cmake --build "$build" --target zibblez_ss -j2 >/dev/null

start_xserver DISPLAY
export DISPLAY
echo "== Odd picture folders (Xvfb 1920x1080x24)"

# watch_row WHAT FOLDER: the program on FOLDER for 35 s, and its row: the
# peak resident memory, the first picture within 5 s and a new one at every
# 10 s tick.
watch_row() {
  local out peak first ticks moved pictures
  out=$(ZIBBLEDLLZ_PICTURES=$2 "$build/bench/gui_probe" watch 35 "$program" /s || true)
  echo "$1: $out"
  peak=$(first_number 'peak resident' "$out")
  first=$(first_number 'first picture at' "$out")
  ticks=$(grep -o '[0-9]* ticks after it' <<<"$out" | cut -d' ' -f1 || true)
  moved=$(first_number 'a new picture at' "$out")
  pictures=$(awk -v f="$first" -v t="$ticks" -v m="$moved" \
               'BEGIN { print (f != "" && f <= 5 && t >= 2 && m == t ? "met" : "MISSED") }')
  row "$1, 35 s" \
      "peak $peak MiB; $([ -n "$first" ] && echo "first picture at $first s, a new one at $moved of $ticks ticks" ||
                       echo "no picture in 35 s")" \
      "peak <= 300 MiB; first picture within 5 s, a new one at every tick" \
      "$(both "$(verdict "$peak" 300)" "$pictures")"
}

three_pictures() {
  for picture in nature/FreshFlower nature/Aqua nature/Storm; do
    ln -s "/usr/share/backgrounds/mate/$picture.jpg" "$1/"
  done
}

odd=$work/odd
mkdir "$odd"
truncate -s 1900M "$odd/huge.jpg"
mkfifo "$odd/fifo.jpg"
ln -s . "$odd/loop"
three_pictures "$odd"
watch_row "Folder with a 1.9 GB huge.jpg, a FIFO, a link loop and 3 pictures" "$odd"

junk=$work/junk
mkdir "$junk"
head -c 250000000 /dev/urandom >"$junk/junk.jpg"
convert /usr/share/backgrounds/mate/nature/Storm.jpg -strip -resize '1000x1000!' "$work/square.jpg"
{ head -c 2000 "$work/square.jpg" && head -c 250000000 /dev/urandom; } >"$junk/hdrjunk.jpg"
three_pictures "$junk"
watch_row "Folder with junk inside the size budget (junk.jpg: 250 MB of random bytes; hdrjunk.jpg: a real 1000 x 1000 JPEG's first 2,000 bytes, then 250 MB) and 3 pictures" "$junk"
rm -r "$junk"

# reads_and_cpu FOLDER: sets reads (bytes) and cpu (% of one core) of the
# program over 10 s after 3 s of start-up on FOLDER.
reads_and_cpu() {
  ZIBBLEDLLZ_PICTURES=$1 "$program" /s >/dev/null 2>&1 &
  local pid=$! r0 c0 r1 c1
  pids+=("$pid")
  sleep 3
  r0=$(awk '/^rchar/ { print $2 }' "/proc/$pid/io")
  c0=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
  sleep 10
  r1=$(awk '/^rchar/ { print $2 }' "/proc/$pid/io")
  c1=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  reads=$((r1 - r0))
  cpu=$(awk -v t=$((c1 - c0)) -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", 100 * t / hz / 10 }')
}
mkdir "$work/png" "$work/empty"
for png in /usr/share/backgrounds/mate/*/*.png; do head -c 4096 "$png" >"$work/png/$(basename "$png")"; done
reads_and_cpu "$work/empty"
empty_reads=$reads empty_cpu=$cpu
reads_and_cpu "$work/png"
echo "over 10 s: $(ls "$work/png" | wc -l) PNG files cut short: read $reads bytes, CPU $cpu%;" \
     "an empty folder: read $empty_reads bytes, CPU $empty_cpu%"
row "Folder of PNG files cut short, which the decoder helper fails on, over 10 s (an empty folder: $empty_reads bytes, $empty_cpu%)" \
    "read $reads bytes, CPU $cpu%" "reads <= 64 KiB, CPU <= 1%" \
    "$(both "$(verdict "$reads" 65536)" "$(verdict "$cpu" 1)")"
