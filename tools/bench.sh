#!/usr/bin/env bash
# Frames per second of the whole emulator on one core, per image and per
# picture engine: our own still, scrolling, many-sprite and sound programs
# (assembled with ca65), and a public test program's text screen when
# ../shared is there.
# Usage: tools/bench.sh [frames] [extra zelmo-headless options]
# Both engines are always measured; --accurate among the options is ignored.
set -euo pipefail
cd "$(dirname "$0")/.."
frames=${1:-3000}
shift || true
options=()
for option in "$@"; do
  [ "$option" = "--accurate" ] || options+=("$option")
done
out=build/bench
mkdir -p "$out"
for name in still scroll sprites sound; do
  ca65 -o "$out/$name.o" "tools/bench/$name.s"
  ld65 -C tools/bench/nrom.cfg -o "$out/$name.nes" "$out/$name.o"
done
images=("$out/still.nes" "$out/scroll.nes" "$out/sprites.nes" "$out/sound.nes")
shared=../shared/testroms/sprite_hit_tests_2005.10.05/01.basics.nes
[ -f "$shared" ] && images+=("$shared")
fps() {
  local line
  line=$(taskset -c 0 build/zelmo-headless "$@" --frames "$frames" ${options[@]+"${options[@]}"} 2>/dev/null)
  sed -n 's/.* fps=\([0-9.]*\).*/\1/p' <<<"$line"
}
printf '%-14s %10s %10s\n' image scanline accurate
for image in "${images[@]}"; do
  printf '%-14s %10s %10s\n' "$(basename "$image" .nes)" "$(fps "$image")" "$(fps "$image" --accurate)"
done
