#!/usr/bin/env bash
# Picture supply figures: FetchRandomPicture calls a second through the real
# library on its default folders, and the worker's time to a ready picture for
# the largest background next to reading that file and loading its header;
# first with big blocks kept for reuse, then with glibc's allocator defaults
# (see bench/supply_bench.cpp); the target row is the first, like for like.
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

declare -A fetch worker
for allocator in kept --malloc-defaults; do
  echo "== picture supply"
  option=()
  [ "$allocator" = kept ] || option=("$allocator")
  fetch[$allocator]=$("$bench" "${option[@]}" fetch 5 || true)
  echo "${fetch[$allocator]}"
  worker[$allocator]=$(ZIBBLEDLLZ_PICTURES=$folder "$bench" "${option[@]}" worker "$largest" 20 || true)
  echo "${worker[$allocator]}"
done
rate() { grep -o '[0-9.]* calls/s' <<<"$1" | cut -d' ' -f1 || true; }
row "FetchRandomPicture on the default folders" \
    "$(rate "${fetch[kept]}") calls/s (glibc's defaults: $(rate "${fetch[--malloc-defaults]}"))" "none" "-"
# Like for like only with big blocks kept for reuse (see supply_bench.cpp).
over=$(first_number 'worker over read + load + decode:' "${worker[kept]}")
row "Worker, emptied slot to big picture ready for a 1920 x 1080 screen vs reading, loading and decoding it at that size" \
    "$(first_number 'ready picture:' "${worker[kept]}") ms vs $(first_number 'load header + decode:' "${worker[kept]}") ms ($over%; glibc's defaults: $(first_number 'worker over read + load + decode:' "${worker[--malloc-defaults]}")%)" \
    "<= +5%" "$(verdict "$over" 5)"
