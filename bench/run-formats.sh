#!/usr/bin/env bash
# The decoder helper on photos of other formats, each figure next to its
# target. The large pictures are made on the first run into BUILD_DIR/
# bench-formats from the 5640 x 3172 photo of mate-backgrounds, and kept:
#   - the helper's CPU time (user + sys, median of 5) for a 12-MP HEIC, a
#     24-MP PNG and a 12-MP WebP, against the reference: bench/decode_ppm
#     over the same library to a PPM, then cjpeg at the helper's settings
#     (-quality 90 -sample 1x1), runs interleaved;
#   - the helper's memory per pixel for each format: its peak resident
#     memory less the picture file it maps and less its peak on a 64 x 48
#     picture of the same format (libraries, tables, stacks), a pixel;
#   - the real program's launch to its first picture and its peak memory on
#     a folder of 12-MP HEIC photos against the same photos as JPEG (gui_probe,
#     runs alternating).
# Usage: bash bench/run-formats.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"
build=${1:?usage: bench/run-formats.sh BUILD_DIR}
for target in zibbledllz_decode decode_ppm make_heif gui_probe zibblez_ss; do
  cmake --build "$build" --target "$target" -j2 >/dev/null
done
helper=$build/zibbledllz-decode
pics=$build/bench-formats
photo=/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg

echo "== Photo formats: the decoder helper"
if [ ! -f "$pics/made" ]; then
  echo "making the pictures (once; the 12-MP HEIC takes a minute or two)"
  mkdir -p "$pics"
  convert "$photo" -resize '4000x3000!' "$pics/photo12.ppm"
  convert "$photo" -resize '6000x4000!' "$pics/photo24.png"
  convert "$photo" -resize '2000x1500!' "$pics/photo3.ppm"
  convert "$pics/photo12.ppm" -quality 90 "$pics/photo12.jpg"
  cwebp -quiet -q 90 "$pics/photo12.ppm" -o "$pics/photo12.webp"
  "$build/tests/make_heif" "$pics/photo12.ppm" "$pics/photo12.heic" 90 1
  # The other formats' memory at 3 MP: their encoders are slow.
  "$build/tests/make_heif" "$pics/photo3.ppm" "$pics/photo3.avif" 90 1
  convert "$pics/photo3.ppm" "$pics/photo3.png"
  cjxl --quiet "$pics/photo3.png" "$pics/photo3.jxl" 2>/dev/null
  convert "$pics/photo3.ppm" "$pics/photo3.gif"
  convert "$pics/photo3.ppm" "$pics/photo3.tif"
  convert "$photo" -resize '64x48!' "$pics/tiny.ppm"
  "$build/tests/make_heif" "$pics/tiny.ppm" "$pics/tiny.heic" 90 1
  "$build/tests/make_heif" "$pics/tiny.ppm" "$pics/tiny.avif" 90 1
  for format in png webp gif tif; do convert "$pics/tiny.ppm" "$pics/tiny.$format"; done
  cjxl --quiet "$pics/tiny.png" "$pics/tiny.jxl" 2>/dev/null
  touch "$pics/made"
fi
# A HEIC grid of 512-pixel tiles, as phones write them (bench/make_grid.py).
if [ ! -f "$pics/photo12grid.heic" ]; then
  python3 "$(dirname "$0")/make_grid.py" "$build/tests/make_heif" "$pics/photo12.ppm" "$work/grid.heic" 512 90
  mv "$work/grid.heic" "$pics/photo12grid.heic"
fi

# measure.py: runs commands with their input and output files and prints,
# for each, CPU seconds (user + sys) and peak resident KiB, from wait4.
cat >"$work/measure.py" <<'PY'
import os, sys
def run(argv, stdin, stdout):
    pid = os.fork()
    if pid == 0:
        os.dup2(os.open(stdin, os.O_RDONLY), 0)
        os.dup2(os.open(stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644), 1)
        os.execv(argv[0], argv)
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        sys.exit("%s failed: %d" % (argv, status))
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss
# Arguments: STDIN STDOUT PROGRAM ARGS... [;; STDIN STDOUT PROGRAM ARGS...]
words, commands = sys.argv[1:], [[]]
for w in words:
    if w == ';;':
        commands.append([])
    else:
        commands[-1].append(w)
cpu, peak = 0.0, 0
for c in commands:
    t, m = run(c[2:], c[0], c[1])
    cpu, peak = cpu + t, max(peak, m)
print("%.4f %d" % (cpu, peak))
PY
measure() { python3 "$work/measure.py" "$@"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# cpu_row WHAT FILE FORMAT MP
cpu_row() {
  local file=$pics/$2 h=() r=() i out
  for i in 1 2 3 4 5; do
    out=$(measure "$file" "$work/out.jpg" "$helper" "$3")
    h+=("${out% *}")
    out=$(measure "$file" "$work/ref.ppm" "$build/bench/decode_ppm" "$3" ";;" \
                  "$work/ref.ppm" "$work/ref.jpg" /usr/bin/cjpeg -quality 90 -sample 1x1)
    r+=("${out% *}")
  done
  local helper_s ref_s limit
  helper_s=$(printf '%s\n' "${h[@]}" | median)
  ref_s=$(printf '%s\n' "${r[@]}" | median)
  limit=$(awk -v r="$ref_s" 'BEGIN { printf "%.3f", 1.3 * r + 0.060 }')
  echo "$1: helper $helper_s s, reference $ref_s s (CPU, medians of 5)"
  row "Helper CPU time, $1 / decode_ppm $3 + cjpeg -quality 90 -sample 1x1 (median of 5)" \
      "$(printf '%.0f ms / %.0f ms' "$(awk -v v="$helper_s" 'BEGIN { print v * 1000 }')" \
         "$(awk -v v="$ref_s" 'BEGIN { print v * 1000 }')")" \
      "<= 1.3 x reference + 60 ms = $(awk -v v="$limit" 'BEGIN { printf "%.0f", v * 1000 }') ms" \
      "$(verdict "$helper_s" "$limit")"
}
cpu_row "12-MP HEIC" photo12.heic heif
cpu_row "24-MP PNG" photo24.png png
cpu_row "12-MP WebP" photo12.webp webp

# The helper's memory per pixel, against what its bounds (decoders.h) allow.
for case in "HEIC grid:photo12grid.heic:heif:12000000:8" \
            "single-frame HEIC:photo12.heic:heif:12000000:16" "PNG:photo24.png:png:24000000:5" \
            "WebP:photo12.webp:webp:12000000:6" "AVIF:photo3.avif:heif:3000000:16" \
            "JPEG XL (pixels):photo3.jxl:jxl:3000000:16" "GIF:photo3.gif:gif:3000000:4" \
            "TIFF:photo3.tif:tiff:3000000:5"; do
  IFS=: read -r what file format pixels allowed <<<"$case"
  out=$(measure "$pics/$file" "$work/out.jpg" "$helper" "$format")
  tiny=$(measure "$pics/tiny.${file##*.}" "$work/out.jpg" "$helper" "$format")
  per=$(awk -v k="${out#* }" -v t="${tiny#* }" -v f="$(stat -c %s "$pics/$file")" -v n="$pixels" \
          'BEGIN { printf "%.1f", ((k - t) * 1024 - f) / n }')
  echo "$what: peak ${out#* } KiB, on 64 x 48 ${tiny#* } KiB, file $(stat -c %s "$pics/$file") bytes: $per bytes a pixel"
  row "Helper memory per pixel, $what ($((pixels / 1000000)) MP; peak resident less the mapped file and the peak on a 64 x 48 picture)" \
      "$per bytes" "<= $allowed bytes (its bound)" "$(verdict "$per" "$allowed")"
done

# The program on a folder of 12-MP HEIC photos and on the same as JPEG.
mkdir "$work/heic" "$work/jpeg"
for i in 1 2 3; do
  cp "$pics/photo12.heic" "$work/heic/photo$i.heic"
  cp "$pics/photo12.jpg" "$work/jpeg/photo$i.jpg"
done
wall=()
for i in 1 2 3 4 5; do
  start=$(date +%s%N)
  "$helper" heif <"$pics/photo12.heic" >"$work/out.jpg"
  wall+=($((($(date +%s%N) - start) / 1000000)))
done
helper_ms=$(printf '%s\n' "${wall[@]}" | median)
start_xserver DISPLAY
export DISPLAY
out=$("$build/bench/gui_probe" launch 5 500 env "ZIBBLEDLLZ_PICTURES=$work/heic" "$build/zibblez_ss" /s -- \
        env "ZIBBLEDLLZ_PICTURES=$work/jpeg" "$build/zibblez_ss" /s || true)
echo "$out"
echo "helper on one 12-MP HEIC: $helper_ms ms (wall, median of 5)"
line() { grep -F "ZIBBLEDLLZ_PICTURES=$work/$1 " <<<"$out"; }
heic_ms=$(first_number 'first light median' "$(line heic)")
jpeg_ms=$(first_number 'first light median' "$(line jpeg)")
limit=$(awk -v j="$jpeg_ms" -v h="$helper_ms" 'BEGIN { if (j != "") printf "%.0f", j + 1.2 * h }')
row "First picture, a folder of 12-MP HEIC photos / the same as JPEG (median of 5)" \
    "$heic_ms ms / $jpeg_ms ms" "<= JPEG + 1.2 x the helper's $helper_ms ms = $limit ms" \
    "$(verdict "$heic_ms" "$limit")"
heic_peak=$(first_number 'peak resident' "$(line heic)")
jpeg_peak=$(first_number 'peak resident' "$(line jpeg)")
limit=$(awk -v j="$jpeg_peak" 'BEGIN { if (j != "") printf "%.1f", j + 16 }')
row "Program's peak resident memory, the HEIC folder / the JPEG folder" "$heic_peak MiB / $jpeg_peak MiB" \
    "<= JPEG + 16 MiB" "$(verdict "$heic_peak" "$limit")"
