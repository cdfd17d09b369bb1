#!/usr/bin/env bash
# Installs the program's packages and the test tools where they are missing,
# builds Zelmo into build/ and runs every test: the headless ones directly,
# the window ones under Xvfb with a temporary HOME, then the core tests once
# more under the address and undefined-behaviour sanitizers, and the thread
# tests under the thread sanitizer, and last a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")"
. tools/setup.sh

zelmo_install_test_packages
zelmo_configure build
cmake --build build -j"$(zelmo_jobs)"

ctest --test-dir build --output-on-failure --no-tests=error -L headless

if ctest --test-dir build -N -L window | grep -q 'Total Tests: [1-9]'; then
  tmp_home=$(mktemp -d)
  trap 'rm -rf "$tmp_home"' EXIT
  HOME="$tmp_home" XDG_CONFIG_HOME="$tmp_home/.config" LANG=C.UTF-8 NO_AT_BRIDGE=1 \
    GSETTINGS_BACKEND=memory \
    xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir build --output-on-failure -L window
fi

zelmo_configure build-asan -DZELMO_SANITIZE=ON -DZELMO_GUI=OFF
cmake --build build-asan -j"$(zelmo_jobs)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure --no-tests=error -L headless
# The run lifecycle's threads (emulation thread, hand-over, close hook) on
# the headless host.
zelmo_configure build-tsan -DZELMO_TSAN=ON -DZELMO_GUI=OFF
cmake --build build-tsan -j"$(zelmo_jobs)" --target run_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure --no-tests=error -L headless -R '^run_tests$'
# Hostile input: the fuzz targets, briefly, from their seed corpora.
tools/fuzz.sh --short
echo "All tests passed."
