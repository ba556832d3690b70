#!/usr/bin/env bash
# sessions.sh VUK GENERATOR SECONDS WORKDIR [FIRST_SEED [COUNT]]: runs random
# command sessions (fuzz_sessions) through the program VUK, built with the
# sanitizers: first the sessions of tests/fuzz/sessions/ (the reproducers of
# faults found so far), then the sessions of seeds FIRST_SEED (1) on, COUNT of
# them (40), starting no new one once SECONDS have passed. Each runs in a fresh
# work folder, which holds the data files of tests/bodies/data (the bodies of
# the sessions read them). A session is a finding when the program ends on a
# signal, prints a sanitizer report, writes nothing for VUK_SESSION_STALL seconds (120:
# a loop that never ends; a long command that reports as it goes, such as
# the moves of many trees, is no finding) or is still running after
# VUK_SESSION_LIMIT seconds (600); it is kept with its output under
# WORKDIR/findings. Exit status 0 when nothing was found.
set -uo pipefail
vuk=$(realpath "$1")
generator=$(realpath "$2")
seconds=$3
work=$4
first=${5:-1}
count=${6:-40}
limit=${VUK_SESSION_LIMIT:-600}
stall=${VUK_SESSION_STALL:-120}
here="$(cd "$(dirname "$0")" && pwd)"
cases="$here/../cases"
mkdir -p "$work/findings"
work=$(realpath "$work")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=512}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TZ=UTC LC_ALL=C

found=0
ran=0
# run NAME FILE: one session in a fresh folder, watched five times a second
run() {
  local name=$1 file=$2
  rm -rf "$work/run"
  mkdir -p "$work/run"
  # the data files the bodies of a session read
  cp "$here/../bodies/data/"* "$work/run/"
  : >"$work/run.out"
  (cd "$work/run" && exec "$vuk" ";" <"$file" >"$work/run.out" 2>&1) &
  local pid=$! start=$SECONDS changed=$SECONDS size=0 now what= status=0
  while kill -0 "$pid" 2>/dev/null; do
    sleep 0.2
    now=$(stat -c %s "$work/run.out")
    if [ "$now" != "$size" ]; then
      size=$now
      changed=$SECONDS
    fi
    if [ $((SECONDS - changed)) -ge "$stall" ]; then
      what="nothing written for $stall s"
    elif [ $((SECONDS - start)) -ge "$limit" ]; then
      what="still running after $limit s"
    fi
    if [ -n "$what" ]; then
      kill -9 "$pid" 2>/dev/null
      break
    fi
  done
  wait "$pid" 2>/dev/null || status=$?
  ran=$((ran + 1))
  if [ -n "$what" ]; then
    :
  elif grep -q -E 'ERROR: [A-Za-z]*Sanitizer|runtime error:' "$work/run.out"; then
    what="sanitizer report"
  elif [ $status -gt 128 ]; then
    what="signal $((status - 128))"
  fi
  if [ -n "$what" ]; then
    found=$((found + 1))
    cp "$file" "$work/findings/$name.vuk"
    cp "$work/run.out" "$work/findings/$name.out"
    echo "FOUND $name: $what (session and output in $work/findings)"
    grep -m 5 -E 'ERROR: AddressSanitizer|runtime error:|SUMMARY' "$work/run.out"
  fi
}

for f in "$here"/sessions/*.vuk; do
  [ -f "$f" ] && run "$(basename "$f" .vuk)" "$f"
done
for ((seed = first; seed < first + count && SECONDS < seconds; seed++)); do
  "$generator" "$cases" "$seed" >"$work/session.vuk" || { echo "generator failed on seed $seed"; exit 2; }
  run "seed_$seed" "$work/session.vuk"
done
echo "$ran sessions run (seeds $first to $((seed - 1))), $found findings"
[ $found -eq 0 ]
