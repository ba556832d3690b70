#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer. The layers, from
# the bottom: shell < data < trees < kernels < optim < search/pack <
# search/swap < search/strategy < consensus < script, cscript, parallel,
# landmarks, dcomp, criteria < program. A file may include its own layer and those below; a lower
# layer reaches a higher one only through the hooks it owns (shell/errors.h).
# Usage: scripts/check_layers.sh [SRC_DIR]   (default: the src folder beside this script)
set -euo pipefail
src=${1:-"$(dirname "$0")/../src"}
cd "$src"
find . \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | LC_ALL=C sort | xargs awk '
function layer(path) {
    if (path ~ /^shell\//) return 0
    if (path ~ /^data\//) return 1
    if (path ~ /^trees\//) return 2
    if (path ~ /^kernels\//) return 3
    if (path ~ /^optim\//) return 4
    if (path ~ /^search\/pack\//) return 5
    if (path ~ /^search\/swap\//) return 6
    if (path ~ /^search\/strategy\//) return 7
    if (path ~ /^consensus\//) return 8
    if (path ~ /^(script|cscript|parallel|landmarks|dcomp|criteria)\//) return 9
    if (path ~ /^program\// || path == "main.cpp") return 10
    return -1
}
FNR == 1 {
    own = layer(FILENAME)
    if (own < 0) { print FILENAME ": not in a known layer (add its folder to scripts/check_layers.sh)"; bad = 1 }
}
own >= 0 && /^[ \t]*#[ \t]*include[ \t]*"/ {
    header = $0
    sub(/^[^"]*"/, "", header)
    sub(/".*$/, "", header)
    if (layer(header) > own) { print FILENAME ":" FNR ": includes \"" header "\" from a higher layer"; bad = 1 }
}
END {
    if (bad) exit 1
    print "layers: every include points down or across"
}'
