#!/usr/bin/env bash
# What the largest maps cost: CPU time and peak memory of converting them.
#
#   bench/largest-maps.sh [BUILD_DIR]      (default: build)
#
# kvgen makes the largest maps a user might really make: 5000 titled objects
# and 5000 arrows (`kvgen large`); four pictures as large as the picture
# limits allow, 8192 x 8192 pixels, a BMP, a JPEG and a PNG of a photograph
# and an SVG document (`kvgen pictures`); a title of 20,000 words (`kvgen
# longtitle`); all of these in one map (`kvgen largest`). Each is converted
# by `kvconv -j 1` under /usr/bin/time: CPU seconds (user + system; kvconv
# waits for the picture helper it starts, so the helper's are counted) and
# the peak resident memory of each program of the conversion: kvconv, its
# picture helper and any other process of kvconv's, each process's
# high-water mark (VmHWM) read from /proc every 20 ms while it runs, the
# largest of a program's processes shown. Beside them /usr/bin/time's peak,
# that of the largest process, exact. Then hostile maps, each stopped after
# 60 s ("over 60 s"): a title of 200,000 words, 5000 curved arrows whose
# control points lie near (INT32_MAX, INT32_MIN), a million objects.
# The warnings of each conversion follow the table.
set -euo pipefail
. "$(dirname "$0")/common.sh"
build=${1:-build}
require_tools "$build/kvconv" "$build/kvconv-picture" "$build/bench/kvgen" /usr/bin/time
limit=60
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-38s | %6s | %8s | %9s | %13s | %11s | %7s | %s\n' map ".kv MB" CPU wall kvconv helper largest \
  "other programs"
# convert WHAT MAP [LIMIT]: converts MAP on one worker, stopped after LIMIT
# seconds when given, and prints its row; its warnings go to the notes.
convert() {
  local what=$1 map=$2 bound=${3:-} status=0 wall user sys kb
  local -a command=("$build/kvconv" -j 1 "$map")
  [ -z "$bound" ] || command=(timeout -k 1 "$bound" "${command[@]}")
  rm -f "${map}n"
  /usr/bin/time -o "$work/time" -f "%e %U %S %M" "${command[@]}" >/dev/null 2>"$work/err" &
  watch_peaks $! "$work/peaks"
  wait $! || status=$?
  read -r wall user sys kb < <(tail -n 1 "$work/time")
  local cpu wallText largest=$((kb / 1024))
  cpu=$(printf '%.2f s' "$(seconds_sum "$user" "$sys")") wallText=$(printf '%.2f s' "$wall")
  if [ -n "$bound" ] && { [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; }; then
    # The killed kvconv's figures never reach /usr/bin/time; the peaks seen do.
    cpu="-" wallText="over $bound s" largest="-"
  elif [ "$status" -ne 0 ]; then
    wallText="failed ($status)"
  fi
  printf '%-38s | %6.1f | %8s | %9s | %13s | %11s | %7s | %s\n' "$what" \
    "$(awk -v b="$(stat -c %s "$map")" 'BEGIN { print b / 1e6 }')" "$cpu" "$wallText" "$(peak_of kvconv "$work/peaks")" \
    "$(peak_of kvconv-picture "$work/peaks")" "$largest" \
    "$(awk '$1 != "kvconv" && $1 != "kvconv-picture" && $1 != "time" && $1 != "timeout" && $1 != "bash" {
             printf "%s%s %d / %d", s, $1, $2 / 1024, $3 / 1024; s = ", " }' "$work/peaks")"
  { grep -v '^Conversione\|^---' "$work/err" | cut -c 1-200 | sed "s|^|  $what: |"; } >>"$work/notes" || true
  rm -f "${map}n"
}

kvgen=$build/bench/kvgen
"$kvgen" large 5000 "$work/large.kv"
convert "5000 objects, 5000 arrows" "$work/large.kv"
"$kvgen" pictures 8192 "$work/pictures.kv"
convert "4 pictures of 8192 x 8192 pixels" "$work/pictures.kv"
rm -f "$work/pictures.kv"
"$kvgen" longtitle 20000 "$work/longtitle.kv"
convert "a title of 20,000 words" "$work/longtitle.kv"
"$kvgen" largest 5000 "$work/largest.kv"
convert "all of them in one map" "$work/largest.kv"
rm -f "$work/largest.kv"

"$kvgen" longtitle 200000 "$work/hostile-title.kv"
convert "a title of 200,000 words" "$work/hostile-title.kv" "$limit"
"$kvgen" farcurves 5000 "$work/farcurves.kv"
convert "5000 curves to (INT32_MAX, INT32_MIN)" "$work/farcurves.kv" "$limit"
"$kvgen" objects 1000000 "$work/objects.kv"
convert "1,000,000 objects" "$work/objects.kv" "$limit"

echo "(CPU: user + system seconds, the picture helper's included. Memory in MiB: peak resident"
echo " memory / peak address space of kvconv, of its picture helper kvconv-picture and of any other"
echo " program kvconv starts; largest: the peak resident memory of the largest process, as"
echo " /usr/bin/time gives it)"
if [ -s "$work/notes" ]; then
  echo
  echo "What the conversions said:"
  cat "$work/notes"
fi
