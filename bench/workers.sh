#!/usr/bin/env bash
# Folder runs on one and on two workers, and peak memory against the number
# of maps.
#
#   bench/workers.sh [BUILD_DIR] [N] [M]    (defaults: build, 60, 2000)
#
# 1. N classroom maps converted with -j 1 and with -j 2, each twice: wall
#    and CPU time, and the speed-up of two workers (wall time: the point of
#    workers is to finish sooner; on a machine shared with others the
#    figure swings, so take the best of the runs). Beside them, the bound
#    the machine sets: two separate kvconv -j 1 processes, each on half the
#    maps, at the same time (nothing shared but the cores and their caches).
# 2. Peak resident memory (kvconv and its picture helper) of a folder run
#    over M/10 and over M classroom maps on one worker: the two peaks should
#    be the same, whatever the number of maps.
set -euo pipefail
. "$(dirname "$0")/common.sh"
build=${1:-build}
n=${2:-60}
m=${3:-2000}
require_tools "$build/kvconv" "$build/bench/kvgen" /usr/bin/time
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints "wall cpu maxrss_kb" of one folder run.
run() {
  local jobs=$1 folder=$2
  rm -rf "${folder}_KVN"
  /usr/bin/time -o "$work/time" -f "%e %U %S %M" "$build/kvconv" -j "$jobs" "$folder" >/dev/null 2>&1
  read -r wall user sys kb <"$work/time"
  echo "$wall $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $kb"
}

"$build/bench/kvgen" classroom "$n" "$work/maps" >/dev/null
mkdir "$work/half1" "$work/half2"
i=0
for map in "$work"/maps/*.kv; do
  cp "$map" "$work/half$((i % 2 + 1))/"
  i=$((i + 1))
done
# Prints the wall time of two kvconv -j 1 runs, one on each half, at once.
halves() {
  rm -rf "$work/half1_KVN" "$work/half2_KVN"
  local start end
  start=$(date +%s.%N)
  "$build/kvconv" -j 1 "$work/half1" >/dev/null 2>&1 &
  "$build/kvconv" -j 1 "$work/half2" >/dev/null 2>&1
  wait
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }'
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }
best1=999999 best2=999999 bestHalves=999999
for round in 1 2 3; do
  for jobs in 1 2; do
    read -r wall cpu kb < <(run "$jobs" "$work/maps")
    printf '%d maps, -j %d: wall %6.2f s, CPU %6.2f s\n' "$n" "$jobs" "$wall" "$cpu"
    if [ "$jobs" = 1 ]; then best1=$(min "$wall" "$best1"); fi
    if [ "$jobs" = 2 ]; then best2=$(min "$wall" "$best2"); fi
  done
  wall=$(halves)
  printf '%d maps, two processes on halves: wall %6.2f s\n' "$n" "$wall"
  bestHalves=$(min "$wall" "$bestHalves")
done
printf 'two workers take %.2f of the one-worker wall time (best runs; the target is 1/1.8 = 0.56 or less);\n' \
  "$(awk -v a="$best2" -v b="$best1" 'BEGIN { print a / b }')"
printf 'two separate processes take %.2f of it\n' "$(awk -v a="$bestHalves" -v b="$best1" 'BEGIN { print a / b }')"

small=$((m / 10))
"$build/bench/kvgen" classroom "$small" "$work/small" >/dev/null
read -r _ _ kbSmall < <(run 1 "$work/small")
rm -rf "$work/small" "$work/small_KVN"
"$build/bench/kvgen" classroom "$m" "$work/large" >/dev/null
read -r wall _ kbLarge < <(run 1 "$work/large")
printf 'peak memory: %d maps %d MiB, %d maps %d MiB (%.0f s)\n' "$small" $((kbSmall / 1024)) "$m" \
  $((kbLarge / 1024)) "$wall"
