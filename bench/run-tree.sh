#!/usr/bin/env bash
# The picture library on a large collection: 300,000 small pictures (64 x 48,
# 1 KB) in 2,000 folders under 50 top folders, on a private X server
# (Xvfb 1920x1080x24), each figure next to its target:
#   - launch to the first picture in the middle of the screen, against a
#     folder of one such picture, runs alternating: warm, then cold, with the
#     page cache dropped before each launch (echo 3 > drop_caches, root only)
#     and the program's own mapped files read back, so that what is cold is
#     the picture folders alone;
#   - the library's memory for the list of pictures, once the whole tree is
#     known and at its peak while the scan runs (bench/tree_bench memory).
# Usage: bash bench/run-tree.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"
build=${1:?usage: bench/run-tree.sh BUILD_DIR}
program=$build/zibblez_ss
for target in gui_probe tree_bench zibblez_ss; do
  [ -x "$build/bench/$target" ] || [ -x "$build/$target" ] || cmake --build "$build" --target "$target" -j2 >/dev/null
done

folders=2000 files=150
pictures=$((folders * files))
convert /usr/share/backgrounds/mate/nature/Aqua.jpg -strip -resize '64x48!' -quality 85 "$work/small.jpg"
mkdir "$work/one" "$work/tree"
cp "$work/small.jpg" "$work/one/"
echo "== A tree of $pictures pictures in $folders folders"
"$build/bench/tree_bench" make "$work/tree" "$work/small.jpg" "$folders" "$files"
sync

start_xserver DISPLAY
export DISPLAY
one=(env "ZIBBLEDLLZ_PICTURES=$work/one" "$program" /s)
tree=(env "ZIBBLEDLLZ_PICTURES=$work/tree" "$program" /s)

# first_light OUTPUT FOLDER: the median launch to first light of the command
# on FOLDER in gui_probe's OUTPUT.
first_light() { first_number 'first light median' "$(grep -F "ZIBBLEDLLZ_PICTURES=$2 " <<<"$1")"; }

out=$("$build/bench/gui_probe" launch 5 500 "${one[@]}" -- "${tree[@]}" || true)
echo "$out"
warm_one=$(first_light "$out" "$work/one") warm_tree=$(first_light "$out" "$work/tree")
warm=$(ratio "$warm_tree" "$warm_one")
row "First picture, $pictures pictures in $folders folders / one picture, warm (median of 5)" \
    "$warm_tree ms / $warm_one ms = $warm" "<= 2" "$(verdict "$warm" 2)"

out=$(ZIBBLEDLLZ_PICTURES=$work/tree "$build/bench/tree_bench" memory "$pictures" || true)
echo "$out"
held=$(first_number 'holds [0-9]* bytes:' "$out")
peak=$(awk -v k="$(first_number 'peak resident grew' "$out")" -v n="$pictures" \
         'BEGIN { if (k != "") printf "%.0f", k * 1024 / n }')
row "List memory per picture, $pictures pictures with 9-byte names (held once the tree is known; peak resident growth while scanning)" \
    "$held bytes held; $peak bytes at the peak" "<= 100 bytes at the peak (a million pictures in 100 MB)" \
    "$(verdict "$peak" 100)"

# The files the program maps, read back after each drop of the page cache.
ZIBBLEDLLZ_PICTURES=$work/one "$program" /s >/dev/null 2>&1 &
pid=$!
pids+=("$pid")
sleep 3
mapped=()
while read -r file; do if [ -f "$file" ]; then mapped+=("$file"); fi; done < <(awk '$6 ~ /^\// { print $6 }' "/proc/$pid/maps" | sort -u)
kill "$pid"
wait "$pid" 2>/dev/null || true
drop() { sync && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null && cat "${mapped[@]}" >/dev/null; }
if drop; then
  cold_one=() cold_tree=()
  for _ in 1 2 3; do
    drop
    cold_one+=("$(first_light "$("$build/bench/gui_probe" launch 1 500 "${one[@]}" || true)" "$work/one")")
    drop
    cold_tree+=("$(first_light "$("$build/bench/gui_probe" launch 1 500 "${tree[@]}" || true)" "$work/tree")")
  done
  median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
  echo "cold: one picture ${cold_one[*]} ms; the tree ${cold_tree[*]} ms"
  cold_one=$(median "${cold_one[@]}") cold_tree=$(median "${cold_tree[@]}")
  cold=$(ratio "$cold_tree" "$cold_one")
  row "First picture, $pictures pictures in $folders folders / one picture, picture folders cold (median of 3)" \
      "$cold_tree ms / $cold_one ms = $cold" "<= 2" "$(verdict "$cold" 2)"
else
  echo "cold: the page cache cannot be dropped here (not root, or /proc/sys is read-only)"
  row "First picture, $pictures pictures in $folders folders / one picture, cold" \
      "not measured: the page cache cannot be dropped here" "<= 2" "-"
fi

