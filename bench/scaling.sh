#!/usr/bin/env bash
# How the work grows with the input, and the peak memory of a large map.
#
#   bench/scaling.sh [BUILD_DIR]      (default: build, as ./setup.sh leaves it)
#
# scaling_bench times loading N tables, arranging N tables of 2^20 x 2^20
# empty cells and a folder run over N maps side by side, and fits each to a
# complexity (O(N) is linear). Then kvconv converts a map of a million
# reading-order items under /usr/bin/time for its peak resident memory.
set -euo pipefail
. "$(dirname "$0")/common.sh"
build=${1:-build}
require_tools "$build/bench/scaling_bench" "$build/bench/kvgen" "$build/kvconv" /usr/bin/time

"$build/bench/scaling_bench"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/kvgen" readorder 1000000 "$work/big.kv"
/usr/bin/time -o "$work/time" -f "%M %e" "$build/kvconv" "$work/big.kv" >/dev/null 2>&1
read -r kb seconds <"$work/time"
echo
echo "Converting a map of 1,000,000 reading-order items ($(stat -c %s "$work/big.kv") bytes):" \
     "peak memory $((kb / 1024)) MiB, $seconds s"
