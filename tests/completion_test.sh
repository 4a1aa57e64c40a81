#!/usr/bin/env bash
# The bash completion of kvconv and kvdump completes what the programs'
# --help lists, and the maps and folders the user may give.
#   completion_test.sh COMPLETION_FILE KVCONV KVDUMP
# Not under errexit or nounset: the completion functions are not written for them.
completion=$(realpath "$1") kvconv=$(realpath "$2") kvdump=$(realpath "$3")
source /usr/share/bash-completion/bash_completion
source "$completion"
fail() { echo "completion_test: $*" >&2; exit 1; }

# Completes the words of a command line (the last one being completed) with
# the function given; the answers are in COMPREPLY.
complete_line() {
  local fn=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$fn" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
}

# The programs are found on PATH under their own names.
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
ln -s "$kvconv" "$bin/kvconv"
ln -s "$kvdump" "$bin/kvdump"
PATH=$bin:$PATH

options=$("$kvconv" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
[ "$(wc -w <<< "$options")" -ge 8 ] || fail "kvconv --help lists too few options: $options"
complete_line _kvconv kvconv --
for option in $options; do
  [[ " ${COMPREPLY[*]} " == *" $option "* ]] || fail "kvconv -- does not offer $option (offers: ${COMPREPLY[*]})"
done
complete_line _kvconv kvconv --codepage 125
[[ " ${COMPREPLY[*]} " == *" 1252 "* ]] || fail "--codepage does not offer 1252"

# Maps in every letter case of ".kv" and folders, nothing else.
mkdir -p "$bin/maps/classe" && touch "$bin/maps/"{a.kv,B.KV,c.Kv,d.kV,e.kvn,x.txt,kv}
cd "$bin/maps"
offered() { printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' '; }
for line in "_kvconv kvconv" "_kvconv kvconv -j 2" "_kvdump kvdump kv" "_kvdump kvdump export"; do
  complete_line $line ""
  [ "$(offered)" = "B.KV a.kv c.Kv classe d.kV " ] || fail "$line offers: $(offered)"
done

complete_line _kvdump kvdump ""
for command in rvf rvf-html html-rvf kv kvn export layout paint-demo; do
  [[ " ${COMPREPLY[*]} " == *" $command "* ]] || fail "kvdump does not offer $command"
done
echo "completion_test: all offered"
