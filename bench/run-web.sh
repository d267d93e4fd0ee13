#!/usr/bin/env bash
# Web source figures, each against the same pictures in a local folder, in
# one run, through the real library (bench/web_bench, a fresh process each
# time) and the real program (bench/gui_probe):
#   - the first picture with the network gone and the cache warm, against a
#     folder of the same pictures: launch of the program to its first picture
#     on a private X server (Xvfb 1920x1080x24), median of 5 alternating runs;
#   - peak resident memory of a process whose first picture is a 51 MB JPEG
#     downloaded from a feed, against the same file from a folder;
#   - calls a second from the warm cache with the network gone, against the
#     folder.
# The server is the tests' (tests/web/httpserver.py) on 127.0.0.1.
# Usage: bash bench/run-web.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"
build=${1:?usage: bench/run-web.sh BUILD_DIR}
for target in web_bench gui_probe zibblez_ss; do
  [ -x "$build/bench/$target" ] || [ -x "$build/$target" ] || cmake --build "$build" --target "$target" -j2 >/dev/null
done
bench=$build/bench/web_bench
server_script=$(cd "$(dirname "$0")/.." && pwd)/tests/web/httpserver.py
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1

# serve DIR: starts the server on DIR and sets $port.
serve() {
  python3 "$server_script" --root "$1" --log "$work/server.log" >"$work/port" 2>>"$work/server.err" &
  server=$!
  pids+=("$server")
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
  port=$(head -1 "$work/port")
  [ -n "$port" ] || { echo "the test server did not start: $(cat "$work/server.err")" >&2; return 1; }
}
unserve() { kill "$server"; wait "$server" 2>/dev/null || true; : >"$work/port"; }

# feed DIR NAMES...: an RSS feed of the pictures, served from DIR.
feed() {
  local dir=$1 name
  shift
  {
    echo '<?xml version="1.0"?><rss version="2.0"><channel><title>bench</title>'
    for name in "$@"; do
      echo "<item><link>http://127.0.0.1/$name.html</link><enclosure url=\"$name\" type=\"image/jpeg\"/></item>"
    done
    echo '</channel></rss>'
  } >"$dir/feed.rss"
}

# settings NAME URL: a settings file naming URL, and a cache, under $work/NAME.
settings() {
  mkdir -p "$work/$1/config/zibbledllz" "$work/$1/cache"
  echo "$2" >"$work/$1/config/zibbledllz/folders"
}
web_env() { echo env -u ZIBBLEDLLZ_PICTURES "XDG_CONFIG_HOME=$work/$1/config" "XDG_CACHE_HOME=$work/$1/cache"; }

echo "== Pictures from the web"
mkdir -p "$work/site" "$work/local" "$work/bigsite" "$work/big"
"$bench" make "$work/site" 20 1920 1080 90 0
cp "$work/site"/p*.jpg "$work/local/"
names=()
for p in "$work/site"/p*.jpg; do names+=("$(basename "$p")"); done
feed "$work/site" "${names[@]}"
"$bench" make "$work/big" 1 4000 3100 100 1
cp "$work/big/p0.jpg" "$work/bigsite/"
feed "$work/bigsite" p0.jpg
echo "20 pictures of 1920 x 1080, $(du -sh "$work/local" | cut -f1) in all; a big one of $(stat -c %s "$work/big/p0.jpg") bytes"

# The cache warmed while the server runs, then the network gone.
serve "$work/site"
settings warm "http://127.0.0.1:$port/feed.rss"
$(web_env warm) "$bench" fill 60
cached=$(find "$work/warm/cache/zibbledllz/pictures" -name '*.jpg' | wc -l)
echo "cached: $cached pictures"
unserve

start_xserver DISPLAY
export DISPLAY
program=$build/zibblez_ss
out=$("$build/bench/gui_probe" launch 5 500 $(web_env warm) "$program" /s -- \
        env "ZIBBLEDLLZ_PICTURES=$work/local" "$program" /s || true)
echo "$out"
first_light() { first_number 'first light median' "$(grep -F -- "$1" <<<"$out")"; }
web_first=$(first_light "XDG_CACHE_HOME=$work/warm/cache") local_first=$(first_light "ZIBBLEDLLZ_PICTURES=$work/local")
first=$(ratio "$web_first" "$local_first")
row "First picture offline from a warm cache of $cached pictures / a folder of the same pictures, launch to first light (median of 5)" \
    "$web_first ms / $local_first ms = $first" "<= 1.5" "$(verdict "$first" 1.5)"

web_rate=$($(web_env warm) "$bench" rate 10 || true)
local_rate=$(ZIBBLEDLLZ_PICTURES=$work/local "$bench" rate 10 || true)
echo "cache: $web_rate"
echo "folder: $local_rate"
web_calls=$(first_number 'rate:' "$web_rate") local_calls=$(first_number 'rate:' "$local_rate")
share=$(ratio "$web_calls" "$local_calls")
row "Calls a second from the warm cache with the network gone / from a folder of the same pictures, 10 s each" \
    "$web_calls / $local_calls = $share" ">= 0.5" "$(awk -v s="$share" 'BEGIN { print (s != "" && s >= 0.5) ? "met" : "MISSED" }')"

serve "$work/bigsite"
settings big "http://127.0.0.1:$port/feed.rss"
web_peak=$($(web_env big) "$bench" peak || true)
unserve
local_peak=$(ZIBBLEDLLZ_PICTURES=$work/big "$bench" peak || true)
echo "download: $web_peak"
echo "folder: $local_peak"
web_mib=$(first_number 'peak:' "$web_peak") local_mib=$(first_number 'peak:' "$local_peak")
over=$(awk -v w="$web_mib" -v l="$local_mib" 'BEGIN { if (w != "" && l != "") printf "%.1f", w - l }')
row "Peak resident memory, a 51 MB picture downloaded from a feed / read from a folder (one process each)" \
    "$web_mib MiB / $local_mib MiB (+$over MiB)" "<= +16 MiB" "$(verdict "$over" 16)"
