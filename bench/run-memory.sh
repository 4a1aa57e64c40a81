#!/usr/bin/env bash
# Peak memory of all the processes of a folder run, against the number of
# maps.
#
#   bench/run-memory.sh [BUILD_DIR] [JOBS] [N...]    (defaults: build, 4, 60 240)
#
# For each N, N classroom maps (`kvgen classroom N`) are converted by
# `kvconv -j JOBS` while the resident memory (VmRSS) of kvconv, its workers
# and their picture helpers is read from /proc every 20 ms and summed: the
# largest sum is the run's peak, shown in all and per worker. Beside it the
# peak of each program: the largest resident memory (VmHWM) and address
# space (VmPeak, what a worker's memory bound counts) among its processes.
# The peaks should be the same whatever the number of maps.
set -euo pipefail
. "$(dirname "$0")/common.sh"
build=${1:-build}
jobs=${2:-4}
counts=("${@:3}")
[ ${#counts[@]} -gt 0 ] || counts=(60 240)
require_tools "$build/kvconv" "$build/kvconv-worker" "$build/kvconv-picture" "$build/bench/kvgen"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%6s | %8s | %10s | %10s | %13s | %13s | %13s\n' maps wall "all (MiB)" "per worker" kvconv kvconv-worker \
  kvconv-picture
for n in "${counts[@]}"; do
  rm -rf "$work/maps" "$work/maps_KVN"
  "$build/bench/kvgen" classroom "$n" "$work/maps" >/dev/null
  start=$(date +%s.%N)
  "$build/kvconv" -j "$jobs" "$work/maps" >/dev/null 2>&1 &
  watch_peaks $! "$work/peaks" "$work/total"
  wait $!
  end=$(date +%s.%N)
  total=$(cat "$work/total")
  printf '%6d | %6.1f s | %10d | %10d | %13s | %13s | %13s\n' "$n" "$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')" \
    $((total / 1024)) $((total / 1024 / jobs)) "$(peak_of kvconv "$work/peaks")" "$(peak_of kvconv-worker "$work/peaks")" "$(peak_of kvconv-picture "$work/peaks")"
done
echo "(all: the largest sum of the resident memory of kvconv, its $jobs workers and their picture helpers"
echo " at one moment, sampled every 20 ms; per worker: that sum over $jobs. Each program: peak resident"
echo " memory / peak address space of the largest of its processes, in MiB)"
