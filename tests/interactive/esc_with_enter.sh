#!/usr/bin/env bash
# ESC pressed right after the Enter of a command that starts a search, at a
# real terminal (a private tmux server), stops that search though the line
# editor read it with the Enter: once as two keys of one write, once with
# the program held while the keys of the line, a line typed ahead and the
# ESC come one by one, so that it reads them all at once. The ESC is taken
# by the search: the line typed ahead is kept and runs after it, and so does
# a line typed at the next prompt. Then, held likewise, the runs of
# replications of "resample" and "qnelsen" stop before their first, and
# long commands that are no searches ("bsupport", "pause N") are abandoned.
# Exit status 77 (skipped) when tmux is missing or cannot start.
set -u
vuk=$(realpath "$1")
matrix=$(realpath "$(dirname "$0")/../../examples/example.xread")
name=escenter
rows=60
source "$(dirname "$0")/session.sh"

# tmux continues a pane's program that a signal stopped: the program runs in
# a session of its own below a shell, which does not, and that session takes
# the place of the first so that the commands above go to it.
first=$(tm display -p '#{session_name}')
tm new-session -d -s held -x 100 -y "$rows" \
    "cd '$work' && env HOME='$work/home' TERM=screen '$vuk'; true"
tm kill-session -t "$first"
stopped='^Search was interrupted\.\.\.$'

wait_for '^vuk\*>$'
type_line "proc $matrix\\;"
wait_for '^Matrix \(400x100'

# Enter and ESC sent in one command of the terminal
tm send-keys -l 'mult 100000 = hold 1\;'
wait_for '^vuk\*>mult 100000 = hold 1;$'
tm send-keys Enter Escape
wait_count 1 "$stopped"
wait_count 1 '^Best score \(TBR\): '
wait_for '^vuk\*>$'
type_line 'quote first after\;'
wait_for '^first after$'

# the program held while the keys come one by one
pid=$(pgrep -x -P "$(tm display -p '#{pane_pid}')" vuk)
[ -n "$pid" ] || fail "no program in the session"
kill -STOP "$pid"
line='mult 100000 = hold 1;'
for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    [ "$c" = ';' ] && c='\;'
    tm send-keys -l "$c"
done
tm send-keys Enter
tm send-keys -l 'quote typed ahead\;'
tm send-keys Enter
tm send-keys Escape
sleep 0.3
kill -CONT "$pid"
wait_count 2 "$stopped"
wait_count 2 '^Best score \(TBR\): '
wait_for '^typed ahead$'
wait_for '^vuk\*>$'
type_line 'quote second after\;'
wait_for '^second after$'
[ "$(count '^Repl\. Algor\.')" -eq 2 ] || fail "a search ran that was not typed"

# The same for runs of replications and long commands that are no searches,
# each typed while the program is held: the ESC stops a run before its
# first replication, and abandons the others at their first poll.
held_line() {
    kill -STOP "$pid"
    tm send-keys -l "$1"
    tm send-keys Enter
    tm send-keys Escape
    sleep 0.3
    kill -CONT "$pid"
}
# the progress of long work looks at the keys at most once a second: two
# seconds after the last look, the first poll of a command looks
sleep 2
held_line 'resample sym rep 1000 [mult 1 = hold 1;]\;'
wait_for '^No replication completed: no supports calculated$'
held_line 'qnelsen rep 1000\;'
wait_for '^No runs completed: consensus not estimated$'
held_line 'pause 100\;'
wait_count 1 '^User interrupt\.\.\.$'
# many trees (in more memory, which the data are read again for), so that
# "bsupport" runs for seconds
type_line "mxram 1000; proc $matrix; hold 60000\\;"
wait_for '^Space for 60000 trees'
type_line 'rseed 1; randtrees 60000; quote trees made\;'
wait_for '^trees made$'
held_line 'bsupport\;'
wait_count 2 '^User interrupt\.\.\.$'
wait_for '^vuk\*>$'
type_line 'quote third after\;'
wait_for '^third after$'

type_line 'quit\;'
wait_for_exit
echo "PASS"
