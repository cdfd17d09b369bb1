#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz into build-fuzz/ (clang, libFuzzer,
# address and undefined-behaviour sanitizers) and runs them from their seed
# corpora in tests/fuzz/corpus/<target>/ (with the tokens of
# tests/fuzz/<target>.dict where there is one).
#   tools/fuzz.sh --short [TARGET...]   one after the other, a fixed seed and
#                                       ZELMO_FUZZ_SECONDS (20) each: ./test.sh
#   tools/fuzz.sh SECONDS [TARGET...]   side by side at nice 19, new inputs
#                                       kept in build-fuzz/corpus/<target>/
# A crash, hang or sanitizer report fails the script and prints the input
# that caused it in base64 (CI's clone is thrown away).
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/setup.sh

mode=${1:---short}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_rom_image fuzz_state_file fuzz_palette fuzz_apu_state fuzz_whole_run
  fuzz_settings_file)

zelmo_install_test_packages
zelmo_configure build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZELMO_FUZZ=ON -DZELMO_GUI=OFF
# The targets work in a private directory: every path they get is absolute.
root=$PWD
logs=$root/build-fuzz/fuzz-logs
artifacts=$root/build-fuzz/fuzz-artifacts
mkdir -p "$logs" "$artifacts"
cmake --build build-fuzz -j"$(zelmo_jobs)" --target "${targets[@]}" > "$logs/build.log" 2>&1 ||
  { tail -n 60 "$logs/build.log"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

max_len() {
  case $1 in
    fuzz_rom_image | fuzz_whole_run) echo 25104 ;;  # one program and one pattern page, and a trainer
    fuzz_state_file) echo 32768 ;;
    fuzz_palette) echo 512 ;;
    *) echo 4096 ;;
  esac
}

# Runs one target; its output goes to its log.
run_target() {
  local t=$1 seconds=$2 out=$3
  shift 3
  mkdir -p "$out" "$artifacts/$t"
  rm -f "$artifacts/$t"/*
  local dict=$root/tests/fuzz/$t.dict
  [ -f "$dict" ] && set -- -dict="$dict" "$@"
  "$root/build-fuzz/tests/fuzz/$t" "$out" "$root/tests/fuzz/corpus/$t" -max_len="$(max_len "$t")" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$t/" "$@" > "$logs/$t.log" 2>&1
}

# The figures of a finished run, or its report and input when it failed.
report() {
  local t=$1 rc=$2
  local cov
  cov=$(grep -E '^#[0-9]+' "$logs/$t.log" | tail -1 || true)
  local execs
  execs=$(grep -E 'stat::(number_of_executed_units|average_exec_per_sec)' "$logs/$t.log" | tr '\n' ' ' || true)
  if [ "$rc" -eq 0 ]; then
    echo "$t: ok: $cov $execs"
    return 0
  fi
  echo "$t: FAILED (exit $rc); the end of its log:"
  tail -n 80 "$logs/$t.log"
  for f in "$artifacts/$t"/*; do
    [ -f "$f" ] || continue
    echo "$t: input $(basename "$f") ($(stat -c %s "$f") bytes), base64:"
    base64 -w 0 "$f"
    echo
  done
  return 1
}

failed=0
if [ "$mode" = "--short" ]; then
  seconds=${ZELMO_FUZZ_SECONDS:-20}
  for t in "${targets[@]}"; do
    rc=0
    run_target "$t" "$seconds" "$scratch/$t" -seed=1 -runs=500000 || rc=$?
    report "$t" "$rc" || failed=1
  done
else
  seconds=$mode
  declare -A pids
  for t in "${targets[@]}"; do
    nice -n 19 bash -c "$(declare -f max_len run_target); root=$root artifacts=$artifacts logs=$logs run_target $t $seconds $root/build-fuzz/corpus/$t" &
    pids[$t]=$!
  done
  for t in "${targets[@]}"; do
    rc=0
    wait "${pids[$t]}" || rc=$?
    report "$t" "$rc" || failed=1
  done
fi
[ "$failed" -eq 0 ] || { echo "Fuzzing found a fault."; exit 1; }
echo "Fuzz runs passed."
