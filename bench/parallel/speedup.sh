#!/usr/bin/env bash
# The speed-up of a parallel search: REPS replications of a search command
# ("mult" by default) on a matrix in one process, against jobs of T tasks on
# this host that share the same REPS replications (REPS/T each); and the
# overhead of an empty job ("dido begin j T = return; dido get j;"). For each
# run it prints the best score collected, the wall time (the command times
# that "watch =" prints: the search, or the spawn plus the collection), and the
# CPU time of everything the run started (the program, the daemon and the
# tasks), so that a run on a loaded machine shows as such. Runs next to a
# daemon of its own (tests/parallel/with_pvmd.sh).
#
#   bench/parallel/speedup.sh BUILD_DIR [MATRIX] [REPS] [COMMAND] [TASK COUNTS...]
#   bench/parallel/speedup.sh build ../shared/data/d1604.xread 4 mult 1 2 4
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
matrix=$(cd "$(dirname "${2:-../shared/data/d1604.xread}")" && pwd)/$(basename "${2:-../shared/data/d1604.xread}")
reps=${3:-4}
command=${4:-mult}
shift $(( $# < 4 ? $# : 4 ))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 2 4)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vuk_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$matrix" "$work/m.xread"
cd "$work"
words() { echo "mxram 1000; proc m.xread; rseed 1; hold 100; watch =; $1 watch -; score; quit;"; }
# Wall seconds of the commands named, added; CPU seconds of the whole run.
each_time() { grep -E "^$1 [0-9.]+ secs\\." | sed -E 's/.* ([0-9.]+) secs\..*/\1/'; }
seconds() { each_time "$1" | paste -sd+ | bc; }
# The shortest tree in the table of "score" (its first numbered line is the
# column header, the first column of the others the row labels).
best() { awk '/^Tree lengths/ { t = 1; next } t && /^ +[0-9]+ +[0-9]/ { if (t++ > 1) for (i = 2; i <= NF; ++i) print $i }' | sort -n | head -1; }
timed() {
  local cpu
  TIMEFORMAT='%U %S'
  { time "$@" > "$work/out" 2>&1 < /dev/null; } 2> "$work/cpu"
  cpu=$(awk '{ printf "%.1f", $1 + $2 }' "$work/cpu")
  echo "$cpu"
}
report() {
  printf '%-28s best %-6s wall %7.2f s  cpu %7.1f s\n' "$1" "$(best < "$work/out")" "$(seconds "$2" < "$work/out")" "$3"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
cpu=$(timed "$build/vuk" "$(words "$command $reps;")")
report "one process, $command $reps" "$command" "$cpu"
for n in "${counts[@]}"; do
  each=$(( reps / n ))
  cpu=$(timed "$here/../../tests/parallel/with_pvmd.sh" "$build" "$work" "$build/vuk" \
    "$(words "dido begin j $n = $command $each; return; dido get j;")")
  report "$n tasks, $command $each each" dido "$cpu"
done
for n in "${counts[@]}"; do
  cpu=$(timed "$here/../../tests/parallel/with_pvmd.sh" "$build" "$work" "$build/vuk" \
    "$(words "dido begin j $n = return; dido get j;")")
  printf '%-28s begin %5.2f s  get %5.2f s  cpu %5.1f s\n' "empty job of $n tasks" \
    "$(each_time dido < "$work/out" | head -1)" "$(each_time dido < "$work/out" | tail -1)" "$cpu"
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
