#!/usr/bin/env bash
# Parallel TBR against the serial swapper: the Wagner tree of a matrix (seed
# 1) swapped by "bbreak = nomulpars" in one process, and by jobs of 1, 2, 4
# and 8 tasks with the spawn option "swap" ("dido begin j N / swap 0"). For
# each it prints the length reached and the wall time from the spawn to the
# tree collected. Runs next to a daemon of its own (tests/parallel/with_pvmd.sh).
#
#   bench/parallel/ptbr.sh BUILD_DIR [MATRIX] [TASK COUNTS...]
#   bench/parallel/ptbr.sh build ../shared/data/zilla.xread 1 2 4 8
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
matrix=$(cd "$(dirname "${2:-../shared/data/zilla.xread}")" && pwd)/$(basename "${2:-../shared/data/zilla.xread}")
shift $(( $# < 2 ? $# : 2 ))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 2 4 8)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vuk_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$matrix" "$work/m.xread"
cd "$work"
start="mxram 400; proc m.xread; rseed 1; hold 100; mult = replic 1 wagner;"
words() { echo "$start watch =; $1 watch -; score; quit;"; }
with_daemon() { "$here/../../tests/parallel/with_pvmd.sh" "$build" "$work" "$build/vuk" "$(words "$1")" < /dev/null 2>&1; }
seconds() { grep -E "^$1 [0-9.]+ secs\\." | sed -E 's/.* ([0-9.]+) secs\..*/\1/' | paste -sd+ | bc; }
length() { awk '/^Tree lengths/ { getline; getline; getline; getline; print $NF }' | tail -1; }

serial=$("$build/vuk" "$(words "bbreak = nomulpars;")" < /dev/null 2>&1)
echo "serial bbreak = nomulpars: $(length <<<"$serial") in $(seconds bbreak <<<"$serial") s"
for n in "${counts[@]}"; do
  out=$(with_daemon "dido begin j $n / swap 0 = return; dido get j;")
  echo "parallel TBR, $n tasks:     $(length <<<"$out") in $(seconds dido <<<"$out") s"
done
