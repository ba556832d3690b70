#!/usr/bin/env bash
# "xread +" typed at a real terminal (a private tmux server): each value it
# still needs is asked for with its own prompt.
# Exit status 77 (skipped) when tmux is missing or cannot start.
set -u
vuk=$(realpath "$1")
name=simulate
rows=40
source "$(dirname "$0")/session.sh"

wait_for '^vuk\*>$'
type_line 'xread 4 5 A 0000 B 0000 C 1000 D 1100 E 1111\;'
type_line 'tread (0 (1 (2 (3 4))))\;'
wait_for 'trees read'
type_line 'xread +'
wait_for '^tree nr\.>$'
type_line '0'
wait_for '^prob\. stasis>$'
type_line '50'
wait_for '^nchar\.>$'
type_line '6'
wait_for '^states>$'
type_line '2\;'
wait_for '^Matrix \(6x5, 8 states\)'
exit 0
