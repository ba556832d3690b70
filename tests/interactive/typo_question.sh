#!/usr/bin/env bash
# Typo tolerance at a real terminal (a private tmux server): with "help !"
# a mistyped command word makes vuk ask "Did you mean"; 'y' runs the command
# meant, 'n' leaves the word unknown, 'c' cancels the command.
# Exit status 77 (skipped) when tmux is missing or cannot start.
set -u
vuk=$(realpath "$1")
name=typo
rows=40
source "$(dirname "$0")/session.sh"

# Waits until the question has been asked n times, then answers it.
answer() {
    wait_count "$1" '^Did you mean:$'
    tm send-keys -l "$2"
}

wait_for '^vuk\*>$'
type_line 'help !\;'
wait_for 'threshold=0\.75'

type_line 'mxprox 13\;'
wait_for '^Did you mean:$'
wait_for '^ +command "mxproc"$'
wait_for '^ +"mxprox" \?$'
answer 1 y
wait_for '^Max\. number of input files is 13'

type_line 'mxprox 14\;'
answer 2 n
wait_for 'KELM: Unknown command: mxprox'

type_line 'mxprox 15\;'
answer 3 c
wait_for "Can't match command name!"
if [ "$(count 'input files is 1[45]')" -ne 0 ]; then
    echo "FAIL: a refused or cancelled match ran the command:"
    screen_text
    exit 1
fi

type_line 'quit\;'
wait_for_exit
echo "PASS"
