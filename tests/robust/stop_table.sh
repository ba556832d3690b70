#!/usr/bin/env bash
# stop_table.sh VUK WORKDIR CRITERION [ROW...]: every long command under one
# criterion (ew equal weights, iw implied weighting, sw self-weighting, swbig
# self-weighting where one scoring of a tree takes long, cont
# continuous characters, sank step-matrix characters, land landmarks), on
# data where each step of the work is slow, is cut by a time-out and by
# SIGINT. One session runs the whole table, a row at a time, its commands
# fed as the rows go on: each cut command must end within BOUND seconds of
# its stop (the time-out, or the signal sent a moment after it began), must
# not have ended before it (else its data are too quick to show a stop), and
# must leave sound trees: the scores of the trees it kept are those of the
# same trees saved to a file and read back, and a command that keeps the
# trees as they were (supports, resampling) leaves them as they were. Then
# the session goes on to the next row, and ends normally at the end of the
# table. ROW names run only those rows (by their first word).
set -u
vuk=$(realpath "$1")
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
# taxa by sites of DNA with missing cells
dna() {
    awk -v n="$1" -v m="$2" -v seed="$3" 'BEGIN {
        srand(seed); s = "ACGT?"
        printf "nstates dna;\nxread %d %d\n", m, n
        for (t = 0; t < n; t++) {
            printf "t%d ", t
            for (c = 0; c < m; c++) printf "%s", substr(s, int(rand() * 5) + 1, 1)
            printf "\n"
        }
        print ";"
    }'
}
continuous() {
    awk -v n="$1" -v m="$2" -v seed="$3" 'BEGIN {
        srand(seed)
        printf "nstates cont;\nxread %d %d\n&[cont]\n", m, n
        for (t = 0; t < n; t++) {
            printf "t%d", t
            for (c = 0; c < m; c++) printf " %.2f", rand() * 10
            printf "\n"
        }
        print ";"
    }'
}
# four states, every character a step matrix of unequal costs
stepmatrix() {
    awk -v n="$1" -v m="$2" -v seed="$3" 'BEGIN {
        srand(seed)
        printf "nstates 4;\nxread %d %d\n", m, n
        for (t = 0; t < n; t++) {
            printf "t%d ", t
            for (c = 0; c < m; c++) printf "%d", int(rand() * 4)
            printf "\n"
        }
        print ";\nccode ( .;\ncosts . = 0/1 1 0/2 2 0/3 3 1/2 1 1/3 2 2/3 1;"
    }'
}
# taxa by configurations of points in dim dimensions
landmarks() {
    awk -v n="$1" -v m="$2" -v p="$3" -v dim="$4" -v seed="$5" 'BEGIN {
        srand(seed)
        printf "xread %d %d\n&[landmark %dd]\n", m, n, dim
        for (t = 0; t < n; t++) {
            printf "t%d", t
            for (c = 0; c < m; c++) {
                if (c) printf " |"
                for (i = 0; i < p; i++) {
                    printf " %.2f", rand() * 10
                    for (d = 1; d < dim; d++) printf ",%.2f", rand() * 10
                }
            }
            printf "\n"
        }
        print ";"
    }'
}

# What makes one starting tree, and several: random trees, or under
# self-weighting (where a random tree takes long to score) Wagner trees.
one="randtrees 1"
some="randtrees 5"
skip=""
case $crit in
ew) dna 400 200 1 >data.xread; settings="" ;;
iw) dna 400 200 2 >data.xread; settings="zolf =10;" ;;
sw)
    # each trial move re-optimizes characters on the whole tree: a clip of
    # a large clade tries thousands
    dna 100 10 3 >data.xread
    settings="zolf +;"
    one="mult = rep 1 wagner hold 1; mult : tbr"
    some="mult = rep 3 wagner hold 1 keepall; mult : tbr nokeepall"
    # a whole-tree evaluation takes about half a second here, and the trees
    # kept are scored again when the search ends
    bound=30
    # after the trees in memory are scored, which takes a while here
    signal_after=1.5
    # supports by swapping are refused under self-weighting; of the rest,
    # each way into the swapper once (every step here is slow)
    skip="xmult subopt_bbreak rebuild ratchet sectsch resample sibyl bsupport"
    ;;
swbig)
    # self-weighting where one whole scoring of a tree takes many seconds
    # (a Wagner tree of these 150 taxa, 10 to 40 s): a stop must cut it, and
    # the replication in hand is dropped
    dna 150 10 7 >data.xread
    settings="zolf +;"
    bound=8
    signal_after=1.5
    # the trees kept are scored again to be checked, which takes as long:
    # only the forms cut before they keep a tree
    skip="bbreak subopt_bbreak rebuild ratchet drift sectsch tfuse resample sibyl qnelsen bsupport"
    ;;
cont) continuous 300 60 4 >data.xread; settings="" ;;
sank) stepmatrix 300 100 5 >data.xread; settings="" ;;
land)
    # every candidate move is scored by a whole landmark optimization,
    # made by the worker threads
    landmarks 60 3 6 2 6 >data.xread
    settings="lmark threads 2;"
    skip="sibyl"  # refused with landmarks
    ;;
*) echo "unknown criterion $crit"; exit 2 ;;
esac

# --- the rows: a name, what makes its trees, the command cut, the stops (the
# time-out is for searches: supports by swapping take only the signal),
# "same" when the trees must stay as they were, and a bound of its own where
# nothing is left to do after the stop ----------------------------------------------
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
    "resample|$one|resample = rep 1000||same"
    "sibyl|$one|resample sibyl rep 1000||same"
    "qnelsen|$one|qnelsen rep 1000|||15"
    "bsupport|$one; subopt 30|bsupport !0|SIGINT|same|8"
)

# --- the session --------------------------------------------------------------------
mkfifo input
"$vuk" ";" <input >out.txt 2>&1 &
pid=$!
exec 3>input
trap 'exec 3>&-; kill -9 $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT
say() { printf '%s\n' "$@" >&3; }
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
# The text between two marker lines of the output, less the echo of the
# input that a refusal shows (the trees of a consensus are refused by some
# criteria, on both sides alike).
between() {
    awk -v a="$1" -v b="$2" '$0 == b { on = 0 } on { print } $0 == a { on = 1 }' out.txt | grep -v '@@\|^ *\^ *$'
}
failures=0
hung=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

say "procedure data.xread;" "$settings" "report-;"
n=0
for row in "${rows[@]}"; do
    IFS='|' read -r name prep command stops same own_bound <<<"$row"
    if [ ${#only[@]} -gt 0 ] && ! printf '%s\n' "${only[@]}" | grep -qxF "$name"; then continue; fi
    grep -qw -- "$name" <<<"$skip" && continue
    for how in ${stops:-timeout SIGINT}; do
        n=$((n + 1))
        say "keep 0; hold 1000; rseed 1; subopt 0; $prep;"
        [ $how = timeout ] && say "timeout 0:00:0$timeout_s;"
        [ -n "$same" ] && say "quote @@before $n;" "scores;"
        say "quote @@start $n;" "$command;" "quote @@end $n;"
        if ! wait_line "@@start $n" 120; then
            fail "$name ($how): the session never reached it"
            hung=1
            break 2
        fi
        started=$(ms)
        if [ $how = SIGINT ]; then
            sleep "$signal_after"
            if grep -qxF "@@end $n" out.txt; then
                fail "$name ($how): ended by itself within $signal_after s: its data must be slower"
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
        # from the stop: the time-out counts from the command's start
        took=$(($(ms) - started))
        if [ $how = timeout ]; then
            took=$((took - timeout_s * 1000))
            [ $took -lt -300 ] && fail "$name ($how): ended by itself before its time-out: its data must be slower"
        fi
        # the trees kept score the same read back from a file
        say "timeout 0; subopt 0;" "tsave *kept$n.tre;" "save;" "tsave /;" "quote @@kept $n;" "scores;" "quote @@saved $n;" \
            "keep 0; procedure kept$n.tre;" "quote @@read $n;" "scores;" "quote @@done $n;"
        if ! wait_line "@@done $n" 120; then
            fail "$name ($how): the session did not go on"
            hung=1
            break 2
        fi
        kept=$(between "@@kept $n" "@@saved $n")
        reread=$(between "@@read $n" "@@done $n")
        if [ "$kept" != "$reread" ]; then
            fail "$name ($how): the trees kept score otherwise when read back"
            diff <(echo "$kept") <(echo "$reread") | head -20
        fi
        if [ -n "$same" ] && [ "$(between "@@before $n" "@@start $n")" != "$kept" ]; then
            fail "$name ($how): the trees changed"
            diff <(between "@@before $n" "@@start $n") <(echo "$kept") | head -20
        fi
        printf '%-14s %-8s ended %6d ms after its stop\n' "$name" "$how" "$took"
    done
done
say "quit;"
exec 3>&-
if [ $hung = 1 ]; then
    # the session is still on the command that did not stop
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
else
    for ((w = 0; w < 600 && $(kill -0 "$pid" 2>/dev/null && echo 1 || echo 0); w++)); do sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
        fail "the session did not end at quit"
    else
        status=0
        wait "$pid" || status=$?
        [ $status -eq 0 ] || fail "exit status $status"
    fi
fi
trap - EXIT
if [ $failures -gt 0 ]; then
    echo "--- the session's output (the end) ---"
    tail -40 out.txt
    exit 1
fi
echo "PASS"
