#!/usr/bin/env bash
# fuzz_long.sh BUILD_DIR SECONDS [HARNESS...]: runs the fuzz harnesses of a
# build made with -DVUK_FUZZ=ON (CXX=clang++) side by side for SECONDS each
# (hours, for a long hunt), keeping the grown corpora and any crashing input
# under BUILD_DIR/fuzzlong/HARNESS, and prints the executions of each.
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUK_FUZZ=ON
#   cmake --build build-fuzz --target fuzz_harnesses
#   tools/fuzz_long.sh build-fuzz 14400
set -uo pipefail
build=$(realpath "$1")
seconds=$2
shift 2
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(xread nexus fasta newick tread compact commands script)
here="$(cd "$(dirname "$0")/.." && pwd)"
pids=()
for h in "${harnesses[@]}"; do
  nice "$here/tests/fuzz/fuzz.sh" "$h" "$build/tests/fuzz/fuzz_$h" "$seconds" "$build/fuzzlong" \
    > "$build/fuzzlong.$h.out" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!harnesses[@]}"; do
  wait "${pids[$i]}" || status=1
  h=${harnesses[$i]}
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$build/fuzzlong/$h/log" | tail -n 1 | awk '{print $2}')
  # slow inputs are kept too (slow-unit-*), but only crashes, leaks, time-outs
  # and memory blow-ups are findings
  found=$(ls "$build/fuzzlong/$h/artifacts" | grep -v '^slow-unit-' || true)
  if [ -n "$found" ]; then
    echo "$h: FOUND after ${runs:-?} executions: $found"
  else
    echo "$h: ${runs:-?} executions, nothing found"
  fi
done
exit $status
