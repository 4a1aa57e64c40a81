#!/usr/bin/env bash
# Re-conversions again and again: small maps in nested folders converted
# over their earlier packages on several workers, and two runs at once over
# the same mirror folder. A race between workers, or between runs, that
# fails a map now and then (a scratch folder, a package replaced, an archive
# opened at the same moment) shows here.
#
#   bench/reconvert-stress.sh [BUILD_DIR] [ROUNDS]     (defaults: build, 20)
#
# The maps: empty maps in six nested folders and a map of every format
# version (44 in all). One -j 1 run gives the reference packages. Each round
# converts them over the mirror on eight workers, then twice at once on six
# workers each (every fourth round into a new mirror): every run must end
# with status 0, its packages the same as the reference's, and no scratch
# folder or part file left in the mirror.
set -euo pipefail
. "$(dirname "$0")/common.sh"
build=${1:-build}
rounds=${2:-20}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/reconvert-stress.sh [BUILD_DIR] [ROUNDS]" >&2; exit 2; }
require_tools "$build/kvconv" "$build/bench/kvgen" "$build/bench/samepackages"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for folder in . a a/b a/b/c d d/e; do "$build/bench/kvgen" folder 4 "$work/maps/$folder"; done
"$build/bench/kvgen" versions "$work/maps/d/versioni"
"$build/kvconv" -j 1 "$work/maps" >"$work/ref.log" 2>&1 || { cat "$work/ref.log"; exit 1; }
mkdir "$work/ref"
mv "$work/maps_KVN" "$work/ref/maps_KVN"

failed=0
problem() {
  echo "round $1: $2"
  failed=$((failed + 1))
}
# The mirror holds what the reference holds, and nothing a run left behind.
check_mirror() {
  local round=$1 left
  left=$(find "$work/maps_KVN" -name '.kvconv-scratch*' -o -name '*.part*' | head -n 3)
  [ -z "$left" ] || problem "$round" "left behind: $left"
  "$build/bench/samepackages" "$work/ref/maps_KVN" "$work/maps_KVN" >"$work/same" 2>&1 ||
    problem "$round" "packages differ: $(tail -n 1 "$work/same")"
}
start=$SECONDS
for ((round = 1; round <= rounds; ++round)); do
  [ $((round % 4)) -ne 1 ] || rm -rf "$work/maps_KVN"
  status=0
  "$build/kvconv" -j 8 "$work/maps" >"$work/one.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || problem "$round" "a run over the mirror ended with status $status: $(grep -a -m 1 ERRORE "$work/one.log")"
  check_mirror "$round"
  "$build/kvconv" -j 6 "$work/maps" >"$work/a.log" 2>&1 & a=$!
  "$build/kvconv" -j 6 "$work/maps" >"$work/b.log" 2>&1 & b=$!
  for run in a b; do
    status=0
    wait "${!run}" || status=$?
    [ "$status" -eq 0 ] || problem "$round" "run $run of two at once ended with status $status: $(grep -a -m 1 ERRORE "$work/$run.log")"
  done
  check_mirror "$round"
done
echo "$rounds rounds of re-conversions ($((rounds * 3)) runs, $((SECONDS - start)) s), $failed problems"
[ "$failed" -eq 0 ]
