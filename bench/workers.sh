#!/usr/bin/env bash
# Folder runs on one and on two workers, and peak memory against the number
# of maps.
#
#   bench/workers.sh [BUILD_DIR] [N] [M]    (defaults: build, 60, 2000)
#
# 1. N classroom maps converted with -j 1 and with -j 2, each twice: wall
#    and CPU time, and the speed-up of two workers (wall time: the point of
#    workers is to finish sooner; on a machine shared with others the
#    figure swings, so take the best of the runs).
# 2. Peak resident memory (kvconv and its picture helper) of a folder run
#    over M/10 and over M classroom maps on one worker: the two peaks should
#    be the same, whatever the number of maps.
set -euo pipefail
build=${1:-build}
n=${2:-60}
m=${3:-2000}
for tool in "$build/kvconv" "$build/bench/kvgen" /usr/bin/time; do
  [ -x "$tool" ] || { echo "workers.sh: $tool is missing (run ./setup.sh)" >&2; exit 2; }
done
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
best1=999999 best2=999999
for round in 1 2; do
  for jobs in 1 2; do
    read -r wall cpu kb < <(run "$jobs" "$work/maps")
    printf '%d maps, -j %d: wall %6.2f s, CPU %6.2f s\n' "$n" "$jobs" "$wall" "$cpu"
    if [ "$jobs" = 1 ]; then best1=$(awk -v a="$wall" -v b="$best1" 'BEGIN { print (a < b ? a : b) }'); fi
    if [ "$jobs" = 2 ]; then best2=$(awk -v a="$wall" -v b="$best2" 'BEGIN { print (a < b ? a : b) }'); fi
  done
done
printf 'two workers take %.2f of the one-worker wall time (best runs; the target is 1/1.8 = 0.56 or less)\n' \
  "$(awk -v a="$best2" -v b="$best1" 'BEGIN { print a / b }')"

small=$((m / 10))
"$build/bench/kvgen" classroom "$small" "$work/small" >/dev/null
read -r _ _ kbSmall < <(run 1 "$work/small")
rm -rf "$work/small" "$work/small_KVN"
"$build/bench/kvgen" classroom "$m" "$work/large" >/dev/null
read -r wall _ kbLarge < <(run 1 "$work/large")
printf 'peak memory: %d maps %d MiB, %d maps %d MiB (%.0f s)\n' "$small" $((kbSmall / 1024)) "$m" \
  $((kbLarge / 1024)) "$wall"
