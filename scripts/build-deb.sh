#!/usr/bin/env bash
# Builds the Debian package of the converter from a Release build in
# build-deb/, checks it with lintian, and prints its path last.
#   scripts/build-deb.sh            # then: apt install ./build-deb/kvconv_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh >&2
cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVCONV_TESTS=OFF -DKVCONV_BENCH=OFF >&2
cmake --build build-deb >&2
rm -f build-deb/kvconv_*.deb
(cd build-deb && cpack -G DEB >&2)
deb=$(ls build-deb/kvconv_*.deb)
# Errors fail the build; warnings are printed (the README says which remain
# and why).
lintian --fail-on error --info "$deb" >&2
echo "$deb"
