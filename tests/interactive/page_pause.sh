#!/usr/bin/env bash
# "pause =" at a real terminal (a private tmux server): every output longer
# than the screen stops after each screenful until a key is pressed, whatever
# command prints it (the command list of "help", a consensus diagram, the
# matrix of "xread*").
# Exit status 77 (skipped) when tmux is missing or cannot start.
set -u
vuk=$(realpath "$1")
matrix=$(realpath "$(dirname "$0")/../cases/parallel/data/lobo.xread")
name=pages
rows=20
source "$(dirname "$0")/session.sh"

last_line() { screen_text | grep -v '^$' | tail -1; }

# Runs a command and presses Space at every stop until its prompt comes back;
# prints the number of stops.
pages() {
    local stops=0 before now still i n
    type_line "$1"
    for ((n = 0; n < 60; n++)); do
        # the output stops, or runs to its end: the screen holds still
        # for 0.3 seconds
        before=
        still=0
        for ((i = 0; i < 300 && still < 3; i++)); do
            pause 0.1
            now=$(screen_text)
            if [ "$now" = "$before" ]; then still=$((still + 1)); else still=0; fi
            before=$now
        done
        [ "$(last_line)" = 'vuk*>' ] && break
        tm send-keys Space
        stops=$((stops + 1))
    done
    echo "$stops"
}

wait_for '^vuk\*>$'
type_line "proc $matrix\\;"
wait_for '^Matrix \(115x48'
type_line 'mult 1\;'
wait_for '^Best score \(TBR\)'
wait_for '^vuk\*>$'
type_line 'pause =\;'
wait_for '^Pause is ON'

for cmd in 'help\;' 'nelsen\;' 'xread*\;'; do
    want=1
    [ "$cmd" = 'help\;' ] || want=3
    stops=$(pages "$cmd")
    [ -n "${VUK_VERBOSE:-}" ] && echo "$cmd: $stops stops"
    if [ "$stops" -lt "$want" ]; then
        echo "FAIL: '$cmd' stopped $stops times (at least $want expected):"
        screen_text
        exit 1
    fi
done

type_line 'quit\;'
wait_for_exit
echo "PASS"
