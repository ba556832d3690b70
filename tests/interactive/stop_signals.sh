#!/usr/bin/env bash
# Ctrl-C at a real terminal (a private tmux server). In a search paused with
# 'p' it ends the pause and stops the search, which keeps its trees. At a
# prompt (a command asking for its arguments, a half-typed line, "pause;"
# waiting for a key) it drops the line and that command ("User interrupt...")
# and the session goes on: the trees are saved and the history written at
# "quit". Then a second session is sent two stop signals at once: the second
# ends the program, which first gives the terminal back (alternate screen
# left, line mode and echo on).
# Exit status 77 (skipped) when tmux is missing or cannot start.
set -u
vuk=$(realpath "$1")
matrix=$(realpath "$(dirname "$0")/../../examples/example.xread")
name=stops
rows=40
source "$(dirname "$0")/session.sh"

wait_for '^vuk\*>$'
type_line "proc $matrix\\;"
wait_for '^Matrix \(400x100'
type_line 'mult 100000 = hold 1\;'
wait_for '^Repl\. Algor\.'
tm send-keys -l p
wait_for 'Program is paused\.\.\. press <enter> to continue\.\.\.'
tm send-keys C-c
wait_for '^Search was interrupted\.\.\.$'
wait_for '^Best score \(TBR\): [0-9]+\.  [0-9]+ trees retained\.$'
kept=$(trees_retained)
wait_for '^vuk\*>$'

type_line 'mult'
wait_for '^mult>$'
tm send-keys C-c
wait_count 1 '^User interrupt\.\.\.$'
wait_for '^vuk\*>$'

tm send-keys -l 'quote half typed'
wait_for '^vuk\*>quote half typed$'
tm send-keys C-c
wait_count 2 '^User interrupt\.\.\.$'
wait_for '^vuk\*>$'

type_line 'pause\;'
wait_for '^vuk\*>pause;$'
tm send-keys C-c
wait_count 3 '^User interrupt\.\.\.$'
wait_for '^vuk\*>$'
[ "$(count '^half typed')" -eq 0 ] || fail "the interrupted line ran"

quit_keeping_trees "$kept"
history=$(tr '\001' '\n' <"$work/home/.vuk_history" 2>/dev/null)
if ! grep -qx 'pause;' <<<"$history" || grep -q 'half typed' <<<"$history"; then
    echo "FAIL: unexpected history file: '$history'"
    exit 1
fi

# Two stop signals before the first was taken: the process is held while
# both are sent, so that they come together when it goes on.
tm new-session -d -s second -x 100 -y 20 \
    "cd '$work' && env HOME='$work/home' TERM=screen '$vuk'; echo \$? > status; stty -a > modes; sleep 60"
for ((i = 0; i < 600; i++)); do
    tm capture-pane -p -t second | grep -q '^vuk\*>$' && break
    sleep 0.05
done
pid=$(pgrep -P "$(tm display -p -t second '#{pane_pid}')")
[ -n "$pid" ] || fail "no program in the second session"
kill -STOP "$pid"
kill -INT "$pid"
kill -TERM "$pid"
kill -CONT "$pid"
for ((i = 0; i < 600; i++)); do
    [ -s "$work/modes" ] && break
    sleep 0.05
done
status=$(cat "$work/status" 2>/dev/null)
if [ "$status" != 130 ] && [ "$status" != 143 ]; then
    echo "FAIL: the second signal did not end the program (status '$status')"
    exit 1
fi
if [ "$(tm display -p -t second '#{alternate_on}')" != 0 ]; then
    echo "FAIL: the program's screen stayed on after the signal"
    exit 1
fi
if ! grep -Eq '(^| )icanon( |;|$)' "$work/modes" || grep -Eq '(^| )-(icanon|echo)( |;|$)' "$work/modes"; then
    echo "FAIL: the terminal's modes were not given back:"
    cat "$work/modes"
    exit 1
fi
echo "PASS"
