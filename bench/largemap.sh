#!/usr/bin/env bash
# The full image of large maps: peak memory and CPU time of converting them.
#
#   bench/largemap.sh [BUILD_DIR] [OBJECTS]     (defaults: build, 5000)
#
# kvgen makes a map of OBJECTS titled objects and as many arrows (straight
# and curved, some across the whole map, some titled, every fiftieth object
# a picture) whose full image has about 32 x OBJECTS thousand pixels: 162
# million for 5000, beyond what one bitmap may hold. kvconv converts it on
# one worker under /usr/bin/time: peak resident memory, CPU time (user +
# system). Then a map of two objects at opposite corners of an image of
# 31620 x 31620 pixels (1000 million, the limit), nearly all white: the time
# the pixels alone take. Fails when the large map takes 200 MiB or more.
set -euo pipefail
. "$(dirname "$0")/common.sh"
build=${1:-build}
objects=${2:-5000}
require_tools "$build/bench/kvgen" "$build/kvconv" /usr/bin/time

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The size in the baseline frame header of a JPEG file: "WIDTH x HEIGHT".
jpeg_size() {
  head -c 65536 "$1" | od -An -v -tu1 -w1 | awk '
    { b[NR] = $1 }
    END {
      for (i = 3; i + 8 <= NR; i++)
        if (b[i] == 255 && b[i + 1] == 192) { print b[i + 7] * 256 + b[i + 8] " x " b[i + 5] * 256 + b[i + 6]; exit }
      print "?"
    }'
}

# Converts MAP on one worker; prints its figures and sets kb to the peak.
convert() {
  local map=$1 what=$2
  /usr/bin/time -o "$work/time" -f "%M %U %S %e" "$build/kvconv" -j 1 "$map" >/dev/null 2>"$work/err" ||
    { cat "$work/err" >&2; exit 1; }
  read -r kb user sys wall <"$work/time"
  mkdir -p "$work/out"
  (cd "$work/out" && rm -f map.jpg && unzip -q -o "${map}n" map.jpg)
  echo "$what: map.jpg $(jpeg_size "$work/out/map.jpg") pixels, $(stat -c %s "$work/out/map.jpg") bytes"
  echo "  peak memory $((kb / 1024)) MiB, CPU $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }') s" \
       "(user $user s, system $sys s), $wall s elapsed"
  grep 'avviso' "$work/err" | sed 's/^/  /' || true
}

"$build/bench/kvgen" large "$objects" "$work/large.kv"
convert "$work/large.kv" "$objects objects and $objects arrows"
large_kb=$kb

"$build/bench/kvgen" corners 1568000 "$work/corners.kv"
convert "$work/corners.kv" "Two objects 1568000 map units apart"

if [ "$large_kb" -ge $((200 * 1024)) ]; then
  echo "largemap.sh: the large map took $((large_kb / 1024)) MiB, not below 200 MiB" >&2
  exit 1
fi
