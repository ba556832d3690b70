#!/usr/bin/env bash
# The daemon of one test's private virtual machine, as with_pvmd.sh set it up
# (PVM_TMP, PVM_ROOT and the host file PVM_TMP/hostfile): only processes that
# carry this PVM_TMP are ever looked at or stopped, so another test's daemon,
# another checkout's or a user's own is never touched.
#
#   pvmd_ctl.sh daemons        the daemons running (process ids)
#   pvmd_ctl.sh tasks          the tasks running, with or without a daemon
#   pvmd_ctl.sh halt           halt the daemons (the console's "halt", which
#                              ends every task with SIGTERM); kill -9 after 30 s
#   pvmd_ctl.sh kill           kill -9 the daemons, as a crash would
#   pvmd_ctl.sh start          start a daemon again (its old address file goes)
#   pvmd_ctl.sh wait-tasks S   wait at most S seconds until no task runs, then
#                              write "tasks left: N"
set -u
tmp=${PVM_TMP:-}
[ -n "$tmp" ] && [ -e "$tmp/hostfile" ] || { echo "pvmd_ctl: no private virtual machine here" >&2; exit 2; }
root=${PVM_ROOT:-/usr/lib/pvm3}

# Processes of this machine (they carry its PVM_TMP) whose command line
# matches the pattern.
find_ours() {
  for f in $(grep -lzxF "PVM_TMP=$tmp" /proc/[0-9]*/environ 2>/dev/null); do
    d=${f%/environ}
    p=${d#/proc/}
    [ "$p" = $$ ] && continue
    tr '\0' ' ' 2>/dev/null < "$d/cmdline" | grep -qE "$1" && echo "$p"
  done
}
daemons() { find_ours '(^|/)pvmd3? '; }
tasks() { find_ours '(^|/)vuk (slaveproc|slavesettingdata|just_numprocs)'; }
# Limits bound failures only (each wait ends when its condition holds): they
# leave room for a loaded machine of two processors.
gone() {
  for _ in $(seq 300); do [ -z "$(daemons)" ] && return 0; sleep 0.1; done
  return 1
}

case "${1:-}" in
daemons) daemons ;;
tasks) tasks ;;
halt)
  [ -n "$(daemons)" ] || exit 0
  # the halting daemon ends the console too (SIGTERM): the subshell keeps the
  # shell's note of it ("Terminated") out of the test's log
  (echo halt | timeout 30 "$root/lib/pvm") >/dev/null 2>&1
  gone || for p in $(daemons); do kill -9 "$p" 2>/dev/null; done
  ;;
kill)
  for p in $(daemons); do kill -9 "$p" 2>/dev/null; done
  gone
  ;;
start)
  [ -z "$(daemons)" ] || { echo "pvmd_ctl: a daemon is running already" >&2; exit 1; }
  rm -f "$tmp/pvmd.$(id -u)"
  # a session of its own: the daemon signals its process group when halted
  setsid "$root/lib/pvmd" "$tmp/hostfile" > "$tmp/pvmd.again.out" 2>&1 < /dev/null &
  for _ in $(seq 600); do
    [ -e "$tmp/pvmd.$(id -u)" ] && exit 0
    sleep 0.1
  done
  echo "pvmd_ctl: the daemon did not start" >&2
  exit 1
  ;;
wait-tasks)
  for _ in $(seq $((${2:-10} * 5))); do [ -z "$(tasks)" ] && break; sleep 0.2; done
  echo "tasks left: $(tasks | wc -l)"
  ;;
*)
  echo "pvmd_ctl: unknown command '${1:-}'" >&2
  exit 2
  ;;
esac
