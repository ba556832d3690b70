#!/usr/bin/env bash
# stop_exchanges.sh VUK WORKDIR [sanitized]: stop signals (SIGINT, SIGTERM)
# swept over the whole run of the commands that exchange pieces of trees:
#  1. "hybrid" of two random trees of 400 taxa: the stop may fall while the
#     piece is chosen and exchanged, before, during or after the completion
#     of each hybrid. The command ends with its report ("Search was
#     interrupted...", each hybrid completed with its scores, the others
#     "dropped (not completed)"; none when the stop came before the piece
#     was chosen), never as an abandoned command; every tree
#     kept holds all the taxa, and each hybrid kept scores, read back in a
#     new session, what the command reported for it.
#  2. "tfuse" hybridizing, and "sectsch = xss", on six Wagner
#     trees: a stop near the end of the search falls while it reports (the
#     search polls the stop once a second). Each ends with its report and
#     its best score, which is that of the best tree kept, read back.
# The moments are fractions of the time an unstopped run takes here, so
# that they spread over the run however loaded the machine is.
set -u
vuk=$(realpath "$1")
robust_dir=$(dirname "$(realpath "$0")")
work=$2
sanitized=${3:-plain}
bound=30
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
ms() { echo $(($(date +%s%N) / 1000000)); }

source "$robust_dir/matrices.sh"
# (smaller under the sanitizers, where every step is slower)
big=400 small=150
[ "$sanitized" = sanitized ] && big=200 small=80
binary $big 60 1 >big.xread
binary $small 40 3 >small.xread

# stopped NAME DATA PREP COMMAND [DELAY_MS SIGNAL]: a session reads DATA and
# runs PREP; then COMMAND, alone on its line, is given and SIGNAL sent
# DELAY_MS ms later; the trees kept are saved to NAME.tre. The output is in
# NAME.out; with no signal, the milliseconds the command took in took_ms. A
# session that does not end within $bound s of the command is killed: a stop
# not obeyed.
stopped() {
    local name=$1 data=$2 prep=$3 command=$4 delay=${5:-} signal=${6:-} pid start w
    rm -f "$name.in"
    mkfifo "$name.in"
    "$vuk" ";" <"$name.in" >"$name.out" 2>&1 &
    pid=$!
    exec 3>"$name.in"
    printf 'report-; procedure %s; %s quote READY;\n' "$data" "$prep" >&3
    for ((w = 0; w < 600; w++)); do
        grep -q "^READY" "$name.out" && break
        sleep 0.1
    done
    start=$(ms)
    printf '%s;\nquote ENDED; tsave *%s.tre; save; tsave/; quit;\n' "$command" "$name" >&3
    exec 3>&-
    if [ -n "$delay" ]; then
        sleep "$(awk -v d="$delay" 'BEGIN { printf "%.3f", d / 1000 }')"
        kill -s "$signal" "$pid" 2>/dev/null
    else
        while kill -0 "$pid" 2>/dev/null && ! grep -q "^ENDED" "$name.out"; do sleep 0.02; done
        took_ms=$(($(ms) - start))
    fi
    w=0
    while kill -0 "$pid" 2>/dev/null && [ $w -lt $((bound * 10)) ]; do
        sleep 0.1
        w=$((w + 1))
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -9 "$pid"
        fail "$name: $command still running $bound s after it began"
    fi
    wait "$pid" 2>/dev/null
    rm -f "$name.in"
}

# missed NAME DONE COMMAND SIGNAL DELAY: a signal that came once the command
# had ended (the machine slower than when the moments were measured), after
# the line that ends its report (DONE, awk code true on that line), tests
# nothing: it is told, and not checked.
missed() {
    awk "$2"' { at = NR } /User interrupt/ && at { found = 1 } END { exit !found }' "$1.out" || return 1
    printf '%-30s SIG%-4s at %5d ms: came after the command\n' "$3" "$4" "$5"
}
# The report of "hybrid" ends with its second hybrid, completed or dropped,
# or with the stop when it came before the exchange.
hybrid_done='/Exchanged piece/ { exchanged = 1 } /TBR score|dropped \(not/ { hybrids++ }
    hybrids == 2 || (!exchanged && /Search was interrupted/)'

# The scores of the trees of NAME.tre read back in a new session, one a line.
read_back() {
    printf 'report-; procedure %s; procedure %s.tre; macro=; loop 0 ntrees set 1 score[#1]; quote TREE #1 '"'"'1'"'"'; stop\nquit;\n' \
        "$2" "$1" | "$vuk" ";" 2>&1 | sed -n 's/^TREE [0-9]* //p'
}

# The taxa of each tree of NAME.tre (one tree a line), one count a line.
taxa_of_trees() { awk '/^\(/ { print gsub(/[0-9]+/, "&") }' "$1.tre"; }

# The milliseconds COMMAND takes with no stop, the shorter of two runs (the
# machine may be loaded): full NAME DATA PREP COMMAND.
full() {
    local first
    stopped "$1a" "$2" "$3" "$4"
    first=$took_ms
    stopped "$1b" "$2" "$3" "$4"
    [ "$first" -lt "$took_ms" ] && took_ms=$first
    if grep -q "Tree 9 dropped\|Search was interrupted\|User interrupt" "$1a.out" "$1b.out"; then
        fail "$4: a run with no stop was stopped"
    fi
}

# Delays for N moments over a command of T ms, from 10 ms to near its end.
moments() { awk -v n="$1" -v t="$2" 'BEGIN { for (i = 0; i < n; i++) printf "%d\n", 10 + i * t / n }'; }

signals=(INT TERM)

# --- 1. hybrid ----------------------------------------------------------------------
hyb_prep="rseed 7; randtrees 8;"
hyb_command="hybrid 0 1/30"
full hyb_full big.xread "$hyb_prep" "$hyb_command"
full=$took_ms
n=10
[ "$sanitized" = sanitized ] && n=6
k=0
stops=0
for delay in $(moments $n "$full"); do
    signal=${signals[$((k % 2))]}
    k=$((k + 1))
    name=hyb$k
    stopped "$name" big.xread "$hyb_prep" "$hyb_command" "$delay" "$signal"
    what="hybrid, SIG$signal at $delay ms"
    missed "$name" "$hybrid_done" hybrid "$signal" "$delay" && continue
    sed -n '/^READY/,$p' "$name.out" >"$name.cmd"
    if grep -q "User interrupt" "$name.cmd"; then
        fail "$what: abandoned (User interrupt)"
        continue
    fi
    completed=$(sed -n 's/.*TBR score \([0-9.]*\).*/\1/p' "$name.cmd")
    made=$(printf '%s' "$completed" | grep -c .)
    dropped=$(grep -c "dropped (not completed)" "$name.cmd")
    # a stop before the piece is chosen makes no hybrid: the interruption
    # is told and the trees stay as they were
    if [ $((made + dropped)) -eq 0 ] && grep -q "Search was interrupted" "$name.cmd"; then
        :
    elif [ $((made + dropped)) -ne 2 ]; then
        fail "$what: $made hybrids completed and $dropped dropped"
        continue
    fi
    if [ "$dropped" -gt 0 ] && ! grep -q "Search was interrupted" "$name.cmd"; then
        fail "$what: hybrids dropped with no interruption told"
    fi
    trees=$(taxa_of_trees "$name" | grep -c .)
    partial=$(taxa_of_trees "$name" | grep -vc "^$big\$")
    if [ "$trees" -ne $((8 + made)) ] || [ "$partial" -ne 0 ]; then
        fail "$what: $trees trees kept ($partial without all taxa), $made hybrids completed"
        continue
    fi
    again=$(read_back "$name" big.xread | tail -n +9)
    if [ "$(echo $again)" != "$(echo $completed)" ]; then
        fail "$what: hybrids reported '$(echo $completed)', read back '$(echo $again)'"
        continue
    fi
    grep -q "Search was interrupted" "$name.cmd" && stops=$((stops + 1))
    printf '%-30s SIG%-4s at %5d ms: %d completed, %d dropped\n' hybrid "$signal" "$delay" "$made" "$dropped"
done
# the first moment, before the command polls the stop at all, stops it
[ $stops -gt 0 ] || fail "hybrid: no moment stopped it"

# --- 2. reports of tfuse and sectsch --------------------------------------------------
# The best score a command reports: the last one its output gives.
reported() { sed -n 's/.*best score:\{0,1\} \([0-9][0-9.]*\).*/\1/p' "$1" | sed 's/\.$//' | tail -1; }
rows=(
    "tfuse = hybridize 6"
    "sectsch = xss"
)
prep="rseed 7; mult = rep 6 hold 1 wagner keepall;"
n=8
[ "$sanitized" = sanitized ] && n=4
r=0
for command in "${rows[@]}"; do
    r=$((r + 1))
    full "full$r" small.xread "$prep" "$command"
    full=$took_ms
    k=0
    stops=0
    for delay in $(moments $n "$full"); do
        signal=${signals[$((k % 2))]}
        k=$((k + 1))
        name=run${r}_$k
        stopped "$name" small.xread "$prep" "$command" "$delay" "$signal"
        what="$command, SIG$signal at $delay ms"
        missed "$name" "/best score/" "$command" "$signal" "$delay" && continue
        sed -n '/^READY/,$p' "$name.out" >"$name.cmd"
        said=$(reported "$name.cmd")
        partial=$(taxa_of_trees "$name" | grep -vc "^$small\$")
        best=$(read_back "$name" small.xread | sort -n | head -1)
        if grep -q "User interrupt" "$name.cmd"; then
            fail "$what: abandoned (User interrupt)"
        elif [ -z "$said" ]; then
            fail "$what: no best score reported"
        elif [ "$partial" -ne 0 ]; then
            fail "$what: $partial trees kept without all taxa"
        elif [ "$said" != "$best" ]; then
            fail "$what: reported best score $said, the best tree kept scores $best"
        else
            stop=$(grep -c "Search was interrupted" "$name.cmd")
            stops=$((stops + stop))
            printf '%-30s SIG%-4s at %5d ms: best score %s%s\n' "$command" "$signal" "$delay" "$said" \
                "$([ "$stop" -gt 0 ] && echo " (stopped)")"
        fi
    done
    [ $stops -gt 0 ] || fail "$command: no moment stopped it"
done

if [ $failures -gt 0 ]; then
    echo "$failures failures; outputs kept in $work"
    exit 1
fi
echo "PASS"
