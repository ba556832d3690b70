#!/usr/bin/env bash
# "getresponse" at a real terminal (a private tmux server): 'Y' answers 1,
# 'n' 0 and Escape 2 (cancel). With no terminal the answer is always 2 (see
# the case script/iexpr_state).
# Exit status 77 (skipped) when tmux is missing or cannot start.
set -u
vuk=$(realpath "$1")
name=getresponse
rows=40
source "$(dirname "$0")/session.sh"

wait_for '^vuk\*>$'
type_line 'macro=\;'
wait_for 'Macro language is ON'

ask() {
    type_line "set 1 getresponse[Question $1?]\\;"
    wait_for "^Question $1\?"
    tm send-keys "$2"
    # the answer is taken (the prompt is wiped) before the next line is typed:
    # keys that arrive together with it would be no answer
    wait_gone 'Yes, no, cancel'
    type_line "quote answer $1 is '1'\\;"
    wait_for "^answer $1 is $3 *$"
}
ask one Y 1
ask two n 0
ask three Escape 2

type_line 'quit\;'
wait_for_exit
echo "PASS"
