#!/usr/bin/env bash
# A stop signal to the process's exit while the worker hangs inside a call of
# the picture library: the scripted fake library's every call sleeps for ten
# minutes. Ten runs of each of SIGTERM, SIGINT and SIGHUP, each program on
# Xvfb (1920x1080x24) and signalled 2 s after its start, timed from kill to
# the end of wait in this shell. The program starts with the signals at
# their default actions: a shell's background job would otherwise ignore
# SIGINT, and the program keeps an ignored SIGINT.
# Usage: bash bench/run-signals.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/common.sh"
build=${1:?usage: bench/run-signals.sh BUILD_DIR}
program=$build/zibblez_ss
fake=$build/tests/fakelib
cmake --build "$build" --target zibblez_ss zibbledllz_fake -j2 >/dev/null

echo "== Stop signals (Xvfb 1920x1080x24, the library hanging)"
start_xserver DISPLAY
export DISPLAY
printf 'sleep 600000\n' >"$work/script"

times=()
failures=0
for signal in TERM INT HUP; do
  for _ in $(seq 10); do
    LD_LIBRARY_PATH=$fake FAKE_ZIBBLEDLLZ_SCRIPT=$work/script \
      env --default-signal=TERM,INT,HUP "$program" /s >/dev/null 2>&1 &
    pid=$!
    sleep 2
    start=$EPOCHREALTIME
    kill -s "$signal" "$pid"
    status=0
    wait "$pid" || status=$?
    end=$EPOCHREALTIME
    [ "$status" -eq 0 ] || { failures=$((failures + 1)); echo "SIG$signal: exit status $status"; }
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", (b - a) * 1000 }')")
  done
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
worst=$(tail -1 <<<"$sorted")
median=$(sed -n "$(( (${#times[@]} + 1) / 2 ))p" <<<"$sorted")
echo "signal to exit (ms, ${#times[@]} runs): $(tr '\n' ' ' <<<"$sorted")"
verdict=$(verdict "$worst" 100)
[ "$failures" -eq 0 ] || verdict="MISSED ($failures runs not ended with exit status 0)"
row "Stop signal (TERM, INT, HUP, 10 each) to exit while the library hangs in a call, worst" \
    "$worst ms (median $median ms)" "<= 100 ms" "$verdict"
