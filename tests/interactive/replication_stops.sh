#!/usr/bin/env bash
# ESC during the replications of "resample" and "qnelsen" that run a block of
# commands, at a real terminal (a private tmux server). The blocks spend most
# of their time outside any search (a pause after a short search), where the
# ESC falls: it ends the run, which sums up the replications completed with
# the lines of a run that was not stopped, and no "User interrupt...". A
# replication that the ESC cut short is not counted: "qnelsen" stopped in its
# only replication estimates nothing.
# Exit status 77 (skipped) when tmux is missing or cannot start.
set -u
vuk=$(realpath "$1")
name=repstops
rows=60
source "$(dirname "$0")/session.sh"
# a small matrix, so that a whole summary fits on the screen
cat > "$work/small.xread" <<'EOF'
xread
24 12
T0 101000100001100010000100
T1 001100100010000111111100
T2 001111100101011001111100
T3 110011111011001001001110
T4 011101111100000000101100
T5 111001111101100001001000
T6 001000101111001111100011
T7 100010010110101000100110
T8 011101111000010101011001
T9 010110111000000101100000
T10 010001010111001110001000
T11 001001100001001001101110
;
EOF

wait_for '^vuk\*>$'
type_line 'proc small.xread\;'
wait_for '^Matrix \(24x12'
type_line 'mult 1 = hold 1\;'
wait_for '^Best score \(TBR\): '

# the progress bar shows a cross once replications have been completed
type_line 'resample sym rep 30 allow [mult 1 = hold 1; pause 2;]\;'
wait_for '^Resampling X'
tm send-keys Escape
wait_for '^GC values, [0-9]+ replicates, cut=0 \(tree 0\) - Symmetric Resampling \(P=33\)$'
wait_for '^Average group support: '
wait_for '^vuk\*>$'
done=$(screen_text | sed -n 's/^GC values, \([0-9]*\) replicates.*/\1/p' | tail -1)
[ "$done" -ge 1 ] && [ "$done" -lt 30 ] || fail "$done replicates summed up"
[ "$(count 'User interrupt')" -eq 0 ] || fail "the stopped run was abandoned"

type_line 'qnelsen rep 30 allow [mult 1 = hold 1; pause 2;]\;'
wait_for '^Estimating X'
tm send-keys Escape
wait_for '^Estimated consensus, [0-9]+ nodes, saved as tree 0$'
wait_for '^vuk\*>$'
[ "$(count 'User interrupt')" -eq 0 ] || fail "the stopped run was abandoned"

type_line 'qnelsen rep 1 allow [mult 1 = hold 1; pause 100;]\;'
wait_for '^vuk\*>qnelsen rep 1 allow \[mult 1 = hold 1; pause 100;\];$'
sleep 1
tm send-keys Escape
wait_for '^No runs completed: consensus not estimated$'
wait_for '^vuk\*>$'
[ "$(count 'User interrupt')" -eq 0 ] || fail "the stopped run was abandoned"
type_line 'quote after\;'
wait_for '^after$'
type_line 'quit\;'
wait_for_exit
echo "PASS"
