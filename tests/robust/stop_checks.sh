# What the stop tables check of a stopped command, read from the output of
# one session between marker lines that the tables write with "quote".
# Sourced, not run.

# The text of the output file $session_out (out.txt by default) between two
# marker lines, less those markers and the carets of refusals.
between() {
    awk -v a="$1" -v b="$2" '$0 == b { on = 0 } on { print } $0 == a { on = 1 }' "${session_out:-out.txt}" |
        grep -v '@@\|^ *\^ *$'
}
# The seconds the program's stopwatch gave command N.
elapsed_of() {
    between "@@start $1" "@@end $1" | sed -n 's/^Ellapsed time: \([0-9.]*\) secs.*/\1/p' | tail -1
}
# Checks what a stopped command (marked N) did and kept ($stop_checks_awk
# says what): the trees are saved, read back in the same session and scored
# again. Arguments: a label for the faults, N, the kind of the command, what
# made its trees. Uses the caller's say, wait_line, fail and taxa; returns 1
# when the session did not go on.
check_kept() {
    local label=$1 n=$2 kind=$3 prep=$4 trees fault
    say "timeout 0;" "subopt 0;" "tsave *kept$n.tre;" "save;" "tsave /;" "quote @@kept $n;" "scores;" "quote @@saved $n;" \
        "keep 0;" "procedure kept$n.tre;" "quote @@read $n;" "scores;" "quote @@done $n;"
    if ! wait_line "@@done $n" 120; then
        fail "$label: the session did not go on"
        return 1
    fi
    trees=kept$n.tre
    [ -f $trees ] || trees=/dev/null
    while IFS= read -r fault; do
        fail "$label: $fault"
    done < <(awk -v n="$n" -v taxa="$taxa" -v kind="$kind" -v prep="$prep" "$stop_checks_awk" \
        "${session_out:-out.txt}" $trees)
    rm -f kept$n.tre
    return 0
}

# Ends the session fed on descriptor 3 (process $pid) with "quit;": it must
# end within a minute, with status 0. A session still on a command that did
# not stop ($hung = 1) is killed. Uses the caller's say and fail.
end_session() {
    say "quit;"
    exec 3>&-
    if [ "$hung" = 1 ]; then
        kill -9 "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    else
        for ((w = 0; w < 600 && $(kill -0 "$pid" 2>/dev/null && echo 1 || echo 0); w++)); do sleep 0.1; done
        if kill -0 "$pid" 2>/dev/null; then
            fail "the session did not end at quit"
        else
            local status=0
            wait "$pid" || status=$?
            [ $status -eq 0 ] || fail "exit status $status"
        fi
    fi
    trap - EXIT
}

stop_checks_awk='
# What a stopped command (marked n) did, from the output of its session and
# the trees it kept saved to a file: one line per fault found, nothing when
# sound. Run as
#   awk -v n=N -v taxa=T -v kind=KIND -v prep=PREP "$stop_checks_awk" OUTPUT TREEFILE
# OUTPUT holds, between lines "@@MARK n" that the tables write with "quote":
# before (with kind "same": the scores of the trees before the command),
# start and end (the command), kept and saved (the scores of the trees kept),
# read and done (the scores of the same trees read back from TREEFILE).
# - The command writes no error: no caret under a word, no refusal, no
#   "User interrupt..." unless the kind is "abandoned" (by design).
# - Every tree kept holds all T taxa and scores the same read back.
# - Kind "same" or "abandoned": the trees are those before the command.
# - No kind: the best score the command reports (its last line giving one)
#   is that of its best tree kept of known score (a stop may leave trees in
#   memory unscored, which a note names: "Note: the stop came before trees
#   1-3 7 were scored").
# - A command with trees to work on (prep not empty) keeps some.
function places(x) { return index(x, ".") ? length(x) - index(x, ".") : 0 }
function same_score(a, b,    p, d) {
    p = places(a) < places(b) ? places(a) : places(b)
    d = a - b
    if (d < 0) d = -d
    return d < 0.51 * 10 ^ -p
}
# the scores of a "scores" table: a title, the column numbers, then rows
# that begin with the number of their first tree
function table_scores(section, into,    k, lines, i, f, m, best) {
    m = split(text[section], lines, "\n")
    k = 0
    for (i = 1; i <= m; i++) {
        if (lines[i] ~ /^ *$/) continue
        if (++k <= 2) continue
        nf = split(lines[i], f, " ")
        for (j = 2; j <= nf; j++) if (f[j] ~ /^[0-9][0-9.]*$/) into[f[1] + j - 2] = f[j]
    }
}
function fault(what) { print what; faults++ }
FNR == 1 { file++ }
file == 1 && /^@@[a-z]+ [0-9]+$/ {
    split($0, w, " ")
    section = w[2] == n ? substr(w[1], 3) : ""
    next
}
file == 1 && section != "" {
    if (section == "start") {
        if (/^ *\^ *$/ || /Wrong argument|Unexpected|Unknown command|SOME ERROR|No jump buffer|[Ee]rror/ ||
            (kind != "abandoned" && /User interrupt/))
            if (!error) error = $0
        if (match($0, /[Bb]est score( \([A-Z]+\))?:? /) || match($0, /trees of score /)) {
            split(substr($0, RSTART + RLENGTH), w, " ")
            x = w[1]
            sub(/\.$/, "", x)
            if (x == "(none)") best = x
            else if (x ~ /^[0-9]/) { sub(/-[0-9].*/, "", x); best = x }
        }
        if (match($0, /^Note: the stop came before trees? [0-9 -]+ w/)) {
            s = substr($0, 1, RLENGTH - 2)
            sub(/^Note: the stop came before trees? /, "", s)
            c = split(s, r, " ")
            for (i = 1; i <= c; i++) {
                split(r[i], ends, "-")
                for (t = ends[1]; t <= (ends[2] != "" ? ends[2] : ends[1]); t++) unscored[t] = 1
                delete ends
            }
        }
    }
    # the tables, less the echo of the input that a refusal shows (the trees
    # of a consensus are refused by some criteria, on both sides alike)
    if (!/^ *\^ *$/ && !/@@/) text[section] = text[section] $0 "\n"
    next
}
file == 2 && FNR > 1 && $0 != "proc-;" {
    c = split($0, trees, "*")
    for (i = 1; i <= c; i++) {
        k = gsub(/[0-9]+/, "", trees[i])
        if (!k) continue
        count++
        if (k != taxa && !short) short = k
    }
}
END {
    if (error) fault("an error: " error)
    if (text["kept"] != text["read"]) fault("the trees kept score otherwise when read back")
    if ((kind == "same" || kind == "abandoned") && text["before"] != text["kept"]) fault("the trees changed")
    if (short) fault("a tree kept holds " short " of the " taxa " taxa")
    table_scores("read", score)
    lowest = ""
    for (t in score) if (!(t in unscored) && (lowest == "" || score[t] + 0 < lowest + 0)) lowest = score[t]
    if (kind == "") {
        if (best == "") fault("no best score reported")
        else if (best == "(none)") { if (lowest != "") fault("no best score reported for the trees kept") }
        else if (lowest == "") fault("reported a best score of " best " and kept no tree of known score")
        else if (!same_score(best, lowest)) fault("reported a best score of " best ", the trees kept score " lowest " at best")
    }
    if (prep != "" && count == 0) fault("had trees to work on and kept none")
}
'
