# Kills the nearest program of this project above this shell (the task that ran it), as a crash would.
p=$PPID
while [ -n "$p" ] && [ "$p" != 1 ] && [ "$(ps -o comm= -p "$p")" != vuk ]; do p=$(ps -o ppid= -p "$p" | tr -d ' '); done
[ -n "$p" ] && [ "$p" != 1 ] && kill -9 "$p"
