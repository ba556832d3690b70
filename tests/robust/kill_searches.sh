#!/usr/bin/env bash
# kill_searches.sh VUK DATA WORKDIR [KILLS [REPLICATIONS]]: runs searches on
# the matrix DATA with a tree file open and autosave on, and kills each run at
# a random moment (SIGKILL, and every fourth time SIGTERM, which stops the
# search at its next safe point and lets the run end by itself, writing its
# trees to the autosave file). After each kill every file the runs write must
# be either the one left before that run or a complete new one that reads
# back whole. The tests run a short form on examples/example.xread;
# tools/robust_long.sh kills searches on a matrix of its own (zilla by default).
# Exit status 77 (skipped) when DATA is missing.
set -euo pipefail
vuk=$(realpath "$1")
data=$2
work=$3
kills=${4:-20}
reps=${5:-2}
[ -f "$data" ] || { echo "no $data: skipped"; exit 77; }
rm -rf "$work"
mkdir -p "$work/old"
cd "$work"
cp "$data" data.xread
commands="procedure data.xread; tsave !1 auto; tsave *trees.tre; mult = replications $reps hold 5; save; tsave /;
tsave *trees.tre +; mult = replications 1 hold 5; save; tsave /; tsave =*once.tre; quit;"
files=(trees.tre once.tre auto-1 auto-2)

# A file that reads back whole: its trees (none, when a stop signal came
# before the search saved any) are read without an error or an
# incomplete-file warning.
reads_whole() {
  local out
  # an autosave made before the search had a tree holds only the ';'
  [ "$(tr -d ' \n' <"$1")" = ";" ] && return 0
  out=$("$vuk" "procedure data.xread; procedure $1; quit;" </dev/null 2>&1) || return 1
  ! grep -qiE "incomplete|error|unexpected|unknown|can't" <<<"$out"
}

check_files() {
  local f
  for f in "${files[@]}"; do
    [ -e "$f" ] || { [ ! -e "old/$f" ] && continue; echo "$f vanished"; return 1; }
    if [ -e "old/$f" ] && cmp -s "$f" "old/$f"; then continue; fi
    if ! reads_whole "$f"; then
      echo "$f is neither the old file nor a complete new one:"
      tail -c 300 "$f"
      return 1
    fi
    cp "$f" "old/$f"
  done
}

# One whole run gives the files their first complete versions and the time
# over which the kills are spread.
start=$(date +%s%N)
"$vuk" "$commands" </dev/null >/dev/null 2>&1
span_ms=$(( ($(date +%s%N) - start) / 1000000 ))
check_files
echo "a whole run takes $span_ms ms"

for ((k = 1; k <= kills; k++)); do
  delay_ms=$(( (RANDOM * 32768 + RANDOM) % (span_ms + 1) ))
  signal=KILL
  if (( k % 4 == 0 )); then
    # SIGTERM is sent within the middle half of a run: at its very start vuk
    # has not yet set up its handler, and the default action ends it at once
    signal=TERM
    delay_ms=$(( span_ms / 4 + delay_ms / 2 ))
  fi
  "$vuk" "$commands" </dev/null >/dev/null 2>&1 &
  pid=$!
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill -s "$signal" "$pid" 2>/dev/null || true
  if [ "$signal" = TERM ]; then
    # the run stops its search at the next safe point and ends by itself
    for ((w = 0; w < 600 && $(kill -0 "$pid" 2>/dev/null && echo 1 || echo 0); w++)); do sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then echo "kill $k: still running 60 s after SIGTERM"; kill -9 "$pid"; exit 1; fi
    status=0
    wait "$pid" || status=$?
    if [ $status -ne 0 ]; then echo "kill $k: exit status $status after SIGTERM"; exit 1; fi
  fi
  wait "$pid" 2>/dev/null || true
  if ! check_files; then echo "kill $k ($signal after $delay_ms ms) left a bad file"; exit 1; fi
  echo "kill $k: $signal after $delay_ms ms: files good"
done
