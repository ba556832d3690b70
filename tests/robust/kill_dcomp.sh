#!/usr/bin/env bash
# kill_dcomp.sh VUK DATADIR WORKDIR [KILLS]: the files "dcomp" names itself
# (matrix_differences.svg beside the output file, and the decisions file)
# are never written through a link planted at their name, and a run killed
# at a random moment leaves each of them as the file before the run or as
# the complete one a whole run writes. DATADIR holds ta.xread and tb.xread.
set -euo pipefail
vuk=$(realpath "$1")
data=$2
work=$3
kills=${4:-20}
rm -rf "$work"
mkdir -p "$work/old"
cp "$data/ta.xread" "$data/tb.xread" "$work/"
cd "$work"
commands="dcomp (>dec.txt) out.xread ta.xread tb.xread; quit;"
files=(matrix_differences.svg dec.txt)

# links at the names: the files they point to stay as they were
echo victim >victim.txt
for f in "${files[@]}"; do ln -sf victim.txt "$f"; done
"$vuk" "$commands" </dev/null >/dev/null 2>&1
[ "$(cat victim.txt)" = victim ] || { echo "a link at a name of dcomp was written through"; exit 1; }
for f in "${files[@]}"; do
  [ -f "$f" ] && [ ! -L "$f" ] || { echo "$f is not a file of its own"; exit 1; }
done

# the complete files of a whole run
mkdir -p whole
start=$(date +%s%N)
"$vuk" "$commands" </dev/null >/dev/null 2>&1
span_ms=$(( ($(date +%s%N) - start) / 1000000 ))
for f in "${files[@]}"; do cp "$f" "whole/$f"; cp "$f" "old/$f"; done
echo "a whole run takes $span_ms ms"

for ((k = 1; k <= kills; k++)); do
  # an older version in place, so that a cut file cannot pass as either
  for f in "${files[@]}"; do echo "older $k" >"$f"; cp "$f" "old/$f"; done
  delay_ms=$(( (RANDOM * 32768 + RANDOM) % (span_ms + 1) ))
  "$vuk" "$commands" </dev/null >/dev/null 2>&1 &
  pid=$!
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill -s KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for f in "${files[@]}"; do
    if ! cmp -s "$f" "old/$f" && ! cmp -s "$f" "whole/$f"; then
      echo "kill $k after $delay_ms ms: $f is neither the old file nor a complete new one"
      exit 1
    fi
  done
  echo "kill $k after $delay_ms ms: files good"
done
