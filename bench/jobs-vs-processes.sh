#!/usr/bin/env bash
# A folder run on K workers against K separate one-worker runs at once.
#
#   bench/jobs-vs-processes.sh [BUILD_DIR] [N] [RUNS]    (defaults: build, 120, 5)
#
# N classroom maps. For K = 2, 4, 8 and one less than the processors this
# process may run on (nproc), as far as the machine has them: `kvconv -j K`
# on the folder of all the maps (A) against K `kvconv -j 1` processes started
# together, each on a folder of its own holding every K-th map (B; the
# folders are made beforehand). A and B are run in turn, A B A B ..., RUNS
# times each; then the same with -j 1 and -j <all processors>. Every run
# converts into a fresh mirror (the last one is removed before it, outside
# the timing) and must leave all N packages. Figures are medians: the wall
# time, which workers are there to bring down, and beside it the CPU time
# (user + system of every process: kvconv waits for the processes it starts,
# the picture helpers among them, so /usr/bin/time counts them too). The
# ratio is A's wall time over B's: 1.00 when K workers do as well as K
# separate processes, nothing shared but the cores and their caches. Other
# work on the machine moves the figures; the load average is printed before
# and after.
set -euo pipefail
. "$(dirname "$0")/common.sh"
build=${1:-build}
n=${2:-120}
runs=${3:-5}
[[ $n =~ ^[1-9][0-9]*$ && $runs =~ ^[1-9][0-9]*$ ]] ||
  { echo "usage: bench/jobs-vs-processes.sh [BUILD_DIR] [N] [RUNS]" >&2; exit 2; }
require_tools "$build/kvconv" "$build/bench/kvgen" /usr/bin/time
kvconv=$(realpath -s "$build/kvconv")
cores=$(nproc)
mapfile -t ks < <(for k in 2 4 8 $((cores - 1)); do
  if [ "$k" -ge 2 ] && [ "$k" -le "$cores" ] && [ "$k" -le "$n" ]; then echo "$k"; fi
done | sort -nu)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/kvgen" classroom "$n" "$work/maps" >/dev/null
maps=("$work"/maps/*.kv)
for k in "${ks[@]}"; do
  for ((i = 0; i < ${#maps[@]}; ++i)); do
    mkdir -p "$work/k$k/part$((i % k))"
    ln "${maps[i]}" "$work/k$k/part$((i % k))/"
  done
done

# timed OUT FOLDER... -- COMMAND...: removes the mirrors of the FOLDERs, runs
# COMMAND under /usr/bin/time, checks that the mirrors hold N packages in
# all and appends "wall cpu" to OUT.
timed() {
  local out=$1 folders=() folder wall user sys
  shift
  while [ "$1" != -- ]; do folders+=("$1"); shift; done
  shift
  for folder in "${folders[@]}"; do rm -rf "${folder}_KVN"; done
  /usr/bin/time -o "$work/time" -f "%e %U %S" "$@" >/dev/null 2>"$work/err" || {
    echo "jobs-vs-processes.sh: $* failed:" >&2
    cat "$work/err" "$work/time" >&2
    exit 1
  }
  local written=0
  for folder in "${folders[@]}"; do
    written=$((written + $(find "${folder}_KVN" -name '*.kvn' | wc -l)))
  done
  [ "$written" -eq "$n" ] || { echo "jobs-vs-processes.sh: $* wrote $written packages of $n" >&2; exit 1; }
  read -r wall user sys <"$work/time"
  echo "$wall $(seconds_sum "$user" "$sys")" >>"$out"
}
# K kvconv -j 1 processes at once, one on each folder; fails when one does.
processes() {
  local pids=() folder pid status=0
  for folder; do
    "$kvconv" -j 1 "$folder" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  return "$status"
}
export -f processes
export kvconv

echo "$n classroom maps, $runs runs of each in turn (medians), $cores processors;" \
     "load average before: $(cut -d ' ' -f 1-3 /proc/loadavg)"
echo
printf '%3s | %10s | %16s | %5s | %9s | %15s\n' K "-j K wall" "K processes wall" ratio "-j K CPU" "K processes CPU"
for k in "${ks[@]}"; do
  parts=("$work/k$k"/part*)
  for ((r = 0; r < runs; ++r)); do
    timed "$work/a$k" "$work/maps" -- "$kvconv" -j "$k" "$work/maps"
    timed "$work/b$k" "${parts[@]}" -- bash -c 'processes "$@"' _ "${parts[@]}"
  done
  a=$(median "$work/a$k" 1) b=$(median "$work/b$k" 1)
  printf '%3d | %8.2f s | %14.2f s | %5.2f | %7.2f s | %13.2f s\n' "$k" "$a" "$b" \
    "$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')" "$(median "$work/a$k" 2)" "$(median "$work/b$k" 2)"
done
echo "(ratio: the -j K wall time over the K processes'; 1.00 is as fast as separate processes)"

for ((r = 0; r < runs; ++r)); do
  timed "$work/one" "$work/maps" -- "$kvconv" -j 1 "$work/maps"
  timed "$work/all" "$work/maps" -- "$kvconv" -j "$cores" "$work/maps"
done
one=$(median "$work/one" 1) all=$(median "$work/all" 1)
echo
printf -- '-j %d against -j 1: wall %.2f s against %.2f s, a speed-up of %.2f (CPU %.2f s against %.2f s)\n' \
  "$cores" "$all" "$one" "$(awk -v a="$all" -v o="$one" 'BEGIN { print o / a }')" \
  "$(median "$work/all" 2)" "$(median "$work/one" 2)"
echo "load average after: $(cut -d ' ' -f 1-3 /proc/loadavg)"
