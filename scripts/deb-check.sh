#!/usr/bin/env bash
# Inside a brand-new Debian 12 root: installs the package given, converts the
# example maps with the installed kvconv, starts the installed window
# offscreen, checks that the desktop entry and the MIME types are known to
# the system, then removes the package and checks that nothing of it stays.
#   scripts/deb-check.sh PACKAGE.deb      (run by scripts/test-deb.sh)
set -euo pipefail
deb=$1
fail() { echo "deb-check: $*" >&2; exit 1; }

apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" > /tmp/install.log 2>&1 ||
  { tail -30 /tmp/install.log; fail "the package does not install"; }
dpkg -L kvconv | sort > /tmp/files
echo "== installed: $(wc -l < /tmp/files) paths"

# The example maps, converted by the installed command.
work=$(mktemp -d)
cp -r examples "$work/esempi"
kvconv --report "$work/rapporto.html" "$work/esempi" > "$work/log" 2> "$work/err" ||
  { cat "$work/err"; fail "kvconv did not convert the examples"; }
count=$(find "$work/esempi_KVN" -iname '*.kvn' | wc -l)
maps=$(find "$work/esempi" -iname '*.kv' | wc -l)
[ "$count" -eq "$maps" ] || fail "$count packages for $maps maps"
grep -q "avviso" "$work/err" && { cat "$work/err"; fail "warnings converting the examples"; }
grep -q "$maps convertite" "$work/rapporto.html" || fail "the report does not count $maps maps"
echo "== kvconv converted $count maps"

# The man pages, the completion, the window.
man -w kvconv kvdump kvconv-gui > /dev/null 2>&1 || [ -f /usr/share/man/man1/kvconv.1.gz ] || fail "no man page"
zcat /usr/share/man/man1/kvconv.1.gz | grep -q '^\.SH OPZIONI' || fail "the man page is not the Italian one"
[ -f /usr/share/bash-completion/completions/kvconv ] || fail "no bash completion"
kvconv-gui --help | grep -q "Uso: kvconv-gui" || fail "kvconv-gui --help"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work kvconv-gui "$work/esempi" > "$work/gui.log" 2>&1 &
gui=$!
sleep 3
kill -0 "$gui" 2>/dev/null || { cat "$work/gui.log"; fail "kvconv-gui did not stay up offscreen"; }
kill "$gui"
wait "$gui" 2>/dev/null || true
echo "== kvconv-gui started offscreen"

# Registered with the system: the MIME database and the desktop entries.
[ -f /usr/share/mime/application/x-korvelo-kv.xml ] || fail "the MIME type of .kv maps is not registered"
[ -f /usr/share/mime/application/x-korvelo-kvn.xml ] || fail "the MIME type of .kvn packages is not registered"
grep -q "application/x-korvelo-kv=.*kvconv-gui.desktop" /usr/share/applications/mimeinfo.cache ||
  fail "the desktop entry is not registered for .kv maps"
echo "== desktop entry and MIME types registered"

DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq kvconv > /tmp/remove.log 2>&1 || fail "apt remove failed"
left=$(while read -r f; do [ -f "$f" ] || [ -L "$f" ] && echo "$f"; done < /tmp/files || true)
[ -z "$left" ] || { echo "$left"; fail "files left after apt remove"; }
[ ! -e /usr/share/mime/application/x-korvelo-kv.xml ] || fail "the MIME type stays after apt remove"
! grep -q "kvconv-gui.desktop" /usr/share/applications/mimeinfo.cache 2>/dev/null ||
  fail "the desktop entry stays registered after apt remove"
echo "== apt remove left nothing behind"
