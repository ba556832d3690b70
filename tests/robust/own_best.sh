#!/usr/bin/env bash
# own_best.sh VUK WORKDIR [sanitized]: the best score that "mult" and "xmult"
# report is that of their own run, whatever trees are held in memory before
# them, checked on random sessions against an independent computation.
# Each session reads a random matrix of binary characters, keeps some trees
# from a first "mult" (swapped with TBR, one tree a replication, so that they
# are often better than what the run checked finds), then runs a "mult"
# (Wagner trees only, SPR or TBR) or an "xmult". A second, fresh session runs
# the same command with the same seed and no trees in memory: every tree it
# keeps is its run's own, and the best of them, scored again, is the best
# score the first session must report. (With one tree a replication and trees
# held that TBR cannot improve, the run does the same in both sessions: a
# tree it finds held already is one it would keep at the same score.)
set -u
vuk=$(realpath "$1")
robust_dir=$(dirname "$(realpath "$0")")
work=$2
sanitized=${3:-plain}
sessions=${SESSIONS:-40}
[ "$sanitized" = sanitized ] && sessions=12
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
source "$robust_dir/matrices.sh"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Runs the commands of $2 in a new session, its output in $1.out.
session() { printf '%s\nquit;\n' "$2" | timeout -s KILL 60 "$vuk" ";" >"$1.out" 2>&1; }
# The best score the command between the markers reported.
reported() { sed -n '/^BEGIN/,/^END/s/^Best score[^:]*: \([0-9(][^ ]*\)\..*/\1/p' "$1.out" | tail -1; }
# The best of the scores of the trees in memory after the marker END.
best_kept() { sed -n '/^END/,$s/^TREE [0-9]* //p' "$1.out" | sort -n | head -1; }
scores='macro=; loop 0 ntrees set 1 score[#1]; quote TREE #1 '"'"'1'"'"'; stop'

differ=0
for ((i = 1; i <= sessions; i++)); do
    # the session's matrix and commands, drawn from its number
    read -r taxa held seed command <<<"$(awk -v i="$i" 'BEGIN {
        srand(i)
        taxa = 9 + int(rand() * 6)
        held = 2 + int(rand() * 5)
        seed = 1 + int(rand() * 1000)
        k = int(rand() * 6)
        reps = 1 + int(rand() * 3)
        if (k == 0) c = "mult = rep " reps " hold 1 wagner"
        else if (k == 1) c = "mult = rep " reps " hold 1 wagner keepall"
        else if (k == 2) c = "mult = rep " reps " hold 1 spr"
        else if (k == 3) c = "mult = rep " reps " hold 1 tbr keepall"
        else if (k == 4) c = "xmult = rep " reps " hits 1 norss nocss"
        else c = "xmult = rep " reps " hits 1 norss nocss noupdate"
        print taxa, held, seed, c
    }')"
    binary "$taxa" 12 "$i" >m$i.xread
    session held$i "report-; procedure m$i.xread; mult = rep $held hold 1; rseed $seed;
quote BEGIN; $command; quote END; $scores"
    session fresh$i "report-; procedure m$i.xread; rseed $seed;
quote BEGIN; $command; quote END; $scores"
    said=$(reported held$i)
    own=$(best_kept fresh$i)
    fresh_said=$(reported fresh$i)
    if [ -z "$said" ] || [ -z "$own" ]; then
        fail "session $i ($command): no best score reported or no tree kept"
    elif [ "$fresh_said" != "$own" ]; then
        fail "session $i ($command) with no trees held: reported $fresh_said, its best tree scores $own"
    elif [ "$said" != "$own" ]; then
        fail "session $i ($command) after $held trees held: reported $said, its run's best tree scores $own"
    fi
    held_best=$(sed -n '/^Best score (TBR)/s/^[^:]*: \([0-9]*\)\..*/\1/p' held$i.out | head -1)
    [ -n "$held_best" ] && [ -n "$own" ] && [ "$held_best" -lt "$own" ] && differ=$((differ + 1))
done
echo "$sessions sessions; in $differ the trees held were better than those of the run"
if [ $failures -gt 0 ]; then
    echo "$failures failures; outputs kept in $work"
    exit 1
fi
echo "PASS"
