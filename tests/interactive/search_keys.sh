#!/usr/bin/env bash
# Interrupt keys during a search at a real terminal (a private tmux server):
# with a break text set, ESC asks it with "(y/n)"; 'n' lets the search go on,
# 'y' stops it, and the trees it had found stay in memory for "tsave".
# Exit status 77 (skipped) when tmux is missing or cannot start.
set -u
vuk=$(realpath "$1")
matrix=$(realpath "$(dirname "$0")/../../examples/example.xread")
name=keys
rows=40
source "$(dirname "$0")/session.sh"

wait_for '^vuk\*>$'
type_line "proc $matrix\\;"
wait_for '^Matrix \(400x100'
type_line 'break /Really stop?\;'
type_line 'mult 100000 = hold 1\;'
wait_for '^Repl\. Algor\.'

tm send-keys Escape
wait_count 1 '^Really stop\? \(y/n\)$'
tm send-keys -l n
sleep 0.5
if [ "$(count 'Search was interrupted')" -ne 0 ]; then
    echo "FAIL: 'n' stopped the search:"
    screen_text
    exit 1
fi

tm send-keys Escape
wait_count 2 '^Really stop\? \(y/n\)$'
tm send-keys -l y
wait_for '^Search was interrupted\.\.\.$'
wait_for '^Best score \(TBR\): [0-9]+\.  [0-9]+ trees retained\.$'
kept=$(screen_text | sed -n 's/^Best score (TBR): [0-9]*\.  \([0-9]*\) trees retained\.$/\1/p' | tail -1)

type_line 'tsave *stopped.tre; save; tsave /\;'
wait_for "^vuk\\*>tsave \\*stopped\\.tre; save; tsave /;$"
type_line 'quit\;'
wait_for_exit

saved=$(grep -c '^(' "$work/stopped.tre")
if [ "$kept" -lt 1 ] || [ "$saved" -ne "$kept" ]; then
    echo "FAIL: $kept trees retained, $saved saved:"
    cat "$work/stopped.tre"
    exit 1
fi
echo "PASS"
