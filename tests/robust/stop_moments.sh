#!/usr/bin/env bash
# stop_moments.sh VUK WORKDIR CRITERION [sanitized|plain [ROW...]]: the moment of a stop
# swept over the whole run of every command that has phases or runs other
# commands (each search driver, "sectsch" with and without a block of
# commands, "hybrid", "resample", "qnelsen", sibyl's resampling, "bsupport"),
# under one criterion: ew equal weights, sw self-weighting (each tree scored
# whole, slowly), sank step costs, land landmarks in two dimensions. One
# session runs the table, its commands fed as the rows go on. Each row runs
# once to its end, to time it; then SIGINT comes at MOMENTS moments from
# 10 ms after the command begins to the end of that run, spaced evenly on a
# logarithmic scale (the first moments fall in the reading, checking and
# preparing of the command, the last in its search and its report). At
# every moment the command must end within BOUND seconds of the signal,
# print no error (none of the words of a refusal, no "User interrupt..."
# but where the command is abandoned by design), leave the text after it
# unread (the marker line after it shows, once), and keep sound trees (as
# stop_table.sh checks: whole, scoring the same read back, the best score
# reported theirs, trees kept as they were where the command keeps them).
# With "sanitized" (the sanitizer build, where everything is slower) fewer
# moments and rows.
set -u
vuk=$(realpath "$1")
robust_dir=$(dirname "$(realpath "$0")")
work=$2
crit=$3
build=${4:-plain}
shift 4 2>/dev/null || shift $#
only=("$@")
moments=20
bound=15
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
source "$robust_dir/matrices.sh"
source "$robust_dir/stop_checks.sh"

# --- data and rows by criterion ----------------------------------------------------------
# A row: its name, what makes its trees, the command, a kind ("same" when the
# trees must stay as they were, "nobest" when the command reports no best
# score, "abandoned" when a stop abandons it by design: a support by swapping
# has nothing it could report from part of its swaps, so "User interrupt..."
# and the trees as they were), and the size @N of its trees or its command
# under each criterion (ew sw sank land; "-" where the criterion refuses the
# command), chosen for runs of about half a second on an idle machine.
one="mult = rep 1 hold 1"
some="mult = rep @N hold 1 keepall"
before=""
settings=""
case $crit in
ew)
    taxa=120
    dna $taxa 60 21 >data.xread
    before="sectsch : recurse 1;"
    column=1
    ;;
sw)
    # each tree is scored whole, the trees in memory before a search too
    taxa=14
    dna $taxa 10 22 >data.xread
    settings="zolf +;"
    one="mult = rep 1 wagner hold 1; mult : tbr"
    some="mult = rep @N wagner hold 1 keepall; mult : tbr nokeepall"
    column=2
    ;;
sank)
    taxa=120
    stepmatrix $taxa 60 23 >data.xread
    before="sectsch : recurse 1;"
    column=3
    ;;
land)
    # every move is scored by the worker threads
    taxa=12
    landmarks $taxa 3 5 2 24 >data.xread
    settings="lmark threads 2;"
    column=4
    ;;
*) echo "unknown criterion $crit"; exit 2 ;;
esac
rows=(
    "mult||mult = rep @N hold 3||4 4 2 4"
    "xmult||xmult = rep @N hits 1 level 0||2 1 2 1"
    "bbreak|$some|bbreak = tbr||1 2 1 3"
    "rebuild|$one|rebuild = cycles @N nohybrid||40 20 40 3"
    "ratchet|$one|ratchet = iterations @N||24 16 20 4"
    "drift|$one|drift = iterations @N||20 15 60 4"
    "sectsch|$some|sectsch = rss selfactor 60||4 2 3 1"
    "sectblock|$some|sectsch = rss selfactor 60 [ mult 2; drift = iterations 2; ]||4 - 4 -"
    "tfuse|mult = rep @N wagner hold 1 keepall|tfuse = rounds 50 swap||60 16 24 8"
    "pfijo|$one|pfijo = numsels @N||3 - 3 -"
    "hybrid|mult = rep 4 hold 1 keepall|hybrid 0 1/50|nobest|1 - 1 -"
    "resample|$one|resample rep @N [ mult 1 = hold 1; ]|nobest|60 40 60 4"
    "sibyl|$one|resample sibyl rep @N [ mult 1 = hold 1; ]|same|100 40 100 -"
    "qnelsen|$one|qnelsen rep @N|nobest|20 30 20 4"
    "bsupport|$some; subopt 10|bsupport !0|abandoned|18 - 24 4"
)
# the sanitizer build: fewer moments, and the rows whose phases differ most
if [ "$build" = sanitized ]; then
    moments=6
    bound=60
    [ ${#only[@]} -eq 0 ] && only=(mult drift sectsch tfuse resample qnelsen)
fi

# --- the session ---------------------------------------------------------------------------
# The session's output comes down a pipe that the table reads as it comes
# (waiting on it costs nothing) and writes to a file per command: each
# check reads only its command's output.
mkfifo input output nothing
"$vuk" ";" <input >output 2>&1 &
pid=$!
exec 3>input
exec 8<output
# a read of this fifo (opened both ways, never written) waits as long as
# asked, without starting a process: the moments are kept to the millisecond
exec 9<>nothing
session_out=start.txt
exec 7>$session_out
trap 'exec 3>&-; kill -9 $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT
# (a session that ended early is reported by what follows, not by a broken pipe)
trap '' PIPE
say() { printf '%s\n' "$@" >&3 2>/dev/null; }
# The time in milliseconds, in NOW (no process started: the table's polls
# are many, and the machine may be busy).
now() {
    local t=${EPOCHREALTIME/./}
    NOW=$((t / 1000))
}
# Reads the output that has come, until a line equal to $wanted (true);
# seen_end tells whether the first marker after the command went by. A line is
# read once some of it has come (the rest follows at once: the program
# writes whole lines), so no read is cut by a time-out.
partial=""
seen_end=""
output_ended=""
next_lines() {
    local line status
    while read -r -t 0 -u 8; do
        IFS= read -r -t 10 -u 8 line
        status=$?
        if [ $status -ne 0 ]; then
            partial+=$line
            [ $status -le 128 ] && output_ended=1
            return 1
        fi
        line=$partial$line
        partial=""
        printf '%s\n' "$line" >&7
        [ "$line" = "$end_marker" ] && seen_end=1
        [ "$line" = "$wanted" ] && return 0
    done
    return 1
}
# Waits up to $2 seconds for an output line equal to $1, looking every 2 ms.
wait_line() {
    wanted=$1
    now
    local deadline=$((NOW + $2 * 1000))
    while :; do
        next_lines && return 0
        [ -n "$output_ended" ] && return 1
        now
        [ $NOW -ge $deadline ] && return 1
        read -r -t 0.002 -u 9
    done
}
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# The three marker lines after command N: they end its output, one after
# another. A signal the table sends once it has not seen the first may still
# come after the command's end (the program writes its output as a command
# ends): then the first marker's "quote" or, rarely, the second's is the
# command it stops, and that one alone ends with "User interrupt..." (before
# or after its line). That line goes from the output, and the command is
# judged as one that ran to its end. Anything else is a line after the
# command lost or an output where none belongs.
markers_after() {
    local n=$1 label=$2 verdict
    verdict=$(awk -v n="$n" '
        { line[NR] = $0 }
        END {
            if (line[NR] != "@@sync " n) { print "bad"; exit }
            # the last lines as letters, from the end back to the command output
            s = "S"
            for (i = NR - 1; i > 0 && i > NR - 8; i--) {
                if (line[i] == "@@over " n) c = "O"
                else if (line[i] == "@@end " n) c = "E"
                else if (line[i] ~ /^User interrupt\.\.\. *$/) { c = "U"; if (!u) u = i }
                else if (line[i] ~ /^ *$/) c = "B"
                else break
                s = c s
            }
            if (s ~ /(OB?UES|B?UES|OEB?US|OB?US)$/) print "late " u
            else if (s ~ /OES$/) print "ok"
            else print "bad"
        }' "$session_out")
    case $verdict in
    ok) return 0 ;;
    late*)
        echo "$label: the signal came after the command's end (a marker's quote took it)"
        sed -i "${verdict#late }d" "$session_out"
        # the table's output goes on at the end of the new file
        exec 7>>"$session_out"
        return 0
        ;;
    esac
    fail "$label: the lines after the command do not show as sent"
    return 1
}

say "$before" "procedure data.xread;" "$settings" "report-;"
n=0
hung=0
cut=0
# Runs command $3 after trees $2 as command N, with the markers of its start
# and end (and with kind "same" the scores of the trees before it). The
# command is sent with its markers once the session waits for it, and its
# moments count from its start marker's showing (in started): a busy machine
# may read the lines late, and a signal before the command begins would stop
# the marker's "quote" instead.
run_row() {
    n=$((n + 1))
    end_marker="@@over $n"
    seen_end=""
    session_out=out$n.txt
    exec 7>$session_out
    say "keep 0;" "hold 1000;" "rseed 1;" "subopt 0;" "$2;"
    [ "$1" = same ] && say "quote @@before $n;" "scores;"
    say "quote @@ready $n;"
    wait_line "@@ready $n" 120 || return 1
    say "quote @@start $n;" "$3;" "quote @@over $n;" "quote @@end $n;" "quote @@sync $n;"
    wait_line "@@start $n" 120 || return 1
    now
    started=$NOW
}
for row in "${rows[@]}"; do
    IFS='|' read -r name prep_form command_form kind sizes <<<"$row"
    size=$(cut -d' ' -f$column <<<"$sizes")
    [ "$size" = - ] && continue
    if [ ${#only[@]} -gt 0 ] && ! printf '%s\n' "${only[@]}" | grep -qxF "$name"; then continue; fi
    check_kind=$kind
    [ "$kind" = abandoned ] && check_kind=same
    prep=${prep_form//@N/$size}
    command=${command_form//@N/$size}
    # the run to the end that times the row
    if ! run_row "$check_kind" "$prep" "$command"; then
        fail "$name: the session never reached it"
        hung=1
        break
    fi
    if ! wait_line "@@sync $n" 600; then
        fail "$name: did not end in 600 s"
        hung=1
        break
    fi
    now
    run_ms=$((NOW - started))
    label="$name (not stopped)"
    failed_before=$failures
    markers_after $n "$label"
    check_kept "$label" $n "$kind" "$prep" || {
        hung=1
        break
    }
    [ $failures -eq $failed_before ] && rm -f out$n.txt
    printf '%-10s %-60s runs %6d ms\n' "$name" "$command" "$run_ms"
    [ $run_ms -lt 30 ] && run_ms=30
    # the moments in milliseconds: from 10 on to the length of the run
    ats=($(awk -v m=$moments -v r=$run_ms 'BEGIN { for (k = 0; k < m; k++) print int(10 * (r / 10) ^ (k / (m - 1))) }'))
    for at in "${ats[@]}"; do
        label="$name (SIGINT at $at ms)"
        failed_before=$failures
        if ! run_row "$check_kind" "$prep" "$command"; then
            fail "$label: the session never reached it"
            hung=1
            break 2
        fi
        now
        wait_ms=$((started + at - NOW))
        if [ $wait_ms -gt 0 ]; then
            printf -v wait_s '%d.%03d' $((wait_ms / 1000)) $((wait_ms % 1000))
            read -r -t "$wait_s" -u 9
        fi
        # held while the table looks whether the command has ended: a
        # signal sent after its end would reach the next commands (or,
        # with the session waiting for input, end it)
        kill -STOP "$pid"
        wait_line "@@over $n" 0
        if [ -n "$seen_end" ]; then
            kill -CONT "$pid"
            echo "$label: ended before the signal"
        else
            kill -INT "$pid"
            kill -CONT "$pid"
            now
            sent=$NOW
            if ! wait_line "@@sync $n" $bound; then
                fail "$label: still running $bound s after the signal"
                hung=1
                break 2
            fi
            markers_after $n "$label"
            cut=$((cut + 1))
            now
            took=$((NOW - sent))
            [ $took -gt 2000 ] && echo "$label: ended $took ms after the signal"
        fi
        check_kept "$label" $n "$kind" "$prep" || {
            hung=1
            break 2
        }
        # a sound command's output is not kept
        [ $failures -eq $failed_before ] && rm -f out$n.txt
    done
done
say "quit;"
exec 3>&-
# the output to its end (the program waits until it is read)
[ $hung = 1 ] || wait_line "(the end)" 60
if [ $hung = 1 ]; then
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
else
    status=0
    wait "$pid" || status=$?
    [ $status -eq 0 ] || fail "exit status $status"
fi
trap - EXIT
echo "$cut commands stopped"
if [ $failures -gt 0 ]; then
    echo "--- the session's output (the end) ---"
    tail -40 "$session_out"
    echo "(the outputs of the commands that failed are kept in $work)"
    exit 1
fi
echo "PASS"
