#!/usr/bin/env bash
# The web download thread's figures, through the real library (bench/web_bench,
# a fresh process each time) and a feed of the tests' server
# (tests/web/httpserver.py) behind the tests' relay (tests/web/relay.py), which
# breaks the link while keeping its sockets open. Each figure is the median of
# rounds that alternate between the two sides it compares, in one run:
#   - the longest call of a 50 s show (calls 50 ms apart, a warm cache of 10
#     of the feed's 20 pictures) when the link stalls 3 s in, the others
#     trickling in at 100 KB/s, against the link up at full speed: the
#     stalled picture is cut off after some 30 to 40 s, so a call that waited
#     on it would show;
#   - calls a second from that cache over 10 s once the thread has asked for
#     a 50 MB picture, which downloads slowly, against none downloading (it
#     and the pictures not cached answer 404). The server drips it, handing
#     its socket once a second what the socket takes: some 130 KB/s through
#     the relay;
#   - peak resident memory of a process that calls until it has handed out a
#     51 MB picture from a feed on an empty cache, against the library before
#     the download thread (commit 1078acf, built once into BUILD_DIR/baseline).
# Usage: bash bench/run-webthread.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"
build=$(cd "${1:?usage: bench/run-webthread.sh BUILD_DIR}" && pwd)
repo=$(cd "$(dirname "$0")/.." && pwd)
[ -x "$build/bench/web_bench" ] || cmake --build "$build" --target web_bench -j2 >/dev/null
bench=$build/bench/web_bench
fixtures=$repo/tests/web
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1
rounds=3

# The library before the download thread, built once on its own.
baseline=$build/baseline-1078acf
if [ ! -f "$baseline/build/libzibbledllz.so" ]; then
  rm -rf "$baseline" && mkdir -p "$baseline/src"
  git -C "$repo" archive 1078acf | tar -x -C "$baseline/src"
  cmake -S "$baseline/src" -B "$baseline/build" -DCMAKE_BUILD_TYPE=Release -DZIBBLEZ_GUI=OFF >/dev/null
  cmake --build "$baseline/build" --target zibbledllz -j2 >/dev/null
fi

# wait_for FILE: until FILE has a line (10 s at most).
wait_for() {
  for _ in $(seq 100); do [ -s "$1" ] && return 0; sleep 0.1; done
  echo "$1 stayed empty" >&2
  return 1
}

echo "== The web download thread"
mkdir -p "$work/site" "$work/big"
"$bench" make "$work/site" 20 1920 1080 90 0
"$bench" make "$work/big" 1 4000 3100 100 1
mv "$work/big/p0.jpg" "$work/site/big.jpg"
big_bytes=$(stat -c %s "$work/site/big.jpg")
echo '{}' >"$work/routes.json"
python3 "$fixtures/httpserver.py" --root "$work/site" --log "$work/server.log" --routes "$work/routes.json" \
  >"$work/server.port" 2>>"$work/server.err" &
pids+=($!)
wait_for "$work/server.port"
python3 "$fixtures/relay.py" --target "127.0.0.1:$(head -1 "$work/server.port")" --control "$work/relay.control" \
  >"$work/relay.port" 2>>"$work/relay.err" &
pids+=($!)
wait_for "$work/relay.port"
base=http://127.0.0.1:$(head -1 "$work/relay.port")

# relay MODE: the relay forwards, stalls, ... (relay.py).
relay() {
  python3 - "$work/relay.control" "$1" <<'EOF'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(f"set mode={sys.argv[2]}\n".encode())
reply = s.makefile().readline()
if "error" in reply:
    sys.exit(f"relay: {reply}")
EOF
}

# routes MISSING BIG: how the 10 pictures a warm cache lacks, and the big
# one, are answered (httpserver.py's routes; {} as they are).
routes() {
  local name sep=''
  {
    printf '{'
    for name in "${missing[@]}"; do printf '%s"/%s": %s' "$sep" "$name" "$1" && sep=', '; done
    printf ', "/big.jpg": %s}\n' "$2"
  } >"$work/routes.tmp"
  mv "$work/routes.tmp" "$work/routes.json"
}
missing=()
for i in $(seq 10 19); do missing+=("p$i.jpg"); done

# feed NAME PICTURES...: an RSS feed of the pictures.
feed() {
  local name=$1 picture
  shift
  {
    echo '<?xml version="1.0"?><rss version="2.0"><channel><title>bench</title>'
    for picture in "$@"; do
      echo "<item><link>http://pages.test/$picture</link><enclosure url=\"$picture\" type=\"image/jpeg\"/></item>"
    done
    echo '</channel></rss>'
  } >"$work/site/$name"
}
pictures=()
for i in $(seq 0 19); do pictures+=("p$i.jpg"); done
feed show.rss "${pictures[@]}" big.jpg
feed big.rss big.jpg

# home NAME URL: a settings file naming URL, and an empty cache, under $work/NAME.
home() {
  rm -rf "${work:?}/$1"
  mkdir -p "$work/$1/config/zibbledllz" "$work/$1/cache"
  echo "$2" >"$work/$1/config/zibbledllz/folders"
}
in_home() { env "XDG_CONFIG_HOME=$work/$1/config" "XDG_CACHE_HOME=$work/$1/cache" "${@:2}"; }
cached() { find "$work/$1/cache/zibbledllz/pictures" -name '*.jpg' 2>/dev/null | wc -l; }
# difference A B: A - B to one place, empty when either is missing.
difference() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b != "") printf "%.1f", a - b }'; }
# keep FILE VALUE: VALUE added to FILE's figures when there is one.
keep() { if [ -n "$2" ]; then echo "$2" >>"$1"; fi; }
signed() { awk -v v="$1" 'BEGIN { if (v != "") printf "%+.1f", v }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# The warm cache the shows start from: the first 10 pictures, the others
# missing for now.
home warm "$base/show.rss"
routes '{"status": 404}' '{"status": 404}'
for _ in $(seq 6); do
  in_home warm "$bench" show 10 50 >/dev/null || true
  [ "$(cached warm)" -ge 10 ] && break
done
echo "20 pictures of 1920 x 1080 and one of $big_bytes bytes; the warm cache holds $(cached warm)"

# The longest call, the link up against the link stalling.
: >"$work/up" && : >"$work/broken"
for round in $(seq "$rounds"); do
  for side in up broken; do
    # With the link up the pictures come at full speed, so that a call waiting
    # on a download would not pass unseen on both sides; stalled, they
    # trickle, so that the stall lands mid-download.
    if [ "$side" = up ]; then
      routes '{}' '{"status": 404}'
    else
      routes '{"drip": 100000}' '{"status": 404}'
    fi
    rm -rf "$work/show" && cp -a "$work/warm" "$work/show"
    relay forward
    in_home show "$bench" show 50 50 >"$work/show.out" 2>&1 &
    show=$!
    sleep 3
    [ "$side" = broken ] && relay stall
    wait "$show" || true
    relay forward
    failures=$(cat "$work/show/cache/zibbledllz/sources/"*.json | python3 -c 'import json, sys; print(json.load(sys.stdin).get("failures", 0))')
    echo "round $round, link $side: $(cat "$work/show.out"); $(cached show) pictures cached; the source failed $failures times"
    # A stall that did not cut a transfer off within the show measured nothing.
    longest=$(first_number 'longest:' "$(cat "$work/show.out")")
    [ "$side" = up ] || [ "$failures" -gt 0 ] || longest=''
    keep "$work/$side" "$longest"
  done
done
up=$(median <"$work/up") broken=$(median <"$work/broken")
over=$(difference "$broken" "$up")
row "Longest call of a 50 s show with the link stalled 3 s in / with the link up (median of $rounds)" \
    "$broken ms / $up ms ($(signed "$over") ms)" "<= 1.0x + 100 ms" "$(verdict "$over" 100)"

# Calls a second, a 50 MB picture downloading against none.
: >"$work/downloading" && : >"$work/none" && : >"$work/sent"
for round in $(seq "$rounds"); do
  for side in downloading none; do
    if [ "$side" = downloading ]; then
      routes '{"status": 404}' '{"drip": 1000000}'
    else
      routes '{"status": 404}' '{"status": 404}'
    fi
    rm -rf "$work/rate" && cp -a "$work/warm" "$work/rate"
    logged=$(wc -l <"$work/server.log")
    # Counted once the thread has asked for the big picture.
    : >"$work/server.log.begun"
    out=$(in_home rate "$bench" rate 10 "$work/server.log.begun" '"/big.jpg"' 2>&1 || true)
    # The big picture's request, logged once the process has left it.
    sleep 1
    sent=$(tail -n +"$((logged + 1))" "$work/server.log" |
             python3 -c 'import json, sys; print(sum(r["sent"] for r in map(json.loads, sys.stdin) if r["path"] == "/big.jpg" and r["status"] == 200))')
    echo "round $round, $side: $out; big picture bytes sent: $sent"
    calls=$(first_number 'rate:' "$out")
    # A round whose big picture never began downloading measures nothing.
    [ "$side" = none ] || [ "$sent" -gt 0 ] || calls=''
    [ "$side" = none ] || keep "$work/sent" "$sent"
    keep "$work/$side" "$calls"
  done
done
downloading=$(median <"$work/downloading") none=$(median <"$work/none")
came=$(median <"$work/sent" | awk '{ printf "%.1f", $1 / 1e6 }')
share=$(ratio "$downloading" "$none")
row "Calls a second from the cache while a 50 MB picture downloads slowly ($came MB of it came) / none downloading (median of $rounds, 10 s each)" \
    "$downloading / $none = $share" ">= 0.5" "$(awk -v s="$share" 'BEGIN { print (s != "" && s >= 0.5) ? "met" : "MISSED" }')"

# Peak memory: a 51 MB picture from a feed on an empty cache, this library
# against the one before the download thread.
routes '{}' '{}'
: >"$work/now" && : >"$work/before"
for round in $(seq "$rounds"); do
  for side in now before; do
    home peak "$base/big.rss"
    library=()
    [ "$side" = before ] && library=(env "LD_LIBRARY_PATH=$baseline/build")
    out=$(in_home peak "${library[@]}" "$bench" peak-until "$big_bytes" 120 2>&1 || true)
    echo "round $round, $side: $out"
    keep "$work/$side" "$(first_number 'peak:' "$out")"
  done
done
now=$(median <"$work/now") before=$(median <"$work/before")
more=$(difference "$now" "$before")
row "Peak resident memory handing out a 51 MB picture from a feed on an empty cache / the library before the download thread (median of $rounds)" \
    "$now MiB / $before MiB ($(signed "$more") MiB)" "<= +16 MiB" "$(verdict "$more" 16)"
