#!/usr/bin/env bash
# Builds the Debian package of the converter, checks it with lintian, and
# prints its path last.
#   scripts/build-deb.sh          # a Release build of its own in build-deb/
#   scripts/build-deb.sh build    # from the Release build ./setup.sh made
# Then: apt install ./build-deb/kvconv_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-deb}
scripts/deps.sh >&2
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVCONV_TESTS=OFF -DKVCONV_BENCH=OFF >&2
fi
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$dir/CMakeCache.txt" || { echo "build-deb: $dir is not a Release build" >&2; exit 1; }
cmake --build "$dir" >&2
rm -f "$dir"/kvconv_*.deb
(cd "$dir" && cpack -G DEB >&2)
deb=$(ls "$dir"/kvconv_*.deb)
# Errors fail the build; what lintian says besides is printed.
lintian --fail-on error --info "$deb" >&2
echo "$deb"
