#!/usr/bin/env bash
# A terminal resized under a running session (a private tmux server). The
# screen is drawn again for its new size: a finished search's result lines
# stay, and the prompt comes back on the row after them, where the next line
# is typed. On a screen narrower than the search's status line every status,
# pause and progress line is cut to the width: none wraps onto a second row,
# the status line keeps one row, and the pause text goes when the pause ends;
# a question wraps, so that its keys show.
# Exit status 77 (skipped) when tmux is missing or cannot start.
set -u
vuk=$(realpath "$1")
lobo=$(realpath "$(dirname "$0")/../cases/parallel/data/lobo.xread")
matrix=$(realpath "$(dirname "$0")/../../examples/example.xread")
name=resize
rows=30
source "$(dirname "$0")/session.sh"

# Rows as the terminal shows them, a row that wrapped joined to the next.
joined_rows() { tm capture-pane -p -J 2>/dev/null; }
last_row() { screen_text | grep -v '^$' | tail -1; }
# A row of exactly the given text (the screen cuts rows at its width - 1;
# the screen's text has no trailing blanks).
wait_row() {
    local i want
    want=$(sed 's/ *$//' <<<"$1")
    for ((i = 0; i < wait_steps; i++)); do
        screen_text | grep -Fxq -- "$want" && return 0
        pause 0.05
    done
    fail "no row '$want'"
}
# (Typed lines wrap: they are the line editor's, shown whole.)
no_wrapped_rows() {
    local long
    long=$(joined_rows | grep -v '^vuk\*>' | awk -v w="$1" 'length($0) > w - 1')
    [ -z "$long" ] || fail "rows wider than the screen ($1 columns): $long"
}
# Waits until the last row that holds text matches the pattern.
wait_last_row() {
    local i
    for ((i = 0; i < wait_steps; i++)); do
        last_row | grep -Eq -- "$1" && return 0
        pause 0.05
    done
    fail "the last row never showed /$1/"
}
header='Repl. Algor.     Tree        Score       Best Score   Time       Rearrangs.'

wait_for '^vuk\*>$'
type_line "proc $lobo\\;"
wait_for '^Matrix \(115x48'
type_line 'mult 3\;'
wait_for '^Best score \(TBR\): [0-9]+\.  [0-9]+ trees retained\.$'
wait_for '^vuk\*>$'

tm resize-window -x 60 -y 20
wait_row "${header:0:59}"
wait_for '^Best score \(TBR\): [0-9]+\.  [0-9]+ trees retained\.$'
[ "$(last_row)" = 'vuk*>' ] || fail "the prompt is not on the row after the results"
type_line 'quote after resize\;'
wait_for '^after resize$'
wait_for '^vuk\*>quote after resize;$'
[ "$(last_row)" = 'vuk*>' ] || fail "the prompt did not come back below the output"
[ "$(count '^vuk\*>$')" -eq 1 ] || fail "an old prompt stayed on the screen"

# narrower than the status line, before a search and while it runs
tm resize-window -x 40 -y 10
wait_row "${header:0:39}"
type_line "proc $matrix\\;"
wait_for '^Matrix \(400x100'
type_line 'mult 100000 = hold 1\;'
wait_for '^Repl\. Algor\.'
wait_for '^[0-9]{2,} +TBR'
no_wrapped_rows 40
[ "$(count '^[0-9]+ +(TBR|WAG|SPR)')" -le 1 ] || fail "status lines piled up"
# a question wider than the screen wraps at blanks, its keys in sight
tm send-keys -l m
wait_for '^Are you sure you want to stop'
wait_last_row '^(search and )?move on\? \(y/n\)$'
no_wrapped_rows 40
tm send-keys -l n
# the search goes on, its status row written at 40 columns
wait_last_row '^[0-9]+ +TBR'

tm resize-window -x 30 -y 12
wait_row "${header:0:29}"
wait_for '^[0-9]{3,} +TBR'
no_wrapped_rows 30
tm send-keys -l p
pause='Program is paused... press <enter> to continue...'
wait_row "${pause:0:29}"
no_wrapped_rows 30
tm send-keys Enter
wait_gone 'Program is paused'
tm send-keys Escape
wait_for '^Search was interrupted\.\.\.$'
wait_for '^vuk\*>$'
no_wrapped_rows 30
[ "$(count 'Program is paused|XXXX|====')" -eq 0 ] || fail "a pause or progress line stayed"

# drawn again wider (before the next typed line is read), the rows are as
# they were written: the search's last status row is cut at 30 columns,
# with nothing of the older, wider status rows behind it
tm resize-window -x 100 -y 30
type_line 'quote wide\;'
wait_for '^wide$'
wait_row 'Total rearrangements examined'
last_status=$(screen_text | grep -E '^[0-9]+ +(TBR|WAG|SPR) ' | tail -1)
[ -n "$last_status" ] && [ "${#last_status}" -le 29 ] || fail "the last status row is not as last written: '$last_status'"

# a long break text asks its question wrapped, the keys on the last row
tm resize-window -x 30 -y 12
type_line 'break /Stop this search now and keep the trees it found so far?\;'
type_line 'mult 100000 = hold 1\;'
wait_for '^[0-9]{2,} +TBR'
tm send-keys Escape
wait_for '^Stop this search now'
wait_last_row '\(y/n\)$'
no_wrapped_rows 30
tm send-keys -l y
wait_for '^Search was interrupted\.\.\.$'
wait_for '^vuk\*>$'
type_line 'quit\;'
wait_for_exit
echo "PASS"
