#!/usr/bin/env bash
# Parallel sectorial searches against the serial one: the Wagner tree of a
# matrix (seed 1) searched by "sectsch = xss" in one process, and cut into
# N exclusive sectors for jobs of N tasks ("dido begin j / sectors * N 0"),
# each task searching its sector with "mult = replic 5". For each it prints
# the best length among the trees collected (the combined tree included),
# that length after a global TBR of them ("bbreak"), and the wall time from
# the spawn to the trees collected. Runs next to a daemon of its own
# (tests/parallel/with_pvmd.sh).
#
#   bench/parallel/psect.sh BUILD_DIR [MATRIX] [TASK COUNTS...]
#   bench/parallel/psect.sh build ../shared/data/zilla.xread 2 4 8
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
matrix=$(cd "$(dirname "${2:-../shared/data/zilla.xread}")" && pwd)/$(basename "${2:-../shared/data/zilla.xread}")
shift $(( $# < 2 ? $# : 2 ))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(2 4 8)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vuk_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$matrix" "$work/m.xread"
cd "$work"
start="mxram 400; proc m.xread; rseed 1; hold 1000; mult = replic 1 wagner; macro=; var: best;"
# the best length of the trees in memory
best="set best length[0]; loop 0 ntrees if (length[#1] < 'best') set best length[#1]; end; stop; quote BEST 'best';"
words() { echo "$start watch =; $1 watch -; $best bbreak; $best quit;"; }
with_daemon() { "$here/../../tests/parallel/with_pvmd.sh" "$build" "$work" "$build/vuk" "$(words "$1")" < /dev/null 2>&1; }
seconds() { grep -E "^$1 [0-9.]+ secs\\." | sed -E 's/.* ([0-9.]+) secs\..*/\1/' | paste -sd+ | bc; }
lengths() { grep -E "^BEST [0-9]+" | awk '{ print $2 }' | paste -sd' '; }

serial=$("$build/vuk" "$(words "sectsch = xss;")" < /dev/null 2>&1)
read -r s_found s_tbr <<<"$(lengths <<<"$serial")"
echo "serial sectsch = xss:  $s_found (after TBR $s_tbr) in $(seconds sectsch <<<"$serial") s"
for n in "${counts[@]}"; do
  out=$(with_daemon "dido begin j / sectors * $n 0 = mult = replic 5; return; dido get j;")
  read -r found tbr <<<"$(lengths <<<"$out")"
  echo "$n exclusive sectors:   $found (after TBR $tbr) in $(seconds dido <<<"$out") s"
done
