#!/usr/bin/env bash
# stop_sector_levels.sh VUK DATA WORKDIR: a sectorial search whose sectors run
# user commands three levels deep (each level searches the sectors of its
# sector: on 40 taxa with many selections a quarter of an hour of work, most
# of it in opening and closing the levels) cut by its time-out and by SIGINT
# and SIGTERM at moments spread over its first seconds. Each cut must end the
# whole command within BOUND seconds of the stop, which it reports ("Search
# was interrupted..."), with no error; the trees it keeps hold every taxon and
# score the same saved and read back, the best score it reports is that of
# the best of them, and the session goes on with the next command.
set -u
vuk=$(realpath "$1")
data=$(realpath "$2")
source "$(dirname "$(realpath "$0")")/stop_checks.sh"
work=$3
bound=15
taxa=40
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
cp "$data" data.xread

failures=0
hung=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
ms() { echo $(($(date +%s%N) / 1000000)); }

mkfifo input
"$vuk" ";" <input >out.txt 2>&1 &
pid=$!
exec 3>input
trap 'exec 3>&-; kill -9 $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT
say() { (trap '' PIPE; printf '%s\n' "$@" >&3) 2>/dev/null; }
# Waits up to $2 seconds for a line of the output equal to $1; true when seen.
wait_line() {
    local end=$(($(ms) + $2 * 1000))
    while :; do
        grep -qxF -- "$1" out.txt && return 0
        kill -0 "$pid" 2>/dev/null || { grep -qxF -- "$1" out.txt; return; }
        [ "$(ms)" -gt $end ] && return 1
        sleep 0.05
    done
}
between() {
    awk -v a="$1" -v b="$2" '$0 == b { on = 0 } on { print } $0 == a { on = 1 }' out.txt | grep -v '@@'
}
# The lengths of a "length" table, one a line.
lengths() {
    awk 'NF == 0 { next } ++lines <= 2 { next } { for (i = 2; i <= NF; i++) if ($i ~ /^[0-9]+$/) print $i }'
}
# The number of taxa in each tree of a tree file (one line per tree).
taxa_per_tree() {
    awk 'NR > 1 && $0 != "proc-;" { n = split($0, trees, "*"); for (i = 1; i <= n; i++) { c = gsub(/[0-9]+/, "", trees[i]); if (c) print c } }' "$1"
}

nested="sectsch = rss selfactor 99 [ sectsch = rss selfactor 99 [ sectsch = rss selfactor 99 [ mult 1; ]; ]; ]"
say "sectsch: recurse 3;" "procedure data.xread;" "report -;"
# how each run is cut: by the time-out (seconds), or by a signal sent the
# given seconds after the command began
cuts=("timeout 1" "timeout 3" "INT 0.01" "INT 0.1" "INT 0.4" "INT 1" "INT 2.5" "TERM 0.05" "TERM 0.7" "TERM 1.8")
n=0
for cut in "${cuts[@]}"; do
    read -r how when <<<"$cut"
    n=$((n + 1))
    say "keep 0; rseed $n; mult 1 = hold 1;"
    if [ "$how" = timeout ]; then say "timeout 0:00:0$when;"; else say "timeout 0;"; fi
    say "quote @@start $n;" "$nested;" "quote @@end $n;"
    if ! wait_line "@@start $n" 120; then
        fail "$cut: the session never reached it"
        hung=1
        break
    fi
    started=$(ms)
    if [ "$how" != timeout ]; then
        sleep "$when"
        kill -"$how" "$pid"
        started=$(ms)
    fi
    limit=$bound
    [ "$how" = timeout ] && limit=$((bound + when))
    if ! wait_line "@@end $n" "$limit"; then
        fail "$cut: still running $limit s after its stop"
        hung=1
        break
    fi
    # from the signal, or (the time-out counting from the command's start,
    # a moment before its marker is seen) from the marker
    took=$(($(ms) - started))
    output=$(between "@@start $n" "@@end $n")
    grep -qxF "Search was interrupted... " <<<"$output" || fail "$cut: the search does not say it was interrupted"
    grep -qiE "error|wrong|unexpected" <<<"$output" && fail "$cut: an error: $(grep -iE "error|wrong|unexpected" <<<"$output" | head -1)"
    best=$(sed -n 's/^Sectorial search (RSS), best score: \([0-9]*\)\. *$/\1/p' <<<"$output")
    # the trees kept, saved and read back in a new session of the same data
    say "timeout 0;" "tsave *kept$n.tre;" "save;" "tsave /;" "quote @@kept $n;" "length;" "quote @@done $n;"
    if ! wait_line "@@done $n" 120; then
        fail "$cut: the session did not go on"
        hung=1
        break
    fi
    kept=$(between "@@kept $n" "@@done $n" | lengths)
    reread=$(printf 'procedure data.xread;\nprocedure kept%s.tre;\nquote @@read;\nlength;\nquit;\n' "$n" |
        timeout 60 "$vuk" ";" 2>&1 | awk '$0 == "@@read" { on = 1; next } on' | lengths)
    [ -n "$kept" ] || fail "$cut: no tree kept"
    [ "$kept" = "$reread" ] || fail "$cut: the trees kept score $(echo $kept), read back $(echo $reread)"
    short=$(taxa_per_tree kept$n.tre | awk -v t=$taxa '$1 != t' | head -1)
    [ -n "$short" ] && fail "$cut: a tree kept holds $short of the $taxa taxa"
    lowest=$(sort -n <<<"$kept" | head -1)
    [ "$best" = "$lowest" ] || fail "$cut: reported a best score of '$best', the trees kept score $lowest at best"
    if [ "$how" = timeout ]; then
        printf '%-14s ended %6d ms after it began\n' "$cut" "$took"
    else
        printf '%-14s ended %6d ms after the signal\n' "$cut" "$took"
    fi
done
end_session
if [ $failures -gt 0 ]; then
    echo "--- session output (last lines) ---"
    tail -40 out.txt
    exit 1
fi
echo "all $n cuts ended in time with sound trees"
