# Shared set-up of the terminal tests: a private tmux server running vuk with
# no arguments in a fresh folder with its own home. Source it after setting
# vuk (the binary), name (a word for the folder) and rows (screen lines).
# Exits 77 (skipped) when tmux is missing or cannot start.
command -v tmux >/dev/null 2>&1 || { echo "SKIP: tmux is not installed"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vuk-$name-XXXXXX")
socket="$work/tmux.sock"
tm() { tmux -S "$socket" -f /dev/null "$@"; }
cleanup() { tm kill-server >/dev/null 2>&1; rm -rf "$work"; }
trap cleanup EXIT
mkdir "$work/home"

if ! TERM=${TERM:-xterm} tm new-session -d -x 100 -y "$rows" \
        "cd '$work' && env HOME='$work/home' TERM=screen '$vuk'" 2>"$work/tmux.err"; then
    echo "SKIP: tmux cannot start: $(cat "$work/tmux.err")"
    exit 77
fi

# Every wait below gives up after this many steps of 0.05 s (120 s): a loaded
# machine running the sanitizer build may take long to draw.
wait_steps=2400

# The polls below look at the screen every 0.05 s. Each look starts one
# process (the tmux client) and matches the lines in the shell, and the pause
# between looks is a read that times out on a fifo nobody writes: on a busy
# machine a process start costs tens of milliseconds of processor time.
mkfifo "$work/nothing"
exec {pause_fd}<>"$work/nothing"
pause() { read -r -t "$1" -u "$pause_fd" || :; }

# The screen with the last 200 lines of scroll-back.
screen_text() { tm capture-pane -p -S -200 2>/dev/null; }

# Sets MATCHED to the number of screen lines that match the extended regular
# expression.
matches() {
    local text line
    MATCHED=0
    text=$(screen_text) && [ -n "$text" ] || return 0
    while IFS= read -r line; do
        [[ $line =~ $1 ]] && MATCHED=$((MATCHED + 1))
    done <<<"$text"
}

# Waits until the screen matches the extended regular expression (at most 120 s).
wait_for() {
    local pattern=$1 i
    for ((i = 0; i < wait_steps; i++)); do
        matches "$pattern"
        [ "$MATCHED" -gt 0 ] && return 0
        pause 0.05
    done
    echo "FAIL: the screen never showed /$pattern/:"
    screen_text
    exit 1
}

# Counts the screen lines that match a pattern.
count() {
    matches "$1"
    echo "$MATCHED"
}

# Waits until a pattern shows on n screen lines (at most 120 s).
wait_count() {
    local n=$1 pattern=$2 i
    for ((i = 0; i < wait_steps; i++)); do
        matches "$pattern"
        [ "$MATCHED" -ge "$n" ] && return 0
        pause 0.05
    done
    if [ "$(count "$pattern")" -lt "$n" ]; then
        echo "FAIL: /$pattern/ did not show $n times:"
        screen_text
        exit 1
    fi
}

# Waits until no screen line matches the pattern (at most 120 s).
wait_gone() {
    local i
    for ((i = 0; i < wait_steps; i++)); do
        matches "$1"
        [ "$MATCHED" -eq 0 ] && return 0
        pause 0.05
    done
    if [ "$(count "$1")" -ne 0 ]; then
        echo "FAIL: /$1/ stayed on the screen:"
        screen_text
        exit 1
    fi
}

# Fails the test with a message and the screen.
fail() {
    echo "FAIL: $1"
    screen_text
    exit 1
}

# The number of trees the last search on the screen retained.
trees_retained() {
    screen_text | sed -n 's/^Best score (TBR): [0-9]*\.  \([0-9]*\) trees retained\.$/\1/p' | tail -1
}

# Saves the trees in memory, quits, and checks that the file holds as many
# trees as the argument (at least one).
quit_keeping_trees() {
    local saved
    type_line 'tsave *kept.tre; save; tsave /\;'
    wait_for '^vuk\*>tsave \*kept\.tre; save; tsave /;$'
    type_line 'quit\;'
    wait_for_exit
    saved=$(grep -c '^(' "$work/kept.tre" 2>/dev/null)
    if [ "${1:-0}" -lt 1 ] || [ "${saved:-0}" -ne "$1" ]; then
        echo "FAIL: ${1:-no} trees retained, ${saved:-none} saved"
        exit 1
    fi
}

# Types a line and presses Enter.
type_line() {
    tm send-keys -l "$1"
    tm send-keys Enter
}

# Waits until vuk has quit and the session is gone (at most 120 s).
wait_for_exit() {
    local i
    for ((i = 0; i < wait_steps; i++)); do
        tm has-session 2>/dev/null || return 0
        pause 0.05
    done
    echo "FAIL: vuk did not quit:"
    screen_text
    exit 1
}
