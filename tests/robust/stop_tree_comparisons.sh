#!/usr/bin/env bash
# stop_tree_comparisons.sh VUK WORKDIR: comparisons of two random trees that
# run far longer than a test (an SPR distance with a million replications;
# agreement subtrees, exact and approximate, of trees that share next to no
# group); SIGINT and then SIGTERM, each sent a second after the trees are
# made, must stop each at its next safe point (polled about once a second):
# the command ends with its message (the stop, as the interrupt key does,
# discards the input typed ahead) and the program ends normally within
# BOUND seconds, far less than the work left (a minute or more).
set -euo pipefail
vuk=$(realpath "$1")
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work"
bound=20
# taxa|command|the message of its stop
rows=(
  "80|sprdiff 0 1 1000000|SPR-diff was interrupted"
  "100|prunnelsen + 0 1|User interrupt..."
  "1500|prunnelsen ! 0 1|User interrupt..."
)
for row in "${rows[@]}"; do
  IFS='|' read -r taxa command message <<<"$row"
  {
    printf 'xread 1 %d' "$taxa"
    for ((t = 0; t < taxa; t++)); do printf ' t%d 0' "$t"; done
    printf ';\nrseed 7; randtrees 2; %s; quit;\n' "$command"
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
    for ((w = 0; w < bound * 10 && $(kill -0 "$pid" 2>/dev/null && echo 1 || echo 0); w++)); do sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then echo "$command, SIG$signal: still running $bound s later"; kill -9 "$pid"; cat out.txt; exit 1; fi
    status=0
    wait "$pid" || status=$?
    [ $status -eq 0 ] || { echo "$command, SIG$signal: exit status $status"; cat out.txt; exit 1; }
    grep -qF "$message" out.txt || { echo "$command, SIG$signal: no interruption message"; cat out.txt; exit 1; }
    echo "$command, SIG$signal: stopped"
  done
done
