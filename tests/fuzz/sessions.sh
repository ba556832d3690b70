#!/usr/bin/env bash
# sessions.sh VUK GENERATOR SECONDS WORKDIR [FIRST_SEED [COUNT]]: runs random
# command sessions (fuzz_sessions) through the program VUK, built with the
# sanitizers: first the sessions of tests/fuzz/sessions/ (the reproducers of
# faults found so far), then the sessions of seeds FIRST_SEED (1) on, COUNT of
# them (40), starting no new one once SECONDS have passed. Each runs in a fresh
# work folder; a session that ends on a signal, prints a sanitizer report or
# runs past VUK_SESSION_LIMIT seconds (120) is a finding: it is kept with its
# output under WORKDIR/findings. Exit status 0 when nothing was found.
set -uo pipefail
vuk=$(realpath "$1")
generator=$(realpath "$2")
seconds=$3
work=$4
first=${5:-1}
count=${6:-40}
limit=${VUK_SESSION_LIMIT:-120}
here="$(cd "$(dirname "$0")" && pwd)"
cases="$here/../cases"
mkdir -p "$work/findings"
work=$(realpath "$work")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=512}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TZ=UTC LC_ALL=C

found=0
ran=0
# run NAME FILE: one session in a fresh folder
run() {
  local name=$1 file=$2
  rm -rf "$work/run"
  mkdir -p "$work/run"
  local start=$SECONDS status=0
  (cd "$work/run" && timeout -s KILL "$limit" "$vuk" ";" <"$file" >"$work/run.out" 2>&1) || status=$?
  local took=$((SECONDS - start))
  ran=$((ran + 1))
  local what=
  if grep -q -E 'Sanitizer|runtime error:' "$work/run.out"; then
    what="sanitizer report"
  elif [ $status -ge 124 ] && [ $took -ge "$limit" ]; then
    what="no end after $limit s"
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
