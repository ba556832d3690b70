#!/usr/bin/env bash
# Typo tolerance at a real terminal (a private tmux server): with "help !"
# a mistyped command word makes vuk ask "Did you mean"; 'y' runs the command
# meant, 'n' leaves the word unknown, 'c' cancels the command.
# Exit status 77 (skipped) when tmux is missing or cannot start.
set -u
vuk=$(realpath "$1")
command -v tmux >/dev/null 2>&1 || { echo "SKIP: tmux is not installed"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vuk-typo-XXXXXX")
socket="$work/tmux.sock"
tm() { tmux -S "$socket" -f /dev/null "$@"; }
cleanup() { tm kill-server >/dev/null 2>&1; rm -rf "$work"; }
trap cleanup EXIT
mkdir "$work/home"

if ! TERM=${TERM:-xterm} tm new-session -d -x 100 -y 40 \
        "cd '$work' && env HOME='$work/home' TERM=screen '$vuk'" 2>"$work/tmux.err"; then
    echo "SKIP: tmux cannot start: $(cat "$work/tmux.err")"
    exit 77
fi

screen_text() { tm capture-pane -p -S -200 2>/dev/null; }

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

type_line() {
    tm send-keys -l "$1"
    tm send-keys Enter
}

# Waits until the question has been asked n times, then answers it.
answer() {
    local n=$1 key=$2 i
    for ((i = 0; i < 200 && $(count '^Did you mean:$') < n; i++)); do sleep 0.05; done
    if [ "$(count '^Did you mean:$')" -lt "$n" ]; then
        echo "FAIL: question $n was not asked:"
        screen_text
        exit 1
    fi
    tm send-keys -l "$key"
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
for ((i = 0; i < 200; i++)); do
    tm has-session 2>/dev/null || break
    sleep 0.05
done
if tm has-session 2>/dev/null; then
    echo "FAIL: vuk did not quit:"
    screen_text
    exit 1
fi
echo "PASS"
