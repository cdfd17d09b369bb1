#!/usr/bin/env bash
# The main window's pace while a game floods its log: runs build/zelmo under
# Xvfb on tools/bench/flood.s, with and without its warnings, and prints the
# output window's frames per second and the GUI thread's share of a core,
# averaged over a stretch of the run after a warm-up.
# Usage: tools/bench/flood.sh [seconds, default 20] [warm-up seconds, default 10]
#        [program, default build/zelmo]
# ZELMO_FLOOD_CPUS=LIST runs the program on those processors (taskset -c);
# ZELMO_FLOOD_SHOT=PREFIX saves a screenshot of each run after its warm-up;
# ZELMO_FLOOD_WM=1 runs openbox, which maximizes the main window.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ -z "${ZELMO_FLOOD_INSIDE:-}" ]; then
  ZELMO_FLOOD_INSIDE=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
seconds=${1:-20}
warmup=${2:-10}
program=$(realpath "${3:-build/zelmo}")
out=$PWD/build/bench
mkdir -p "$out"
for name in flood quiet; do
  ca65 $([ $name = quiet ] && echo -D QUIET) -o "$out/$name.o" tools/bench/flood.s
  ld65 -C tools/bench/nrom.cfg -o "$out/$name.nes" "$out/$name.o"
done
cp data/Corvane.pal "$out/"
cd "$out"
HOME=$(mktemp -d)
export HOME XDG_CONFIG_HOME=$HOME/.config LANG=C.UTF-8 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
if [ -n "${ZELMO_FLOOD_WM:-}" ]; then
  openbox >/dev/null 2>&1 &
  wm=$!
  trap 'kill $wm' EXIT
  sleep 1
fi

find_window() {  # name pattern: waits for the window, prints its id
  local id tries=0
  until id=$(xdotool search --name "$1" 2>/dev/null | head -1) && [ -n "$id" ]; do
    ((++tries < 150)) || { echo "no window named $1" >&2; return 1; }
    sleep 0.2
  done
  echo "$id"
}

measure() {  # image: prints the mean frames per second and the GUI thread's %
  local pid main window ticks0 ticks1 sum=0 title
  ${ZELMO_FLOOD_CPUS:+taskset -c "$ZELMO_FLOOD_CPUS"} "$program" >flood-zelmo.log 2>&1 &
  pid=$!
  main=$(find_window "^Zelmo 3.0a")
  # As large as a maximized window's (Xvfb has no window manager).
  [ -n "${ZELMO_FLOOD_WM:-}" ] || xdotool windowsize --sync "$main" 1280 1000
  xdotool windowfocus --sync "$main" key F3
  find_window "^Select File" >/dev/null
  sleep 1
  xdotool key ctrl+l sleep 0.3 type --delay 10 "$1"
  xdotool sleep 0.3 key Return
  window=$(find_window " FPS$")
  sleep "$warmup"
  [ -z "${ZELMO_FLOOD_SHOT:-}" ] || import -window root "$ZELMO_FLOOD_SHOT-${1##*/}.png"
  # The GUI thread is the main thread: its task id is the process id.
  ticks0=$(awk '{print $14 + $15}' "/proc/$pid/task/$pid/stat")
  for ((i = 0; i < seconds; i++)); do
    sleep 1
    title=$(xdotool getwindowname "$window")
    sum=$((sum + ${title% FPS}))
  done
  ticks1=$(awk '{print $14 + $15}' "/proc/$pid/task/$pid/stat")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  awk -v s="$sum" -v t=$((ticks1 - ticks0)) -v hz="$(getconf CLK_TCK)" -v n="$seconds" \
    'BEGIN { printf "%6.1f %6.1f\n", s / n, 100 * t / hz / n }'
}

printf '%-6s %6s %6s\n' image fps gui%
for name in flood quiet; do
  printf '%-6s %s\n' "$name" "$(measure "$out/$name.nes")"
done
