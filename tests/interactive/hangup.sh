#!/usr/bin/env bash
# The terminal closed (the hangup of its session) while a search runs with a
# tree file open: the hangup ends the run as SIGTERM does. The search stops,
# the input ends, and the tree file is closed whole at its name, holding every
# tree the session reported saved.
# Exit status 77 (skipped) when tmux is missing or cannot start.
set -u
vuk=$(realpath "$1")
matrix=$(realpath "$(dirname "$0")/../../examples/example.xread")
name=hangup
rows=40
source "$(dirname "$0")/session.sh"

wait_for '^vuk\*>$'
type_line "proc $matrix\\;"
wait_for '^Matrix \(400x100'
type_line 'tsave *hup.tre\;'
wait_for '^Tree file: hup\.tre'
type_line 'mult = replications 2 hold 2\;'
wait_for '^Best score \(TBR\)'
type_line 'save\;'
wait_for 'trees saved to hup\.tre'
saved=$(screen_text | sed -n 's/^\([0-9]*\) trees saved to hup\.tre.*/\1/p' | tail -1)
type_line 'mult 100000 = hold 1\;'
wait_for '^Repl\. Algor\.'
# the pane's process is the program, or the shell that started it
pane=$(tm display -p '#{pane_pid}')
pid=$(pgrep -P "$pane" || echo "$pane")
[ -n "$pid" ] || fail "no program in the session"
tm kill-server
for ((i = 0; i < wait_steps; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    pause 0.05
done
if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    echo "FAIL: the program still ran 120 s after its terminal closed"
    exit 1
fi
[ "$(tail -c 9 "$work/hup.tre")" = $';\nproc/;' ] || { echo "FAIL: hup.tre was not closed:"; tail -c 200 "$work/hup.tre"; exit 1; }
in_file=$(grep -c '^(' "$work/hup.tre")
[ "$in_file" -eq "${saved:-0}" ] || { echo "FAIL: ${saved:-no} trees reported saved, $in_file in hup.tre"; exit 1; }
echo "PASS"
