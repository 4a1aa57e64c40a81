#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine: installs the packages, builds kvconv in
# Release (build/kvconv) and converts the bundled example maps.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build

# Convert a copy of the examples, so the repository stays clean.
rm -rf build/examples build/examples_KVN
cp -r examples build/examples
./build/kvconv build/examples
echo
echo "Packages written to build/examples_KVN; the commands are build/kvconv and build/kvdump,"
echo "the window is build/kvconv-gui."
