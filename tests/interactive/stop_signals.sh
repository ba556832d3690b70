#!/usr/bin/env bash
# Ctrl-C at a real terminal (a private tmux server). In a search paused with
# 'p' it ends the pause and stops the search, which keeps its trees. At a
# prompt (a command asking for its arguments, a half-typed line, "pause;"
# waiting for a key) it drops the line and that command ("User interrupt...")
# and the session goes on: the trees are saved and the history written at
# "quit". Then other sessions: SIGTERM at the prompt ends the input, and two
# stop signals at once end the program, which first gives the terminal back
# (alternate screen left, line mode and echo on).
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

# A session of its own named $1 that keeps the program's exit status and the
# terminal's modes afterwards; prints the program's process id.
other_session() {
    tm new-session -d -s "$1" -x 100 -y 20 \
        "cd '$work' && env HOME='$work/home' TERM=screen '$vuk'; echo \$? > $1.status; stty -a > $1.modes; sleep 60"
    for ((i = 0; i < wait_steps; i++)); do
        tm capture-pane -p -t "$1" | grep -q '^vuk\*>$' && break
        sleep 0.05
    done
    pgrep -P "$(tm display -p -t "$1" '#{pane_pid}')"
}
# The program of session $1 ended with one of the statuses $2 and gave the
# terminal back: its screen left, line mode and echo on.
ended_with() {
    local i status
    for ((i = 0; i < wait_steps; i++)); do
        [ -s "$work/$1.modes" ] && break
        sleep 0.05
    done
    status=$(cat "$work/$1.status" 2>/dev/null)
    [ -n "$status" ] && grep -qw -- "$status" <<<"$2" || fail "$1: exit status '$status', not one of $2"
    [ "$(tm display -p -t "$1" '#{alternate_on}')" = 0 ] || fail "$1: the program's screen stayed on"
    if ! grep -Eq '(^| )icanon( |;|$)' "$work/$1.modes" || grep -Eq '(^| )-(icanon|echo)( |;|$)' "$work/$1.modes"; then
        echo "FAIL: $1: the terminal's modes were not given back:"
        cat "$work/$1.modes"
        exit 1
    fi
}

# SIGTERM at the prompt ends the input: the program ends as at the end of
# piped commands.
pid=$(other_session term)
[ -n "$pid" ] || fail "no program in the session"
kill -TERM "$pid"
ended_with term 0

# Two stop signals before the first was taken: the process is held while
# both are sent, so that they come together when it goes on.
pid=$(other_session twice)
[ -n "$pid" ] || fail "no program in the session"
kill -STOP "$pid"
kill -INT "$pid"
kill -TERM "$pid"
kill -CONT "$pid"
ended_with twice "130 143"
echo "PASS"
