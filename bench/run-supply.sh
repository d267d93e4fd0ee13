#!/usr/bin/env bash
# Picture supply figures: FetchRandomPicture calls a second through the real
# library on its default folders, and the worker's time to a ready picture for
# the largest background next to reading that file and loading its header;
# first with big blocks kept for reuse, then with glibc's allocator defaults
# (see bench/supply_bench.cpp). Usage: bash bench/run-supply.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: bench/run-supply.sh BUILD_DIR}
bench=$build/bench/supply_bench
[ -x "$bench" ] || cmake --build "$build" --target supply_bench -j2 >/dev/null

largest=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
ln -s "$largest" "$folder/"

for allocator in "" --malloc-defaults; do
  echo "== picture supply"
  env -u ZIBBLEDLLZ_PICTURES "$bench" $allocator fetch 5
  ZIBBLEDLLZ_PICTURES=$folder "$bench" $allocator worker "$largest" 20
done
