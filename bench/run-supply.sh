#!/usr/bin/env bash
# Picture supply figures, with the program's own allocator settings:
# FetchRandomPicture calls a second through the real library on its default
# folders, and the worker's time to a ready picture for the largest
# background next to reading that file, loading it and decoding it at the
# same drawn size.
# Usage: bash bench/run-supply.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"
build=${1:?usage: bench/run-supply.sh BUILD_DIR}
bench=$build/bench/supply_bench
[ -x "$bench" ] || cmake --build "$build" --target supply_bench -j2 >/dev/null

largest=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
folder=$work/largest
mkdir "$folder"
ln -s "$largest" "$folder/"

echo "== picture supply"
fetch=$("$bench" fetch 5 || true)
echo "$fetch"
worker=$(ZIBBLEDLLZ_PICTURES=$folder "$bench" worker "$largest" 20 || true)
echo "$worker"
row "FetchRandomPicture on the default folders" \
    "$(grep -o '[0-9.]* calls/s' <<<"$fetch" | cut -d' ' -f1 || true) calls/s" "none" "-"
over=$(first_number 'worker over read + load + decode:' "$worker")
row "Worker, emptied slot to big picture ready for a 1920 x 1080 screen vs reading, loading and decoding it at that size" \
    "$(first_number 'ready picture:' "$worker") ms vs $(first_number 'load header + decode:' "$worker") ms ($over%)" \
    "<= +5%" "$(verdict "$over" 5)"
