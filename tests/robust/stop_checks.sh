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
# Checks what a stopped command (marked N) did and kept (stop_checks.awk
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
    done < <(awk -v n="$n" -v taxa="$taxa" -v kind="$kind" -v prep="$prep" -f "$robust_dir/stop_checks.awk" \
        "${session_out:-out.txt}" $trees)
    rm -f kept$n.tre
    return 0
}
