#!/usr/bin/env bash
# Drives an interactive vuk session through a real terminal (a private tmux
# server): start vuk with no arguments, type a command and read its output,
# recall the command with the up arrow and run it again, quit, and check the
# history file written into the session's home folder.
# Exit status 77 (skipped) when tmux is missing or cannot start.
set -u
vuk=$(realpath "$1")
name=tmux
rows=30
source "$(dirname "$0")/session.sh"

wait_for '^vuk\*>$'
type_line 'quote hello from the terminal\;'
wait_for '^hello from the terminal$'

tm send-keys Up
wait_for '^vuk\*>quote hello from the terminal;$'
tm send-keys Enter
wait_count 2 '^hello from the terminal$'

type_line 'quit\;'
wait_for_exit

history=$(tr '\001' '|' <"$work/home/.vuk_history" 2>/dev/null)
if [ "$history" != "2 quote hello from the terminal;|quit;|" ]; then
    echo "FAIL: unexpected history file: '$history'"
    exit 1
fi
echo "PASS"
