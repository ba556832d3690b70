#!/usr/bin/env bash
# A tree file that cannot be written when an interactive session quits (its
# folder was removed while it was open): quitting clears the screen, so the
# failure is said again once the screen has closed, and the exit status is
# that of an error.
# Exit status 77 (skipped) when tmux is missing or cannot start.
set -u
# vuk runs through a wrapper that keeps its exit status in the work folder
wrapper_dir=$(mktemp -d "${TMPDIR:-/tmp}/vuk-lost-wrapper-XXXXXX")
printf '#!/bin/sh\n"%s"\necho $? > exit_status\n' "$(realpath "$1")" > "$wrapper_dir/vuk"
chmod +x "$wrapper_dir/vuk"
vuk=$wrapper_dir/vuk
name=lost
rows=20
source "$(dirname "$0")/session.sh"
trap 'cleanup; rm -rf "$wrapper_dir"' EXIT
# the pane stays after the wrapper ends, with what vuk left on the terminal
tm set-option -g remain-on-exit on

wait_for '^vuk\*>$'
type_line 'xread 2 4 A 00 B 01 C 11 D 10\;'
wait_for '^Matrix \(2x4'
type_line 'tread (A (B (C D)))\;'
wait_for 'trees read'
mkdir "$work/sub"
type_line 'tsave *sub/kept.tre\;'
wait_for '^Tree file: sub/kept\.tre'
type_line 'save\;'
wait_for 'trees saved to sub/kept\.tre'
rm -r "$work/sub"
type_line 'quit\;'

for ((i = 0; i < wait_steps; i++)); do
    [ -s "$work/exit_status" ] && break
    pause 0.05
done
[ -s "$work/exit_status" ] || fail "vuk did not quit"
[ "$(cat "$work/exit_status")" = 255 ] || fail "exit status $(cat "$work/exit_status"), not 255"
wait_for '^Could not write to tree file sub/kept\.tre'
echo "PASS"
