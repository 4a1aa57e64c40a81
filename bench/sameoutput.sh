#!/usr/bin/env bash
# Do two builds of the converter write the same packages?
#
#   bench/sameoutput.sh OLD_KVCONV [NEW_KVCONV]     (NEW_KVCONV: build/kvconv)
#
# Each kvconv must have its kvconv-picture beside it. The maps: the examples
# (kvgen examples), a map of every format version with a BMP, JPEG, PNG or
# SVG picture (kvgen versions), 10 classroom maps (kvgen classroom) and 30
# benchmark maps (kvgen maps). Both converters convert the same copy with one
# worker and the new one again with two; build/bench/samepackages then
# compares the packages entry by entry: every entry's bytes equal (the
# conversion time in properties.ini aside), the JPEG pictures by their
# pixels, the PNG pictures by their pixels, bit depth, colour type and
# transparency. The logs of the three runs must be equal too.
set -euo pipefail
. "$(dirname "$0")/common.sh"
old=${1:-}
new=${2:-build/kvconv}
[ -n "$old" ] || { echo "usage: bench/sameoutput.sh OLD_KVCONV [NEW_KVCONV]" >&2; exit 2; }
kvgen=build/bench/kvgen
same=build/bench/samepackages
require_tools "$old" "$new" "$kvgen" "$same"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/maps"
"$kvgen" examples "$work/maps/esempi"
"$kvgen" versions "$work/maps/versioni"
"$kvgen" classroom 10 "$work/maps/lezioni"
"$kvgen" maps 30 "$work/maps/prove"

# run NAME KVCONV ARGS...: converts a copy of the maps into $work/NAME_KVN.
run() {
  local name=$1 exe=$2
  shift 2
  cp -r "$work/maps" "$work/$name"
  "$exe" "$@" "$work/$name" >"$work/$name.log" 2>"$work/$name.err" || true
  sed "s|$work/$name|MAPS|g" "$work/$name.log" >"$work/$name.txt"
}
run old "$old"
run new "$new" -j 1
run new2 "$new" -j 2

status=0
for logs in "old new" "new new2"; do
  set -- $logs
  cmp -s "$work/$1.txt" "$work/$2.txt" || {
    echo "sameoutput.sh: the logs of $1 and $2 differ:"
    diff "$work/$1.txt" "$work/$2.txt" | head -20
    status=1
  }
done
echo "old against new (one worker):"
"$same" "$work/old_KVN" "$work/new_KVN" | tail -n 1 || status=1
"$same" "$work/old_KVN" "$work/new_KVN" | grep -v ' same$' | sed '$d' || true
echo "one worker against two:"
"$same" "$work/new_KVN" "$work/new2_KVN" | tail -n 1 || status=1
exit $status
