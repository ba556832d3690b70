#!/usr/bin/env bash
# The questions of "dcomp" at a real terminal (a private tmux server): each
# is answered by a single key, no Enter; 'y' pairs two similar taxon names,
# 'n' keeps them apart, and Escape stops the comparison with "User interrupt".
# Exit status 77 (skipped) when tmux is missing or cannot start.
set -u
vuk=$(realpath "$1")
name=dcomp
rows=60
source "$(dirname "$0")/session.sh"

cat > "$work/new.xread" <<'DATA'
xread 2 5
Alpha 01 Homo_sapiens 10 Pan_troglodytes 11 Gorilla 00 Pongo 01 ;
cnames {0 size small large; {1 color red blue; ;
proc/;
DATA
cat > "$work/old.xread" <<'DATA'
xread 2 5
Alpha 01 Homo_sapien 10 Pan_troglodites 11 Gorila 00 Hylobates 01 ;
cnames {0 size small large; {1 color red blue; ;
proc/;
DATA

wait_for '^vuk\*>$'
type_line 'dcomp ] (t?) out.xread new.xread old.xread\;'
wait_count 1 'are they the same \?'
tm send-keys -l y
wait_count 2 'are they the same \?'
tm send-keys -l n
wait_count 3 'are they the same \?'
tm send-keys -l y
wait_for 'Final combined matrix contains 2 characters, 7 taxa'
wait_for 'Matrices share 3 taxa and 2 characters'

type_line 'dcomp ] (t?) out.xread new.xread old.xread\;'
wait_count 4 'are they the same \?'
tm send-keys Escape
wait_for 'User interrupt'

type_line 'quit\;'
wait_for_exit
echo "PASS"
