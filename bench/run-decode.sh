#!/usr/bin/env bash
# Prints the first-draw decode time of a big JPEG beside djpeg's on the same
# file: the MATE elephants wallpaper (5640x3172, progressive) when installed,
# else a generated 24-megapixel progressive picture.
# Usage: bash bench/run-decode.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"
build=${1:?usage: run-decode.sh BUILD_DIR}
bench=$build/bench/decode_bench
[ -x "$bench" ] || cmake --build "$build" --target decode_bench >/dev/null

picture=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
if [ ! -r "$picture" ]; then
  picture=$build/bench/generated-24mp.jpg
  [ -r "$picture" ] || "$bench" --generate "$picture"
fi
out=$("$bench" "$picture" 9 || true)
echo "$out"
r=$(first_number 'ratio first draw / djpeg:' "$out")
row "First-draw decode of the big picture / djpeg -dct int -rgb" \
    "$(first_number 'first draw (Pixels):' "$out") ms / $(first_number 'djpeg -dct int -rgb:' "$out") ms = $r" \
    "<= 0.90" "$(verdict "$r" 0.90)"
