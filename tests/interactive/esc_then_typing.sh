#!/usr/bin/env bash
# ESC pressed while a long command runs, followed by a line typed at several
# gaps after it (at once, 0.05 s, 0.3 s, 1.2 s), at a real terminal (a
# private tmux server): "qnelsen" with its replications, and "sectsch" whose
# block of commands runs for each sector. However soon the keys follow it,
# the ESC stops the command, which ends with its summary (no "User
# interrupt...", no error) long before it would have ended; the typed line
# is never read by the command or its block, and runs once, after it.
# Exit status 77 (skipped) when tmux is missing or cannot start.
set -u
vuk=$(realpath "$1")
robust_dir=$(realpath "$(dirname "$0")/../robust")
name=esctyping
rows=120
source "$(dirname "$0")/session.sh"
source "$robust_dir/matrices.sh"
dna 60 300 31 >"$work/d.xread"

wait_for '^vuk\*>$'
type_line 'sectsch : recurse 1; proc d.xread; mult 1 = hold 1\;'
wait_for '^Best score \(TBR\): '

# Each command runs for minutes, or tens of seconds under load, unstopped: a
# stop must end it within this many seconds of the ESC.
bound=20
ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }
trial=0
for command in 'qnelsen rep 3000' 'sectsch = rss selfactor 99 [ mult 20; drift = iterations 10; ]'; do
    case $command in
    qnelsen*) summary='^Estimated consensus, [0-9]+ nodes, saved as tree 0$' ;;
    *) summary='^Sectorial search \(RSS\), best score: [0-9]+\.$' ;;
    esac
    for gap in 0 0.05 0.3 1.2; do
        trial=$((trial + 1))
        # each trial on a clear screen, with no scroll-back
        type_line "cls; quote CLEARED $trial\\;"
        wait_for "^CLEARED $trial\$"
        tm clear-history
        summaries=$(count "$summary")
        type_line "$command\\;"
        wait_for "^vuk\\*>${command//[][]/.};\$"
        # into the command's work (its replications, its sectors)
        sleep 1.5
        escaped=$(ms)
        if [ "$gap" = 0 ]; then
            tm send-keys Escape \; send-keys -l "quote AFTER $trial" \; send-keys -l '\;' \; send-keys Enter
        else
            tm send-keys Escape
            sleep "$gap"
            type_line "quote AFTER $trial\\;"
        fi
        wait_for "^AFTER $trial\$"
        took=$(($(ms) - escaped))
        [ $took -le $((bound * 1000)) ] || fail "$command, keys $gap s after the ESC: ended $took ms after it"
        wait_for '^vuk\*>$'
        [ "$(count "$summary")" -eq $((summaries + 1)) ] || fail "$command, keys $gap s after the ESC: no summary"
        [ "$(count "^AFTER $trial\$")" -eq 1 ] || fail "the line typed after the ESC ran $(count "^AFTER $trial\$") times"
        # the summary comes before the typed line
        order=$(screen_text | grep -En "$summary|^AFTER $trial\$" | tail -2 | cut -d: -f2 | tr '\n' '|')
        case $order in
        AFTER*) fail "$command, keys $gap s after the ESC: the typed line ran before the command ended" ;;
        esac
        if [ "$(count 'User interrupt|Wrong argument|Unexpected|Unknown command')" -ne 0 ]; then
            fail "$command, keys $gap s after the ESC: an error or an abandoned command"
        fi
        echo "$command: keys $gap s after the ESC: stopped, $took ms to the typed line"
    done
done
type_line 'quit\;'
wait_for_exit
echo "PASS"
