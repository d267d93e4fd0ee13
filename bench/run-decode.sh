#!/usr/bin/env bash
# The worker's decode of a big JPEG at the size it is drawn on a 1920 x 1080
# screen (loading and preparing it) against libjpeg's plain decode to the
# same pixels, both in one process from the same bytes: the MATE elephants
# wallpaper (5640x3172, progressive) when installed, else a generated
# 24-megapixel progressive picture.
#
# The target is 1.00: libjpeg does the decoding in both, so what the program
# adds around it (the load-time checks, Exif, the mapping to the drawn size)
# must cost no more than what it saves (colour conversion of the rows no
# drawn row samples, coefficients and pixels in fresh zeroed huge pages).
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
r=$(first_number 'ratio ours / libjpeg:' "$out")
row "Decode of the big picture at its drawn size on a 1920 x 1080 screen, loading and preparing it / libjpeg's plain decode to the same pixels, in one process" \
    "$(first_number 'load + prepare (the worker):' "$out") ms / $(first_number 'libjpeg decode, rows sampled:' "$out") ms = $r" \
    "<= 1.00" "$(verdict "$r" 1.00)"
