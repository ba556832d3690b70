#!/usr/bin/env bash
# Approximate name matching between blocks of a matrix ("&[num match]") at a
# real terminal (a private tmux server): a similar name is put to the user
# with "the same ?"; 'y' joins the rows into one taxon, 'n' keeps them apart.
# Exit status 77 (skipped) when tmux is missing or cannot start.
set -u
vuk=$(realpath "$1")
name=namematch
rows=60
source "$(dirname "$0")/session.sh"

cat > "$work/m.xread" <<'END'
xread 4 4 &[num]
Homo_sapiens 01
Pan_troglodytes 10
Gorilla_gorilla 11
Pongo_pygmaeus 00
&[num match]
Homo_sapien 1
Pan_troglodytez 0
Gorilla_gorilla 1
Pongo_pygmaeus 0
;
END

wait_for '^vuk\*>$'
type_line 'proc m.xread\;'
wait_count 1 'the same \? *$'
tm send-keys -l y
wait_for '^Considered the same\.\.\.'
wait_count 2 'the same \? *$'
tm send-keys -l y
wait_count 2 '^Considered the same\.\.\.'
type_line 'xread -\;'
wait_for '^Homo_sapiens +1 *$'
wait_for '^Pan_troglodytes +0 *$'

type_line 'proc m.xread\;'
wait_count 3 'the same \? *$'
tm send-keys -l n
wait_for '^Considered as different\.\.\.'
wait_for 'Error reading block 2: Homo_sapien \?'

type_line 'quit\;'
wait_for_exit
echo "PASS"
