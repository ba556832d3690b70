#!/usr/bin/env bash
# The message-passing daemon halted while the program waits at a real
# terminal (a private tmux server) in the parallel mode: the daemon ends its
# tasks, the program among them, with SIGTERM. The program notes it, closes
# the parallel mode and goes on with the line being typed and the trees of
# its search, which are then saved.
# Runs next to a daemon of its own (tests/parallel/with_pvmd.sh).
# Exit status 77 (skipped) when tmux or the daemon is missing.
set -u
vuk=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${VUK_PVMD_CTL:-}" ]; then
    [ -x "${PVM_ROOT:-/usr/lib/pvm3}/lib/pvmd" ] || { echo "SKIP: no PVM daemon"; exit 77; }
    tasks=$(mktemp -d "${TMPDIR:-/tmp}/vuk-daemon-tasks-XXXXXX")
    "$here/../parallel/with_pvmd.sh" "$(dirname "$vuk")" "$tasks" "$here/daemon_halt.sh" "$vuk"
    rc=$?
    rm -rf "$tasks"
    exit $rc
fi
matrix="$here/../cases/parallel/data/lobo.xread"
name=daemon
rows=40
source "$here/session.sh"

wait_for '^vuk\*>$'
type_line "proc $matrix\\;"
wait_for '^Matrix \(115x48'
type_line 'rseed 1\;'
type_line 'mult 2\;'
wait_for '^Best score \(TBR\): [0-9]+\.  [0-9]+ trees retained\.$'
kept=$(trees_retained)
type_line 'dido hosts\;'
wait_for '^List of hosts \(total=1\):$'
wait_for '^vuk\*>$'
tm send-keys -l 'quote still here'

"$VUK_PVMD_CTL" halt
wait_for '^P-VUK: the PVM daemon stopped; the parallel mode is closed$'
wait_count 2 '^vuk\*>quote still here$'
type_line '\;'
wait_for '^still here$'

quit_keeping_trees "$kept"
echo "PASS"
