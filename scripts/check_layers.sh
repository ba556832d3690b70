#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer. The layers, from
# the bottom: shell < kernels < data < trees < optim < search/pack <
# search/swap < search/strategy < consensus < script < criteria < parallel <
# landmarks < dcomp < cscript < program. A file may include its own layer and
# those below; a lower layer reaches a higher one only through the hooks it
# owns (shell/hooks.h and the hook pointers of each layer), and the
# subsystems above script reach it by registering their expressions and
# commands into it.
#
# The upward includes that remain from before the layers were enforced are
# listed in scripts/upward_includes.txt, one "FILE HEADER" per line. The check
# fails on an upward include that is not listed, on a listed one that is gone
# (take it off the list) and on any listed file of the shell, which has none.
# Usage: scripts/check_layers.sh [SRC_DIR [LIST]]
#        (defaults: the src folder beside this script, scripts/upward_includes.txt)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
src=${1:-"$here/../src"}
list=${2:-"$here/upward_includes.txt"}
found=$(cd "$src" && find . \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | LC_ALL=C sort | xargs awk '
function layer(path) {
    if (path ~ /^shell\//) return 0
    if (path ~ /^kernels\//) return 1
    if (path ~ /^data\//) return 2
    if (path ~ /^trees\//) return 3
    if (path ~ /^optim\//) return 4
    if (path ~ /^search\/pack\//) return 5
    if (path ~ /^search\/swap\//) return 6
    if (path ~ /^search\/strategy\//) return 7
    if (path ~ /^consensus\//) return 8
    if (path ~ /^script\//) return 9
    if (path ~ /^criteria\//) return 10
    if (path ~ /^parallel\//) return 11
    if (path ~ /^landmarks\//) return 12
    if (path ~ /^dcomp\//) return 13
    if (path ~ /^cscript\//) return 14
    if (path ~ /^program\// || path == "main.cpp") return 15
    return -1
}
FNR == 1 {
    own = layer(FILENAME)
    if (own < 0) print FILENAME " (not in a known layer: add its folder to scripts/check_layers.sh)"
}
own >= 0 && /^[ \t]*#[ \t]*include[ \t]*"/ {
    header = $0
    sub(/^[^"]*"/, "", header)
    sub(/".*$/, "", header)
    if (layer(header) > own) print FILENAME " " header
}' | LC_ALL=C sort -u)
known=$( (grep -v '^[[:space:]]*\(#\|$\)' "$list" || true) | LC_ALL=C sort -u)
bad=0
new=$(LC_ALL=C comm -23 <(printf '%s\n' "$found" | sed '/^$/d') <(printf '%s\n' "$known" | sed '/^$/d'))
gone=$(LC_ALL=C comm -13 <(printf '%s\n' "$found" | sed '/^$/d') <(printf '%s\n' "$known" | sed '/^$/d'))
shell=$(printf '%s\n' "$known" | grep '^shell/' || true)
if [ -n "$new" ]; then
    printf '%s\n' "$new" | sed 's/^\([^ ]*\) \(.*\)$/\1: includes "\2" from a higher layer/'
    bad=1
fi
if [ -n "$gone" ]; then
    printf '%s\n' "$gone" | sed 's/^/no longer included, take it off the list: /'
    bad=1
fi
if [ -n "$shell" ]; then
    printf '%s\n' "$shell" | sed 's/^/the shell includes nothing above it: /'
    bad=1
fi
[ "$bad" = 0 ] || exit 1
echo "layers: every include points down or across ($(printf '%s\n' "$known" | sed '/^$/d' | wc -l) old upward includes listed)"
