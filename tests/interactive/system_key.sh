#!/usr/bin/env bash
# "system" typed at a real terminal (a private tmux server): the shell
# command's output stays on the screen, with a note that a key brings vuk
# back, until one key is pressed; that single key (no Enter) brings vuk back,
# and the commands after '^' then run. A key that begins the next command is
# kept as its first character: "quote x;" typed at once runs whole.
# Exit status 77 (skipped) when tmux is missing or cannot start.
set -u
vuk=$(realpath "$1")
name=system
rows=20
source "$(dirname "$0")/session.sh"

wait_for '^vuk\*>$'
type_line 'system echo from the shell ^ quote back in vuk\;'
wait_for '^from the shell$'
wait_for '^Press any key to go back to VUK\.\.\.'
sleep 0.3
if [ "$(count '^back in vuk$')" -ne 0 ]; then
    echo "FAIL: vuk went on without waiting for a key:"
    screen_text
    exit 1
fi
tm send-keys Space
wait_for '^back in vuk$'
wait_for '^vuk\*>$'

type_line 'system echo again'
wait_for '^again$'
wait_for '^Press any key to go back to VUK\.\.\.'
type_line 'quote x\;'
wait_for '^x$'
if [ "$(count 'Unknown command')" -ne 0 ]; then
    echo "FAIL: the key that ended the wait was lost to the next command:"
    screen_text
    exit 1
fi

type_line 'quit\;'
wait_for_exit
echo "PASS"
