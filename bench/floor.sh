#!/usr/bin/env bash
# The CPU time of a folder run against the floor of its unavoidable work.
#
#   bench/floor.sh [BUILD_DIR] [N]      (defaults: build, 30)
#
# kvgen writes N classroom maps (format version 19: 40 titled objects, four
# pictures, 50 arrows; a full image of about 2160 x 1100 pixels) into a
# temporary folder, and `kvconv -j 1` converts the folder under /usr/bin/time.
# Its user + system time counts the picture helper too: kvconv kills and
# waits for kvconv-picture before it ends, so the helper's time is folded
# into the figures wait4 hands to /usr/bin/time (the task clock of perf stat,
# which counts every descendant whether waited for or not, agrees within a
# few per cent; the helper takes about 7 % of a run).
# Then build/bench/floor measures, on the packages written, the CPU time of
# encoding their two JPEG pictures, deflating their entries at level 6 and
# writing the compressed bytes to a file: the work no conversion can skip,
# once deflated by zlib and once by libdeflate (which kvconv deflates with).
# The ratio of kvconv's time to a floor is the figure to bring down (the
# target is 1.5); both are given.
# Last, the start-up: `kvconv --version` and converting one empty map, each
# run several times in a row, CPU (user + system) and wall time per run.
set -euo pipefail
. "$(dirname "$0")/common.sh"
build=${1:-build}
n=${2:-30}
[[ $n =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/floor.sh [BUILD_DIR] [N]" >&2; exit 2; }
require_tools "$build/bench/kvgen" "$build/bench/floor" "$build/kvconv" "$build/kvconv-picture" /usr/bin/time

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ms SECONDS COUNT: the milliseconds of one of COUNT, two decimals.
ms() { awk -v s="$1" -v c="$2" 'BEGIN { printf "%.2f", s * 1000 / c }'; }

"$build/bench/kvgen" classroom "$n" "$work/maps"
/usr/bin/time -o "$work/time" -f "%U %S %e" "$build/kvconv" -j 1 "$work/maps" >"$work/log" 2>"$work/err" || {
  echo "floor.sh: kvconv failed:" >&2
  cat "$work/err" >&2
  exit 1
}
read -r user sys wall <"$work/time"
written=$(find "$work/maps_KVN" -name '*.kvn' | wc -l)
[ "$written" -eq "$n" ] || { echo "floor.sh: kvconv wrote $written packages of $n" >&2; exit 1; }

"$build/bench/floor" --scratch "$work" "$work/maps_KVN" >"$work/floor"
read -r _ floorZlib floorLibdeflate count < <(tail -n 1 "$work/floor")
[ "$count" -eq "$n" ] || { echo "floor.sh: floor measured $count packages of $n" >&2; exit 1; }
sed '$d' "$work/floor"

kvconv_cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
echo
echo "$n classroom maps, kvconv -j 1 (with its picture helper):"
echo "  kvconv  $(ms "$kvconv_cpu" "$n") ms CPU per map (user $user s, system $sys s in all; wall $wall s)"
echo "  floor   $(ms "$floorZlib" "$n") ms CPU per map with zlib, $(ms "$floorLibdeflate" "$n") ms with libdeflate" \
  "(JPEG encoding, deflate at level 6, file writes)"
awk -v k="$kvconv_cpu" -v z="$floorZlib" -v l="$floorLibdeflate" \
  'BEGIN { printf "  ratio   %.2f to the floor with zlib, %.2f to the floor with libdeflate (the target is 1.5 or less)\n", k / z, k / l }'

# CPU and wall time of one run of a command, as the mean of `runs` runs in a
# row (one /usr/bin/time over all, so that its 10 ms steps shrink per run).
startup() {
  local runs=$1
  shift
  /usr/bin/time -o "$work/time" -f "%U %S %e" bash -c 'for ((i = 0; i < '"$runs"'; ++i)); do "$@" >/dev/null 2>&1 || exit 1; done' _ "$@" || {
    echo "floor.sh: $* failed" >&2
    exit 1
  }
  read -r user sys wall <"$work/time"
  echo "$(ms "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$runs") ms CPU, $(ms "$wall" "$runs") ms wall"
}
"$build/bench/kvgen" folder 1 "$work/empty"
echo
echo "Start-up (the mean of 20 and 10 runs in a row):"
echo "  kvconv --version      $(startup 20 "$build/kvconv" --version)"
echo "  one empty map         $(startup 10 "$build/kvconv" "$work/empty/map0.kv")"
