#!/usr/bin/env bash
# A configure on a machine with the program's packages alone (./run.sh's):
# without GoogleTest the tests are left out, with one line saying so, and
# the programs are still built; the fuzz targets, which are built with the
# tests, stop the configure instead.
set -euo pipefail
source_dir=$1
cmake=${2:-cmake}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# Each row: a name, the configure's options, whether it succeeds, the line
# it prints (once), the targets it has and those it has not.
check() {
  local name=$1 options=$2 succeeds=$3 line=$4 present=$5 absent=$6 dir=$work/$1 status=0 target
  "$cmake" -S "$source_dir" -B "$dir" -G "Unix Makefiles" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON $options \
    > "$dir.log" 2>&1 || status=$?
  if [ "$succeeds" = yes ] && [ "$status" -ne 0 ]; then
    fail "$name: the configure failed"
    tail -n 20 "$dir.log"
    return
  fi
  if [ "$succeeds" = no ] && [ "$status" -eq 0 ]; then
    fail "$name: the configure succeeded"
  fi
  [ "$(grep -cF -- "$line" "$dir.log")" -eq 1 ] || fail "$name: \"$line\" is not printed once"
  [ "$status" -eq 0 ] || return 0
  "$cmake" --build "$dir" --target help > "$dir.targets"
  for target in $present; do
    grep -qx "\.\.\. $target" "$dir.targets" || fail "$name: no target $target"
  done
  for target in $absent; do
    if grep -qx "\.\.\. $target" "$dir.targets"; then
      fail "$name: a target $target"
    fi
  done
}
check program '' yes '-- The tests are left out: no GoogleTest found' \
  'zelmo zelmo-headless' 'core_tests window_tests host_window_tests zelmo_test_support'
check headless '-DZELMO_GUI=OFF' yes '-- The tests are left out: no GoogleTest found' \
  'zelmo-headless' 'zelmo core_tests'
check fuzz '-DZELMO_GUI=OFF -DZELMO_FUZZ=ON' no \
  'The fuzz targets are built with the tests, which need GoogleTest' '' ''
[ "$failures" -eq 0 ]
