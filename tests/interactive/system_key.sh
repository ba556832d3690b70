#!/usr/bin/env bash
# "system" typed at a real terminal (a private tmux server): the shell
# command's output stays on the screen until one key is pressed; that single
# key (no Enter) brings vuk back, and the commands after '^' then run.
# Exit status 77 (skipped) when tmux is missing or cannot start.
set -u
vuk=$(realpath "$1")
name=system
rows=20
source "$(dirname "$0")/session.sh"

wait_for '^vuk\*>$'
type_line 'system echo from the shell ^ quote back in vuk\;'
wait_for '^from the shell$'
sleep 0.3
if [ "$(count '^back in vuk$')" -ne 0 ]; then
    echo "FAIL: vuk went on without waiting for a key:"
    screen_text
    exit 1
fi
tm send-keys -l x
wait_for '^back in vuk$'
wait_for '^vuk\*>$'

type_line 'quit\;'
wait_for_exit
echo "PASS"
