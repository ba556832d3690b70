#!/usr/bin/env bash
# stop_allocation.sh VUK WORKDIR: a matrix announced with 120,000 characters
# (its rows give one) makes the reader lay out about 95 MB of character
# records and cost matrices before it reads a row. A SIGTERM sent while that
# memory is being filled must end the command at once: the run is caught
# with SIGSTOP as soon as its memory has grown past what it holds at start,
# the signal is sent, and the run goes on. It must end the reading with its
# message and hold no data, and its peak memory may grow by little more than
# one slice of the filling after the signal. A machine fast enough to fill
# the whole layout before it is caught says so and counts as skipped. With a
# third word "sanitized" (an AddressSanitizer build, whose allocator maps and
# poisons memory of its own) the growth after the signal is not bounded.
set -euo pipefail
vuk=$(realpath "$1")
work=$2
build=${3:-plain}
rm -rf "$work"
mkdir -p "$work"
cd "$work"
printf 'xread 120000 4 &\na 0\nb 1\nc 0\nd 1\n;\n' >wide.xread
mkfifo commands
"$vuk" ";" <commands >out.txt 2>&1 &
pid=$!
exec 3>commands
finish() {
  exec 3>&- 2>/dev/null || true
  kill -CONT "$pid" 2>/dev/null || true
  kill -9 "$pid" 2>/dev/null || true
}
trap finish EXIT
# kB of a field of the run's status (VmRSS, VmHWM), without a process of its own
field=0
read_field() {
  field=0
  local key value unit
  [ -r "/proc/$pid/status" ] || return 0
  while read -r key value unit; do
    if [ "$key" = "$1:" ]; then field=$value; return; fi
  done <"/proc/$pid/status"
}
# The memory at start is read once the program has answered a first command:
# before that it may still be starting up (or not yet be the program at all).
echo "quote READY_FOR_DATA;" >&3
for ((w = 0; w < 1200; w++)); do
  grep -q READY_FOR_DATA out.txt && break
  sleep 0.1
done
grep -q READY_FOR_DATA out.txt || { echo "the program never answered"; cat out.txt; exit 1; }
read_field VmRSS
start=$field
echo "p wide.xread;" >&3
for ((w = 0; w < 20000; w++)); do
  read_field VmRSS
  ((field > start + 24000)) && break
  sleep 0.001
done
kill -STOP "$pid"
read_field VmRSS
caught=$field
if ((caught < start + 24000)); then echo "the layout was never seen growing"; cat out.txt; exit 1; fi
if ((caught > start + 80000)) || grep -q "User interrupt" out.txt; then
  echo "the layout was filled before it could be caught ($caught kB); nothing to test on this machine"
  exit 77
fi
kill -TERM "$pid"
kill -CONT "$pid"
for ((w = 0; w < 300; w++)); do
  grep -q "User interrupt" out.txt && break
  sleep 0.1
done
read_field VmHWM
peak=$field
printf 'mxram;\nquit;\n' >&3
exec 3>&-
status=0
wait "$pid" || status=$?
trap - EXIT
[ $status -eq 0 ] || { echo "exit status $status"; cat out.txt; exit 1; }
grep -q "User interrupt" out.txt || { echo "the reading was not stopped"; cat out.txt; exit 1; }
grep -q "No ram used yet" out.txt || { echo "data were held after the stop"; cat out.txt; exit 1; }
if [ "$build" != sanitized ] && ((peak > caught + 40000)); then
  echo "the memory grew from $caught kB to $peak kB after the signal"
  cat out.txt
  exit 1
fi
echo "stopped at $caught kB (peak $peak kB)"
