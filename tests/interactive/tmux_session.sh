#!/usr/bin/env bash
# Drives an interactive vuk session through a real terminal (a private tmux
# server): start vuk with no arguments, type a command and read its output,
# recall the command with the up arrow and run it again, quit, and check the
# history file written into the session's home folder.
# Exit status 77 (skipped) when tmux is missing or cannot start.
set -u
vuk=$(realpath "$1")
command -v tmux >/dev/null 2>&1 || { echo "SKIP: tmux is not installed"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vuk-tmux-XXXXXX")
socket="$work/tmux.sock"
tm() { tmux -S "$socket" -f /dev/null "$@"; }
cleanup() { tm kill-server >/dev/null 2>&1; rm -rf "$work"; }
trap cleanup EXIT
mkdir "$work/home"

if ! TERM=${TERM:-xterm} tm new-session -d -x 100 -y 30 \
        "cd '$work' && env HOME='$work/home' TERM=screen '$vuk'" 2>"$work/tmux.err"; then
    echo "SKIP: tmux cannot start: $(cat "$work/tmux.err")"
    exit 77
fi

screen_text() { tm capture-pane -p 2>/dev/null; }

# Waits until the screen matches the extended regular expression (at most 10 s).
wait_for() {
    local pattern=$1 i
    for ((i = 0; i < 200; i++)); do
        screen_text | grep -Eq -- "$pattern" && return 0
        sleep 0.05
    done
    echo "FAIL: the screen never showed /$pattern/:"
    screen_text
    exit 1
}

# Counts the screen lines that match a pattern.
count() { screen_text | grep -Ec -- "$1"; }

wait_for '^vuk\*>$'
tm send-keys -l 'quote hello from the terminal\;'
tm send-keys Enter
wait_for '^hello from the terminal$'

tm send-keys Up
wait_for '^vuk\*>quote hello from the terminal;$'
tm send-keys Enter
for ((i = 0; i < 200 && $(count '^hello from the terminal$') < 2; i++)); do sleep 0.05; done
if [ "$(count '^hello from the terminal$')" -ne 2 ]; then
    echo "FAIL: the recalled command did not run again:"
    screen_text
    exit 1
fi

tm send-keys -l 'quit\;'
tm send-keys Enter
for ((i = 0; i < 200; i++)); do
    tm has-session 2>/dev/null || break
    sleep 0.05
done
if tm has-session 2>/dev/null; then
    echo "FAIL: vuk did not quit:"
    screen_text
    exit 1
fi

history=$(tr '\001' '|' <"$work/home/.vuk_history" 2>/dev/null)
if [ "$history" != "2 quote hello from the terminal;|quit;|" ]; then
    echo "FAIL: unexpected history file: '$history'"
    exit 1
fi
echo "PASS"
