#!/usr/bin/env bash
# stop_replications.sh VUK WORKDIR [sanitized]: what a stop between
# replications does, and what a stopped search reports.
#  1. However short a replication is, a stop comes between two of them: on
#     five taxa (configurations of 3-D landmarks, where every replication
#     builds a tree held already and swaps nothing; binary characters) each
#     driver asked for 100,000 replications (minutes of work) is cut by a
#     1-s time-out and ends within BOUND seconds, saying that the time is
#     out; SIGTERM and SIGINT end a landmark "mult" without a time-out too.
#  2. Resampling and consensus estimation cut by the time-out say so once,
#     under equal and implied weights, also after hundreds of replications.
#  3. A stopped search reports the best score of the trees it keeps: on 70
#     taxa of 2-D and 3-D landmark configurations, under a user weighting
#     function and under equal weights, each search cut by a 1-s time-out
#     reports as its best score that of the best tree kept, scored again,
#     and the trees saved and read back in a new session score the same.
#     (Under the sanitizers, where scoring is slow, fewer and smaller.)
set -u
vuk=$(realpath "$1")
robust_dir=$(dirname "$(realpath "$0")")
work=$2
sanitized=${3:-plain}
bound=20
# trees a search may keep: each is scored again to be checked, slowly under
# the sanitizers (where every search is slower, and cut all the same)
hold=1000
[ "$sanitized" = sanitized ] && hold=200
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
ms() { echo $(($(date +%s%N) / 1000000)); }

# --- data ---------------------------------------------------------------------------
cat >lm5.xread <<'EOF'
xread 1 5 &[landmark 3d]
A 0,1,0 0,0,0
B 1,1,-1 0,0,0
C 2,1,-2 0,0,0
D 0,1,-3 0,0,0
E 0,1,-4 0,0,0
;
EOF
printf 'xread 3 5 A 000 B 011 C 110 D 111 E 101;\n' >b5.xread
source "$robust_dir/matrices.sh"
landmarks 70 3 7 2 1 >land2.xread
landmarks 70 3 7 3 2 >land3.xread
dna 200 100 1 >dna.xread
dna 40 30 2 >dna40.xread

# Runs the commands of $2 (one line) in a new session with its output in
# $1.out; the milliseconds it took in took_ms. A session still running after 60 s
# is killed: a stop that was not obeyed.
session() {
    local start
    start=$(ms)
    { printf '%s\nquit;\n' "$2" | timeout -s KILL 60 "$vuk" ";" >"$1.out" 2>&1; } 2>/dev/null
    took_ms=$(($(ms) - start))
}

# --- 1. short replications cut by the time-out ------------------------------------------
short_rows=(
    "lm5.xread|lmark threads 2;|mult = rep 100000"
    "lm5.xread|lmark threads 2;|mult = rep 100000 hold 5"
    "lm5.xread|lmark threads 2;|xmult = rep 10 hits 100000 level 0"
    "lm5.xread|lmark threads 2; mult 1;|ratchet = iterations 100000"
    "lm5.xread|lmark threads 2; mult 1;|drift = iterations 100000"
    "lm5.xread|lmark threads 2; mult 1;|rebuild = cycles 100000"
    "lm5.xread|lmark threads 2;|resample rep 100000"
    "lm5.xread|lmark threads 2;|qnelsen rep 100000"
    "b5.xread||mult = rep 100000"
    "b5.xread|mult 1;|resample sibyl rep 100000"
)
n=0
for row in "${short_rows[@]}"; do
    IFS='|' read -r data prep command <<<"$row"
    n=$((n + 1))
    session "short$n" "procedure $data; report-; rseed 1; hold 100; $prep timeout 0:00:01; $command;"
    if [ $took_ms -gt $((bound * 1000)) ]; then
        fail "$data, $command: took $took_ms ms with a 1-s time-out"
    elif ! grep -q "time is out" "short$n.out"; then
        fail "$data, $command: no time-out told"
    else
        printf '%-10s %-40s ended after %6d ms\n' "$data" "$command" "$took_ms"
    fi
done
# the same landmark "mult" stopped by a signal, sent once the search runs
for signal in TERM INT; do
    printf 'procedure lm5.xread; lmark threads 2; report-; mult = rep 100000;\nquit;\n' >signal.vuk
    "$vuk" ";" <signal.vuk >"signal_$signal.out" 2>&1 &
    pid=$!
    for ((w = 0; w < 300; w++)); do
        grep -q "Landmark searches\|setting number of threads" "signal_$signal.out" && break
        sleep 0.1
    done
    sleep 1
    kill -s "$signal" "$pid"
    sent=$(ms)
    for ((w = 0; w < bound * 10 && $(kill -0 "$pid" 2>/dev/null && echo 1 || echo 0); w++)); do sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
        fail "SIG$signal: landmark mult still running $bound s after it"
        kill -9 "$pid"
    elif ! grep -q "Search was interrupted" "signal_$signal.out"; then
        fail "SIG$signal: landmark mult not interrupted"
    else
        printf 'SIG%-4s landmark mult ended %d ms after it\n' "$signal" $(($(ms) - sent))
    fi
    wait "$pid" 2>/dev/null
done

# --- 2. resampling and consensus estimation tell the time-out ------------------------------
for weights in "" "zolf =;"; do
    for command in "qnelsen rep 5000" "resample rep 5000 [mult 1=ho1 tb norat;]"; do
        n=$((n + 1))
        session "told$n" "procedure dna40.xread; $weights report-; rseed 1; mult 1; timeout 0:00:01; $command;"
        told=$(grep -c "Interrupting search (time is out!)" "told$n.out")
        [ "$told" = 1 ] || fail "${weights:-equal weights} $command: the time-out told $told times"
    done
done

# --- 3. the best score reported is that of the best tree kept -----------------------------------------
# The best score a command reports: the last one its output gives.
reported() {
    sed -n 's/.*\(Best score\|best score\|of score\)\( ([A-Z]*)\)\{0,1\}:\{0,1\} \([0-9][0-9.]*\).*/\3/p' "$1" |
        sed 's/\.$//' | tail -1
}
# The score of tree 0 in a "scores 0" table: its row 0 follows the header
# of its columns, which begins with 0 too.
tree0() { awk '/^ +0( |$)/ { if (header) { print $2; exit } header = 1 }' "$1"; }
same() { awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; exit !(a != "" && b != "" && d < 1e-5 && d > -1e-5) }'; }
one="randtrees 1"
some="mult = rep 5 wagner keepall hold 1"
best_rows=(
    "land2|lmark threads 2;|$one; subopt 20|bbreak"
    "land3|lmark threads 2;|$one; subopt 20|bbreak"
    "uf|zolf [1 0.5 0.25 0.1;|$one; subopt 20|bbreak"
    "ew||$one; subopt 20|bbreak"
)
if [ "$sanitized" != sanitized ]; then
    best_rows+=(
        "land2|lmark threads 2;|$some|mult = rep 100000 hold 3 keepall"
        "uf|zolf [1 0.5 0.25 0.1;||xmult = rep 100 hits 100"
        "uf|zolf [1 0.5 0.25 0.1;|$one|ratchet = iterations 10000"
        "land2|lmark threads 2;|$some|tfuse = rounds 50 swap"
        "ew||$some|sectsch = rss keepall selfactor 99"
    )
fi
for row in "${best_rows[@]}"; do
    IFS='|' read -r crit settings prep command <<<"$row"
    n=$((n + 1))
    case $crit in
    land2) read_data="procedure land2.xread;" ;;
    land3) read_data="procedure land3.xread;" ;;
    uf) read_data="zolf =; procedure dna.xread;" ;;
    *) read_data="procedure dna.xread;" ;;
    esac
    session "best$n" "$read_data $settings report-; rseed 1; hold $hold; $prep; timeout 0:00:01;
quote @@start; $command; quote @@end;
timeout 0; subopt 0; tsave *kept$n.tre; save; tsave /; sort; scores 0;"
    session "read$n" "$read_data $settings report-; procedure kept$n.tre; sort; scores 0;"
    sed -n '/^@@start/,/^@@end/p' "best$n.out" >"cmd$n.out"
    sed '1,/^@@end/d' "best$n.out" >"kept$n.out"
    said=$(reported "cmd$n.out")
    kept=$(tree0 "kept$n.out")
    again=$(tree0 "read$n.out")
    if ! grep -q "time is out" "cmd$n.out"; then
        fail "$crit, $command: ended before its time-out: its data must be slower"
    elif ! same "$said" "$kept"; then
        fail "$crit, $command: reported best score '$said', the best tree kept scores '$kept'"
    elif ! same "$kept" "$again"; then
        fail "$crit, $command: the best tree kept scores '$kept', read back '$again'"
    else
        printf '%-6s %-36s best score %s\n' "$crit" "$command" "$said"
    fi
done

if [ $failures -gt 0 ]; then
    echo "$failures failures; outputs kept in $work"
    exit 1
fi
echo "PASS"
