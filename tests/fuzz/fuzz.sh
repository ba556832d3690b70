#!/usr/bin/env bash
# fuzz.sh HARNESS BINARY SECONDS WORKDIR: fuzzes one harness for SECONDS from
# its seed corpus; the corpus grown and any crashing input are kept under
# WORKDIR/HARNESS. Exit status 0 when nothing was found.
set -euo pipefail
harness=$1
binary=$2
seconds=$3
work=$4/$harness
mkdir -p "$work/corpus" "$work/artifacts"
rm -rf "$work/seeds"
"$(dirname "$0")/seeds.sh" "$harness" "$work/seeds"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# a harness may have a dictionary of its words (HARNESS_words.txt beside this script)
dict=()
[ -f "$(dirname "$0")/${harness}_words.txt" ] && dict=(-dict="$(cd "$(dirname "$0")" && pwd)/${harness}_words.txt")
status=0
"$binary" "${dict[@]}" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=3072 -max_len=8192 -close_fd_mask=3 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" "$work/seeds" \
  > "$work/log" 2>&1 || status=$?
grep -E '^(Done|stat::number_of_executed_units)' "$work/log" || true
if [ $status -ne 0 ]; then
  tail -n 60 "$work/log"
  ls "$work/artifacts"
fi
exit $status
