#!/usr/bin/env bash
# Installs what building and running Zelmo needs (the test tools are
# ./test.sh's) where it is missing, builds Zelmo into build/ and starts it in
# build/run/, the working directory where cartridge-RAM files, save states
# and "Addresses.log" land, with the default palette file and the licence
# text ("gpl.txt") beside them.
set -euo pipefail
cd "$(dirname "$0")"
. tools/setup.sh

zelmo_install_packages
zelmo_configure build
cmake --build build -j"$(zelmo_jobs)" --target zelmo

mkdir -p build/run
zelmo_place_palette data/Corvane.pal build/run
# Help > License... shows the licence from the working directory.
cp COPYING build/run/gpl.txt
cd build/run
exec ../zelmo "$@"
