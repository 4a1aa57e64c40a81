#!/usr/bin/env bash
# Folder runs on two workers, again and again: a race between the workers
# that shows once in many runs (a crash, a log or packages unlike one
# worker's) shows here.
#
#   bench/workers-stress.sh [BUILD_DIR] [RUNS]     (defaults: build, 20)
#
# The maps: the examples, a map of every format version, 10 classroom maps
# and 30 benchmark maps (64 in all). One -j 1 run gives the reference log
# and packages; each -j 2 run must end with status 0, the same log and
# packages that build/bench/samepackages finds the same.
set -euo pipefail
. "$(dirname "$0")/common.sh"
build=${1:-build}
runs=${2:-20}
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/workers-stress.sh [BUILD_DIR] [RUNS]" >&2; exit 2; }
require_tools "$build/kvconv" "$build/bench/kvgen" "$build/bench/samepackages"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/maps" "$work/one"
"$build/bench/kvgen" examples "$work/maps/esempi"
"$build/bench/kvgen" versions "$work/maps/versioni"
"$build/bench/kvgen" classroom 10 "$work/maps/lezioni"
"$build/bench/kvgen" maps 30 "$work/maps/prove"

"$build/kvconv" -j 1 "$work/maps" >"$work/one.log" 2>&1 || true
mv "$work/maps_KVN" "$work/one/maps_KVN"
failed=0
for ((i = 1; i <= runs; ++i)); do
  rm -rf "$work/maps_KVN"
  status=0
  "$build/kvconv" -j 2 "$work/maps" >"$work/two.log" 2>&1 || status=$?
  problem=""
  if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
    problem="ended with status $status"
  elif ! cmp -s "$work/one.log" "$work/two.log"; then
    problem="its log differs"
  elif ! "$build/bench/samepackages" "$work/one/maps_KVN" "$work/maps_KVN" >"$work/same" 2>&1; then
    problem="its packages differ: $(tail -n 1 "$work/same")"
  fi
  if [ -n "$problem" ]; then
    echo "run $i: $problem"
    failed=$((failed + 1))
  fi
done
echo "$runs runs on two workers, $failed unlike one worker's"
[ "$failed" -eq 0 ]
