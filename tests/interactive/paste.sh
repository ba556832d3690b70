#!/usr/bin/env bash
# Text pasted at a real terminal (a private tmux server) while a search runs:
# none of it is lost, and none of it steers the search, though it holds the
# letters that do ('p' pauses, 'm' moves on). Once ESC stops the search the
# pasted command lines run in order, a matrix keeps every taxon name whole
# and a tree list over several lines is read. A question is never answered
# by pasted text: it is kept for the next line, and a key pressed alone
# answers.
# Exit status 77 (skipped) when tmux is missing or cannot start.
set -u
vuk=$(realpath "$1")
matrix=$(realpath "$(dirname "$0")/../../examples/example.xread")
name=paste
rows=60
source "$(dirname "$0")/session.sh"

# Pastes the text as a terminal does (lines end with a carriage return).
paste_text() {
    printf '%s' "$1" >"$work/paste.txt"
    tm load-buffer "$work/paste.txt"
    tm paste-buffer -d
}
status_row() { screen_text | grep -E '^[0-9]+ +(WAG|SPR|TBR) ' | tail -1; }
# Waits until the search has written its status row twice more: a look at
# the keyboard precedes every new status row.
wait_two_polls() {
    local before i n
    for ((n = 0; n < 2; n++)); do
        before=$(status_row)
        for ((i = 0; i < wait_steps; i++)); do
            [ "$(status_row)" != "$before" ] && break
            pause 0.05
        done
        [ "$(status_row)" != "$before" ] || fail "the search's status row stopped changing"
    done
}

wait_for '^vuk\*>$'
type_line "proc $matrix\\;"
wait_for '^Matrix \(400x100'
type_line 'mult 100000 = hold 1\;'
wait_for '^[0-9]+ +(WAG|SPR|TBR) '

paste_text 'quote PA1;
mxproc 13;
quote pasted PA2;
xread 2 4
Homo 01
Pan 01
Gorilla 10
Pongo 11
;
tread (Homo (Pan
(Gorilla Pongo)));
xread-;
'
wait_two_polls
[ "$(count 'Program is paused|Are you sure')" -eq 0 ] || fail "pasted text steered the search"
[ "$(count '^PA1$')" -eq 0 ] || fail "a pasted line ran while the search ran"
# an arrow key typed ahead is kept as that key: it recalls the last line
tm send-keys Up
tm send-keys Escape
wait_for '^Best score \(TBR\): [0-9]+\.  [0-9]+ trees retained\.$'
wait_for '^PA1$'
wait_for '^Max\. number of input files is 13'
wait_for '^pasted PA2$'
wait_for '^1 trees read'
for taxon in Homo Pan Gorilla Pongo; do wait_for "^$taxon +[01]{2} *$"; done
wait_count 2 '^vuk\*>xread-;$'
[ "$(count 'Unknown command|Error')" -eq 0 ] || fail "a pasted line lost characters"
tm send-keys Enter
wait_count 2 '^Homo +01 *$'
wait_for '^vuk\*>$'

# a question (ESC with a break text): pasted text holding y and n is no
# answer; 'n' pressed alone lets the search go on, and the pasted line runs
# once the search has ended. The waits count the rows that the first part
# left on the screen, so that ESC comes while the second search runs.
rows_before=$(count '^[0-9]+ +(WAG|SPR|TBR) ')
type_line 'break /Really stop?\;'
type_line "proc $matrix\\;"
wait_count 2 '^Matrix \(400x100'
type_line 'mult 100000 = hold 1\;'
wait_count 2 '^Repl\. Algor\.'
wait_count $((rows_before + 1)) '^[0-9]+ +(WAG|SPR|TBR) '
tm send-keys Escape
wait_count 1 '^Really stop\? \(y/n\)$'
paste_text 'quote yes no;
'
# the pasted text read before 'n' comes, which would else be one more key of it
sleep 0.3
tm send-keys -l n
wait_two_polls
[ "$(count '^yes no$')" -eq 0 ] || fail "the pasted line ran during the search"
tm send-keys Escape
wait_count 2 '^Really stop\? \(y/n\)$'
tm send-keys -l y
wait_for '^Search was interrupted\.\.\.$'
wait_for '^yes no$'
wait_for '^vuk\*>$'

type_line 'quit\;'
wait_for_exit
echo "PASS"
