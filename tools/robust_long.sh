#!/usr/bin/env bash
# robust_long.sh BUILD_DIR [KILLS [MATRIX]]: the long forms of the robustness
# tests, run by hand (the tests run short forms): the out-of-memory sweep in
# steps of 5 per cent up to 20 megabytes, searches on the matrix file MATRIX
# killed KILLS times (20 by default), the SVG writers killed KILLS times each,
# and the read-search-save-read session repeated 2,000 times. MATRIX is any
# matrix file of the program's own format, by default zilla
# (../shared/data/zilla.xread beside the repository, 500 taxa x 759 DNA
# characters). Work folders go under BUILD_DIR/robustlong.
set -uo pipefail
build=$(realpath "$1")
kills=${2:-20}
here="$(cd "$(dirname "$0")/.." && pwd)"
matrix=${3:-$here/../shared/data/zilla.xread}
if [ ! -f "$matrix" ]; then
  echo "no matrix $matrix: give one as the third argument (for instance one made by"
  echo "build/simmatrix 500 400 1 > big.xread)"
  exit 2
fi
work="$build/robustlong"
mkdir -p "$work"
status=0
echo "== out-of-memory sweep"
"$here/tests/robust/oom_sweep.sh" "$build/vuk" "$work/oom" 5 full | tail -n 12 || status=1
echo "== killed searches"
"$here/tests/robust/kill_searches.sh" "$build/vuk" "$(realpath "$matrix")" "$work/kill" "$kills" 2 || status=1
echo "== killed SVG writers"
"$here/tests/robust/kill_writers.sh" "$build/vuk" "$work/writers" "$kills" | tail -n 4 || status=1
echo "== 2,000 sessions"
VUK_CYCLES=2000 "$build/vuk_unit" --gtest_filter='*RepeatedCyclesKeepFilesAndArenaUse*' | tail -n 3 || status=1
exit $status
