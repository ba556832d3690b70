#!/usr/bin/env bash
# The overhead of the parallel mode: a job of TASKS tasks on this host, each
# running one replication of "mult" on a matrix, against TASKS replications in
# one process; and, apart, the time "dido begin" takes to spawn the tasks and
# send them the data, and the time "dido get" takes to collect their trees once
# they have finished. Runs next to a daemon of its own (tests/parallel/with_pvmd.sh).
#
#   bench/parallel/overhead.sh BUILD_DIR [MATRIX] [TASKS]
#   bench/parallel/overhead.sh build ../shared/data/zilla.xread 8
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
matrix=$(cd "$(dirname "${2:-../shared/data/zilla.xread}")" && pwd)/$(basename "${2:-../shared/data/zilla.xread}")
tasks=${3:-8}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vuk_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$matrix" "$work/m.xread"
cd "$work"
words() { echo "mxram 400; watch =; proc m.xread; rseed 1; $1 quit;"; }
run() { "$build/vuk" "$(words "$1")" < /dev/null 2>&1; }
with_daemon() { "$here/../../tests/parallel/with_pvmd.sh" "$build" "$work" "$build/vuk" "$(words "$1")" < /dev/null 2>&1; }
seconds() { grep -E "^$1 [0-9.]+ secs\\." | sed -E 's/.* ([0-9.]+) secs\..*/\1/' | paste -sd' '; }

serial=$(run "mult $tasks;")
echo "one process, mult $tasks:        $(seconds mult <<<"$serial") s; $(grep -m1 "Best score (" <<<"$serial")"
parallel=$(with_daemon "dido begin j $tasks = mult 1; return; dido get j;")
begin_get=($(seconds dido <<<"$parallel"))
echo "$tasks tasks, mult 1 each:        begin ${begin_get[0]} s, get ${begin_get[1]} s (waiting included)"
echo "                                $(grep -m1 "Got results" <<<"$parallel")"
# collecting alone: "wait" lets every task finish before "get" begins (a
# guessed sleep falls short on a loaded machine)
collect=$(with_daemon "dido begin j $tasks = mult 1; return; dido wait j; dido get j;")
begin_wait_get=($(seconds dido <<<"$collect"))
echo "collecting finished tasks:       begin ${begin_wait_get[0]} s, get ${begin_wait_get[2]} s"
