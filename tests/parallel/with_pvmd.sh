#!/usr/bin/env bash
# Runs a command next to a message-passing daemon of its own, and halts the
# daemon afterwards, also when the command fails or the test is stopped.
#
#   with_pvmd.sh BUILD_DIR WORK_DIR COMMAND...   the daemon starts the tasks as
#                                               BUILD_DIR/vuk in WORK_DIR
#   with_pvmd.sh --none COMMAND...               no daemon can be reached
#
# The daemon keeps its files (the address file its tasks find it by, and its
# log) in a folder of its own (PVM_TMP), so it and its tasks never reach any
# other daemon (another test's, another checkout's, a user's own): any number
# of these run side by side. As root the daemon needs PVM_ALLOW_ROOT.
# Afterwards no task may be left in the virtual machine, nor outside it (a task
# whose daemon was killed), and the tasks' own output (which the daemon logs)
# may hold no sanitizer report.
#
# A case may stop and start the daemon itself through pvmd_ctl.sh beside this
# script (VUK_PVMD_CTL names it); whatever daemons of the folder then run are
# halted at the end.
#
# Every wait here ends as soon as what it waits for has happened; its limit
# only bounds a failure, so the limits are generous: on a loaded machine of
# two processors a daemon may take seconds to start and tasks to leave.
set -u
export PVM_ROOT=${PVM_ROOT:-/usr/lib/pvm3}
export PVM_ALLOW_ROOT=1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vuk_pvm.XXXXXX") || exit 2
export PVM_TMP=$tmp
if [ "${1:-}" = --none ]; then
  shift
  "$@"
  rc=$?
  rm -rf "$tmp"
  exit $rc
fi
build=$(cd "$1" && pwd) || exit 2
work=$2
shift 2
pvmd=$PVM_ROOT/lib/pvmd
console=$PVM_ROOT/lib/pvm
[ -x "$pvmd" ] || { echo "with_pvmd: no daemon at $pvmd (install pvm)" >&2; exit 2; }
ctl=$(cd "$(dirname "$0")" && pwd)/pvmd_ctl.sh
export VUK_PVMD_CTL=$ctl

pid=
halt_daemon() {
  if [ -n "$pid" ]; then
    "$ctl" halt
    wait "$pid" 2>/dev/null
  fi
  pid=
}
cleanup() {
  halt_daemon
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$work"
printf '* ep=%s wd=%s\n%s\n' "$build" "$(cd "$work" && pwd)" "$(hostname)" > "$tmp/hostfile"
"$pvmd" "$tmp/hostfile" > "$tmp/pvmd.out" 2>&1 &
pid=$!
for _ in $(seq 600); do
  [ -e "$tmp/pvmd.$(id -u)" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -e "$tmp/pvmd.$(id -u)" ]; then
  echo "with_pvmd: the daemon did not start" >&2
  cat "$tmp/pvmd.out" "$tmp"/pvml.* >&2 2>/dev/null
  exit 2
fi

"$@"
rc=$?

# the master ends its jobs when it ends; its tasks leave the machine soon after
left=
until=$((SECONDS + 60))
while [ $SECONDS -lt $until ]; do
  [ -n "$("$ctl" daemons)" ] || break
  left=$(echo "ps -a" | timeout 30 "$console" 2>/dev/null | grep -E '[[:space:]]vuk([[:space:]]|$)')
  [ -z "$left" ] && break
  sleep 0.2
done
if [ -n "$left" ]; then
  echo "with_pvmd: tasks left running after the command ended:" >&2
  echo "$left" >&2
  rc=1
fi
halt_daemon
"$ctl" wait-tasks 60 >/dev/null
left=$("$ctl" tasks)
if [ -n "$left" ]; then
  echo "with_pvmd: tasks left running without their daemon:" >&2
  ps -o pid,args -p "$(echo $left | tr ' ' ',')" >&2
  for p in $left; do kill -9 "$p" 2>/dev/null; done
  rc=1
fi
if grep -hE 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$tmp"/pvml.* >/dev/null 2>&1; then
  echo "with_pvmd: a task's sanitizer report, from the daemon's log:" >&2
  grep -hE -A30 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$tmp"/pvml.* >&2
  rc=1
fi
exit $rc
