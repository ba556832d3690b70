#!/usr/bin/env bash
# stop_sprdiff.sh VUK WORKDIR: an SPR distance between two random trees of
# 80 taxa with a million replications runs far longer than a test; SIGINT and
# then SIGTERM, each sent a second after the trees are made, must stop it at
# its next safe point: the command ends with its message (the stop, as the
# interrupt key does, discards the input typed ahead) and the program ends
# normally within a few seconds.
set -euo pipefail
vuk=$(realpath "$1")
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work"
{
  printf 'xread 1 80'
  for ((t = 0; t < 80; t++)); do printf ' t%d 0' "$t"; done
  printf ';\nrseed 7; randtrees 2; sprdiff 0 1 1000000; quit;\n'
} >long.vuk
for signal in INT TERM; do
  "$vuk" ";" <long.vuk >out.txt 2>&1 &
  pid=$!
  # the trees made (a loaded machine may take a while), the computation runs
  for ((w = 0; w < 300; w++)); do
    grep -q "random trees created" out.txt && break
    sleep 0.1
  done
  sleep 1
  kill -s "$signal" "$pid"
  for ((w = 0; w < 600 && $(kill -0 "$pid" 2>/dev/null && echo 1 || echo 0); w++)); do sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then echo "SIG$signal: still running 60 s later"; kill -9 "$pid"; cat out.txt; exit 1; fi
  status=0
  wait "$pid" || status=$?
  [ $status -eq 0 ] || { echo "SIG$signal: exit status $status"; cat out.txt; exit 1; }
  grep -q "SPR-diff was interrupted" out.txt || { echo "SIG$signal: no interruption message"; cat out.txt; exit 1; }
  echo "SIG$signal: stopped"
done
