#!/usr/bin/env bash
# stop_table.sh VUK WORKDIR CRITERION [ROW...]: every long command under one
# criterion (ew equal weights, iw implied weighting, uw a user weighting
# function, sw self-weighting, swbig self-weighting where one scoring of a
# tree takes long, cont continuous characters, sank step-matrix characters,
# land landmarks in two dimensions, land3 in three), on data where each step
# of the work is slow, is cut by a time-out and by SIGINT. One session runs
# the whole table, a row at a time, its commands fed as the rows go on: each
# cut command must end within BOUND seconds of its stop (the time-out, or the
# signal sent a moment after it began), must not have ended before it (else
# its data are too quick to show a stop), and must leave sound trees: every
# kept tree holds every taxon, the scores of the trees it kept are those of
# the same trees saved to a file and read back, the best score the command
# reports is the best of those scores (a command that reports a score keeps
# a tree of it), a command that had trees to work on keeps some, a command
# that keeps the trees as they were (supports, resampling) leaves them as
# they were, and none writes an error (stop_checks.sh). Then the session
# goes on to the next row, and ends
# normally at the end of the table. ROW names run only those rows (by their
# first word).
set -u
vuk=$(realpath "$1")
robust_dir=$(dirname "$(realpath "$0")")
work=$2
crit=$3
shift 3
only=("$@")
timeout_s=1      # the time-out of the time-out cuts
bound=20         # seconds a cut command may take to end
signal_after=0.7 # seconds from a command's start to its SIGINT
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

# --- data: seeded random matrices, each read by one procedure file ---------------
source "$robust_dir/matrices.sh"
source "$robust_dir/stop_checks.sh"

# What makes one starting tree, and several: random trees, or under
# self-weighting (where a random tree takes long to score) Wagner trees.
# Settings go before the data (a user weighting function needs the data read
# with implied weighting on) and after them.
one="randtrees 1"
some="randtrees 5"
before=""
# what a hybrid keeps and what the fixed-pinion search reports do not depend
# on the criterion: those rows run under equal weights (and hybrid under a
# user weighting function)
skip="hybrid pfijo"
case $crit in
ew) taxa=400; dna $taxa 200 1 >data.xread; settings=""; skip="" ;;
iw) taxa=400; dna $taxa 200 2 >data.xread; settings="zolf =10;" ;;
uw)
    taxa=400
    dna $taxa 200 8 >data.xread
    before="zolf =10;"
    settings="zolf [1 0.5 0.25 0.1;"
    skip="pfijo"
    ;;
sw)
    # each trial move re-optimizes characters on the whole tree: a clip of
    # a large clade tries thousands
    taxa=100
    dna $taxa 10 3 >data.xread
    settings="zolf +;"
    one="mult = rep 1 wagner hold 1; mult : tbr"
    some="mult = rep 3 wagner hold 1 keepall; mult : tbr nokeepall"
    # a whole-tree evaluation takes about half a second here, and the trees
    # kept are scored again when the search ends
    bound=30
    # after the trees in memory are scored, which takes a while here
    signal_after=1.5
    # supports by swapping, the completion of hybrids and the fixed-pinion
    # search are refused under self-weighting; of the rest, each way into
    # the swapper once (every step here is slow)
    skip="subopt_bbreak rebuild ratchet sectsch hybrid resample sibyl bsupport pfijo"
    ;;
swbig)
    # self-weighting where one whole scoring of a tree takes many seconds
    # (a Wagner tree of these 150 taxa, 10 to 40 s): a stop must cut it, and
    # the replication in hand is dropped
    taxa=150
    dna $taxa 10 7 >data.xread
    settings="zolf +;"
    bound=8
    signal_after=1.5
    # the trees kept are scored again to be checked, which takes as long:
    # only the forms cut before they keep a tree
    skip="bbreak subopt_bbreak rebuild ratchet drift sectsch tfuse hybrid resample sibyl qnelsen bsupport pfijo"
    ;;
cont) taxa=300; continuous $taxa 60 4 >data.xread; settings="" ;;
sank) taxa=300; stepmatrix $taxa 100 5 >data.xread; settings="" ;;
land | land3)
    # every candidate move is scored by a whole landmark optimization,
    # made by the worker threads
    taxa=60
    if [ "$crit" = land ]; then landmarks $taxa 3 6 2 6 >data.xread; else landmarks $taxa 3 5 3 9 >data.xread; fi
    settings="lmark threads 2;"
    skip="sibyl hybrid pfijo"  # refused with landmarks
    ;;
*) echo "unknown criterion $crit"; exit 2 ;;
esac

# --- the rows: a name, what makes its trees, the command cut, the stops (the
# time-out is for searches: supports by swapping take only the signal),
# "same" when the trees must stay as they were, "nobest" when the command
# reports no best score or "abandoned" when the stop abandons it by design
# (supports by swapping: "User interrupt...", the trees as they were), and a
# bound of its own where nothing is left to do after the stop ----------------------------------------------------------------------
rows=(
    "mult||mult = rep 100000 hold 3"
    "xmult||xmult = rep 100 hits 100"
    "bbreak|$some|bbreak = tbr"
    "subopt_bbreak|$one; subopt 20|bbreak = tbr"
    "rebuild|$one|rebuild = cycles 10000"
    "ratchet|$one|ratchet = iterations 10000"
    "drift|$one|drift = iterations 10000"
    "sectsch|$one|sectsch = rss selfactor 99"
    "tfuse|mult = rep 10 wagner keepall hold 1; mult : tbr nokeepall|tfuse = rounds 50 swap xroot 5"
    "hybrid|$some|hybrid 0 1/50||nobest"
    "pfijo|$one|pfijo = numsels 10000"
    "resample|$one|resample = rep 1000||same"
    "sibyl|$one|resample sibyl rep 1000||same"
    "qnelsen|$one|qnelsen rep 1000||nobest|15"
    "bsupport|$one; subopt 30|bsupport !0|SIGINT|abandoned|8"
)

# --- the session --------------------------------------------------------------------
mkfifo input
"$vuk" ";" <input >out.txt 2>&1 &
pid=$!
exec 3>input
trap 'exec 3>&-; kill -9 $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT
# (a session that ended early is reported by what follows, not by a broken pipe)
say() { (trap '' PIPE; printf '%s\n' "$@" >&3) 2>/dev/null; }
ms() { echo $(($(date +%s%N) / 1000000)); }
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
failures=0
hung=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

say "$before" "procedure data.xread;" "$settings" "report-;"
n=0
for row in "${rows[@]}"; do
    IFS='|' read -r name prep command stops kind own_bound <<<"$row"
    if [ ${#only[@]} -gt 0 ] && ! printf '%s\n' "${only[@]}" | grep -qxF "$name"; then continue; fi
    grep -qw -- "$name" <<<"$skip" && continue
    for how in ${stops:-timeout SIGINT}; do
        n=$((n + 1))
        say "keep 0; hold 1000; rseed 1; subopt 0; $prep;"
        [ $how = timeout ] && say "timeout 0:00:0$timeout_s;"
        [ "$kind" = same ] || [ "$kind" = abandoned ] && say "quote @@before $n;" "scores;"
        # the program's stopwatch times the command: a busy machine may read
        # the marker late, but not change the time the program measures
        say "quote @@start $n;" "watch *;" "$command;" "watch /;" "quote @@end $n;"
        if ! wait_line "@@start $n" 120; then
            fail "$name ($how): the session never reached it"
            hung=1
            break 2
        fi
        started=$(ms)
        if [ $how = SIGINT ]; then
            sleep "$signal_after"
            if grep -qxF "@@end $n" out.txt; then
                # a busy machine may wake the table long after the delay: a
                # command that ran well past it was not too quick, only not cut
                ran=$(elapsed_of "$n")
                if awk -v r="${ran:-0}" -v d="$signal_after" 'BEGIN { exit !(r < 2 * d) }'; then
                    fail "$name ($how): ended by itself within $signal_after s: its data must be slower"
                else
                    echo "$name ($how): not cut: the table woke after the command's end (it ran $ran s)"
                fi
            else
                kill -INT "$pid"
                started=$(ms)
            fi
        fi
        limit=${own_bound:-$bound}
        [ $how = timeout ] && limit=$((bound + timeout_s))
        if ! wait_line "@@end $n" "$limit"; then
            fail "$name ($how): still running $limit s after its stop"
            hung=1
            break 2
        fi
        # from the stop: the time-out counts from the command's start, the
        # signal from its sending
        took=$(($(ms) - started))
        if [ $how = timeout ]; then
            elapsed=$(elapsed_of "$n")
            took=$(awk -v e="$elapsed" -v t=$timeout_s 'BEGIN { printf "%d", (e - t) * 1000 }')
            [ $took -lt -300 ] && fail "$name ($how): ended by itself before its time-out: its data must be slower"
        fi
        # the trees kept are whole and score the same read back from a file,
        # and the best score reported is theirs
        check_kept "$name ($how)" $n "$kind" "$prep" || {
            hung=1
            break 2
        }
        printf '%-14s %-8s ended %6d ms after its stop\n' "$name" "$how" "$took"
    done
done
end_session
if [ $failures -gt 0 ]; then
    echo "--- the session's output (the end) ---"
    tail -40 out.txt
    exit 1
fi
echo "PASS"
