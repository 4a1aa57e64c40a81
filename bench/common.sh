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
