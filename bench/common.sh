# What the bench scripts share; they source it:  . "$(dirname "$0")/common.sh"

# require_tools TOOL...: ends the script with status 2 unless every TOOL is
# an executable file, saying which is missing and where it comes from.
require_tools() {
  local tool hint
  for tool; do
    [ -x "$tool" ] && continue
    hint="run ./setup.sh"
    [ "$tool" = /usr/bin/time ] && hint="/usr/bin/time comes with scripts/deps.sh"
    echo "$(basename "$0"): $tool is missing ($hint)" >&2
    exit 2
  done
}

# seconds_sum A B: A + B (user and system seconds into CPU seconds).
seconds_sum() { awk -v a="$1" -v b="$2" 'BEGIN { print a + b }'; }

# median FILE COLUMN: the median of the numbers in column COLUMN of FILE
# (the mean of the middle two for an even count).
median() {
  awk -v c="$2" '{ print $c }' "$1" | sort -g |
    awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# watch_peaks PID OUT [TOTAL]: until PID ends, follows it, the processes it
# started and their own, every 20 ms, and then writes to OUT the largest
# resident memory (VmHWM) and address space (VmPeak) of each program name
# among them (PID's own included), in kB, one "name rss vm" line each; with TOTAL, writes there
# the largest sum of the resident memory (VmRSS) of PID and all of them at
# one moment, in kB.
watch_peaks() {
  local root=$1 out=$2 total=${3:-} pid key value name hwm vm now sum peak=0 file
  local -a queue kids
  local -A rss=() space=()
  while [ -d "/proc/$root" ]; do
    queue=("$root")
    sum=0
    while [ ${#queue[@]} -gt 0 ]; do
      pid=${queue[0]}
      queue=("${queue[@]:1}")
      name="" hwm=0 vm=0 now=0
      { while read -r key value _; do
          case $key in Name:) name=$value ;; VmHWM:) hwm=$value ;; VmPeak:) vm=$value ;; VmRSS:) now=$value ;; esac
        done <"/proc/$pid/status"; } 2>/dev/null || continue
      [ -n "$name" ] || continue
      sum=$((sum + now))
      if [ "$hwm" -gt "${rss[$name]:-0}" ]; then rss[$name]=$hwm; fi
      if [ "$vm" -gt "${space[$name]:-0}" ]; then space[$name]=$vm; fi
      for file in "/proc/$pid/task/"*/children; do
        kids=()
        { read -r -a kids <"$file" || true; } 2>/dev/null
        queue+=("${kids[@]}")
      done
    done
    if [ "$sum" -gt "$peak" ]; then peak=$sum; fi
    sleep 0.02
  done
  for name in "${!rss[@]}"; do echo "$name ${rss[$name]} ${space[$name]}"; done >"$out"
  if [ -n "$total" ]; then echo "$peak" >"$total"; fi
}

# peak_of NAME PEAKS: "RSS / VM" in MiB of program NAME in the file
# watch_peaks wrote, "-" when it did not run.
peak_of() {
  awk -v n="$1" '$1 == n { printf "%d / %d", $2 / 1024, $3 / 1024; found = 1 } END { if (!found) printf "-" }' "$2"
}
