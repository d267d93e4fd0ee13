# Sourced by the benchmark runners (bench/run-*.sh): verdicts, summary rows,
# and private X servers that end with the runner.

# verdict VALUE LIMIT: "met" when VALUE <= LIMIT; "MISSED" when it is over or
# when there is no figure at all (a probe that failed).
verdict() {
  awk -v v="$1" -v l="$2" 'BEGIN {
    if (v !~ /^-?[0-9]+(\.[0-9]*)?$/) print "MISSED (no figure)"; else print (v + 0 <= l + 0 ? "met" : "MISSED") }'
}

# both VERDICT VERDICT: met only when both are.
both() { if [ "$1" = met ] && [ "$2" = met ]; then echo met; else echo MISSED; fi; }

# row WHAT FIGURE TARGET VERDICT: one line that scripts/bench gathers into
# its summary.
row() { printf '=> %s | %s | %s | %s\n' "$1" "$2" "$3" "$4"; }

# ratio A B: A / B to two places, empty when either is missing.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b + 0 > 0) printf "%.2f", a / b }'; }

# first_number PATTERN TEXT: the number that follows PATTERN (a basic regular
# expression) and blanks in TEXT, without a plus sign.
first_number() { { grep -o -- "$1 *[-+]\?[0-9][0-9.]*" <<<"$2" || true; } | head -1 | awk '{ print $NF }' | tr -d +; }

# cpu_ns PID: the CPU time of the process so far, in nanoseconds, summed over
# its threads (/proc/PID/task/*/schedstat); the 10 ms ticks of
# /proc/PID/stat are too coarse for figures of a tenth of a second a minute.
cpu_ns() {
  local total=0 task run
  for task in /proc/"$1"/task/*/schedstat; do
    read -r run _ <"$task" && total=$((total + run))
  done
  echo "$total"
}

# The runner's scratch folder and its children, ended on exit.
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# start_xserver VAR: starts Xvfb (1920x1080x24, black root, no window
# manager) and sets VAR to its display name.
start_xserver() {
  local number=$work/display-$RANDOM
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -br 3>"$number" 2>>"$work/xvfb.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$number" ] && break; sleep 0.1; done
  [ -s "$number" ] || { echo "Xvfb did not start" >&2; return 1; }
  printf -v "$1" ':%s' "$(head -1 "$number")"
}

# An empty home, so that the library's default folders are
# /usr/share/backgrounds alone, and a runtime folder for Qt.
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
unset ZIBBLEDLLZ_PICTURES
