#!/usr/bin/env bash
# run.sh VUK WORKDIR: trees that hold taxa the data no longer count as active
# (or that lack active ones), scored and mapped by every command that
# optimizes characters on trees, after other commands that build the
# optimization memory their own way (a refused "fit", "chomo", collapsing
# costs, minima of the active taxa, queries of the scripting language).
#
# For each state of states.txt, one session makes the state and runs every
# command of the table on every tree, after each of those other commands;
# its output is checked against fresh sessions that read the state's data and
# trees as written out:
#   same    the same activity, nothing run before: each command prints the
#           same (what ran before a command changes nothing it prints);
#   all     every taxon active: the lengths, maps, reconstructions and counts
#           of a tree do not depend on which taxa are active (not checked
#           under implied weighting, where trees must match the active taxa);
#   length  for each tree, the data of its own taxa only: the same length;
#   active  the data of the active taxa only: the same fit and homoplasy of
#           each tree that holds exactly the active taxa; a tree that holds
#           an inactive taxon is refused by "fit" and "chomo".
# Every session must end normally, without a report of the sanitizers.
set -uo pipefail
here=$(dirname "$(realpath "$0")")
vuk=$(realpath "$1")
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# What runs before each command in the state's session ("@TREES": the
# state's trees, read again).
histories_ew=("" "fit;" "chomo;" "blength /;" "minmax -;" "fit; keep 0; proc @TREES;" "zolf =; scores; minmax; zolf -;"
              "macro =; var: x; set x minstepsact; set x isinfo[0 -]; macro -;")
histories_iw=("" "fit;" "chomo;" "length;" "minmax;" "minmax -;" "fit; keep 0; proc @TREES;")
# The commands, each on tree @K: first those whose results do not depend on
# the activity of the taxa the tree holds ("length" first), then those that
# do ("fit" and "chomo" first).
plain=("length @K;" "scores @K;" "cscores @K;" "blength @K;" "blength * @K;" "apo @K;" "apo - @K;" "map @K;"
       "map - @K;" "recons @K/0 3;" "change @K / / 0 1;" "scores ! @K;" "cscores ! @K;"
       "macro =; var: n; set n length[@K]; var n; set n length[@K 0]; var n; macro -;")
counted=("fit @K;" "chomo @K;" "blength / @K;" "macro =; var: n; set n fit[@K]; var n; set n homo[@K]; var n; macro -;")
commands=("${plain[@]}" "${counted[@]}")
printf '%s\n' "${commands[@]}" >commands.txt

run_vuk() {  # NAME: runs NAME.vuk in a session of its own into NAME.out, checks how it ended
  local status=0
  TZ=UTC LC_ALL=C timeout -k 5 600 "$vuk" ";" <"$1.vuk" >"$1.out" 2>&1 || status=$?
  if [ "$status" != 0 ] || grep -q "Sanitizer\|runtime error:" "$1.out" || ! grep -q "^XMARK END" "$1.out"; then
    fail "$state: the session $1 ended with status $status (kept in $work/$state)"
    grep -m 3 "Sanitizer\|runtime error:\|SUMMARY" "$1.out" | sed 's/^/    /'
  fi
}

# The blocks of output after each line "XMARK ID" up to the next mark, as
# compared: without the input shown around an error (a line of text and a
# line with "^", drawn from where the text stood), blank lines and the
# switches of the scripting language. One line per block in NAME.tsv: its
# id, a tab, its lines each ended by a byte 1.
blocks() {  # NAME
  awk 'function put() { if (id != "") { if (has) text = text held "\001"; print id "\t" text } }
    /^XMARK / { put(); id = substr($0, 7); sub(/ +$/, "", id); text = ""; has = 0; next }
    /^ *\^ *$/ { has = 0; next }
    /^ *$/ || /^Macro language is O/ || /^Macros: / { next }
    { if (has) text = text held "\001"; held = $0; has = 1 }
    END { put() }' "$1.out" >"$1.tsv"
}
block() {  # NAME ID
  awk -F '\t' -v id="$2" '$1 == id { n = split($2, l, "\001"); for (i = 1; i < n; i++) print l[i] }' "$1.tsv"
}

for state in $(awk '/^@ / { print $2 }' "$here/states.txt"); do
  mkdir -p "$state"
  cd "$state" || exit 1
  awk -v s="$state" '$1 == "@" { on = ($2 == s); for (i = 3; on && i <= NF; i++) if ($i == "iw") print "" >"iw"; next }
    on && /^= / { print substr($0, 3) >"settings.vuk"; next }
    on && !/^#/ { print >"make.vuk" }' "$here/states.txt"
  touch settings.vuk
  iw=0
  [ -e iw ] && iw=1
  if [ $iw = 1 ]; then histories=("${histories_iw[@]}"); else histories=("${histories_ew[@]}"); fi
  printf '%s\n' "${histories[@]}" >histories.txt
  # the state written out: data, activity and trees (by name)
  { cat settings.vuk make.vuk
    printf 'log data.vuk;\nxread **;\nlog /;\nlog activity.txt;\ntaxcode;\nlog /;\n'
    printf 'taxname =;\ntsave *trees.tre;\nsave;\ntsave /;\nquote:XMARK END;\nquit;\n'; } >write.vuk
  run_vuk write
  grep -v '^proc-;' trees.tre >trees.vuk
  # Per tree (trees.txt): its number, whether it holds an inactive taxon,
  # whether it holds exactly the active ones, its text; the command that
  # makes the other activity (activity.vuk); each tree on the data of its own
  # taxa (length.vuk) and the trees of the active taxa on theirs (active.vuk).
  awk -v settings="$(cat settings.vuk)" '
    function data(keep,   i, n, out) {   # the matrix with only the taxa in keep
      n = 0; out = ""
      for (i = 1; i <= nrows; i++) if (row[i] ~ /^&/ || (rname[i] in keep)) { out = out row[i] "\n"; if (row[i] !~ /^&/) n++ }
      return head counts " " n "\n" out tail
    }
    FILENAME == "activity.txt" { if (/^taxcode/) on = 1; else if (/^;/) on = 0; else if (on) for (i = 1; i <= NF; i++) active[substr($i, 2) + 0] = 1; next }
    FILENAME == "data.vuk" {
      if (part == 0) { head = head $0 "\n"; if (/^xread/) part = 1; next }
      if (part == 1) { counts = $1; part = 2; next }
      if (part == 2 && /^;/) { part = 3 }
      if (part == 2) { row[++nrows] = $0; if (!/^&/) { rname[nrows] = $1; name[ntaxa++] = $1 } next }
      tail = tail $0 "\n"; next
    }
    /^\(/ { tree[nt++] = $0 }
    END {
      for (t = 0; t < ntaxa; t++) if (active[t]) act[name[t]] = 1; else off = off " " t
      if (off != "") print "taxcode -" off ";" >"activity.vuk"
      else printf "" >"activity.vuk"
      tr = ""
      for (k = 0; k < nt; k++) {
        text = tree[k]; sub(/[*;]$/, "", text)
        split("", mine); inactive = 0; n = 0
        list = text; gsub(/[()]/, " ", list); m = split(list, w, " ")
        for (i = 1; i <= m; i++) { mine[w[i]] = 1; n++; if (!(w[i] in act)) inactive = 1 }
        exact = !inactive && n == length(act)
        print k, inactive, exact, text >"trees.txt"
        printf "%s\n%stread %s;\nquote:XMARK length %d;\nlength;\n", settings, data(mine), text, k >"length.vuk"
        if (exact) { tr = tr (tr == "" ? "" : "*\n") text; fits = fits sprintf("quote:XMARK fit %d;\nfit %d;\nquote:XMARK chomo %d;\nchomo %d;\n", na, na, na, na); na++ }
      }
      printf "quote:XMARK END;\nquit;\n" >"length.vuk"
      printf "%s\n%s%s%squote:XMARK END;\nquit;\n", settings, data(act), tr == "" ? "" : "tread " tr ";\n", fits >"active.vuk"
    }' activity.txt data.vuk trees.vuk
  ntrees=$(wc -l <trees.txt)
  [ "$ntrees" -gt 0 ] || { fail "$state: no trees written"; cd ..; continue; }

  # the state's own session, and the fresh ones: each command of the table
  # on each tree (@K), after each history; one command a line (an error
  # abandons the rest of its line)
  table() {  # WITH-HISTORIES
    awk -v trees="$ntrees" -v with="$1" '
      function put(text) { text = text ";"; gsub(/; */, ";\n", text); sub(/;\n;\n$/, ";\n", text); printf "%s", text }
      function before(h) { if (with) { printf "quote:XMARK H;\n"; t = hist[h]; gsub(/@TREES/, "trees.vuk", t); if (t != "") put(t) } }
      FILENAME == "histories.txt" { hist[nh++] = $0; next }
      { com[nc++] = $0 }
      END {
        for (k = 0; k < trees; k++)
          for (c = 0; c < nc; c++)
            for (h = 0; h < (with ? nh : 1); h++) {
              before(h)
              printf "quote:XMARK %s%d %d;\n", with ? h " " : "", k, c
              t = com[c]; gsub(/@K/, k, t); put(t)
            }
        for (h = 0; h < (with ? nh : 1); h++)
          for (m = 0; m < 2; m++) {
            before(h)
            printf "quote:XMARK %sminmax%s;\nminmax%s;\n", with ? h " " : "", m ? " -" : "", m ? " -" : ""
          }
        printf "quote:XMARK END;\nquit;\n"
      }' histories.txt ../commands.txt
  }
  { cat settings.vuk make.vuk; table 1; } >state.vuk
  { cat settings.vuk data.vuk activity.vuk trees.vuk; table 0; } >same.vuk
  { cat settings.vuk data.vuk trees.vuk; table 0; } >all.vuk
  for run in state same all length active; do
    run_vuk $run
    blocks $run
  done

  # The checks, one line for each that fails: H (a history changed what a
  # command prints), A (a plain command depends on the activity), L (the
  # length otherwise than on the data of the tree's taxa), R (not refused),
  # F and C (fit and homoplasy otherwise than on the data of the active taxa).
  awk -F '\t' -v plain=${#plain[@]} -v ncom=${#commands[@]} -v nhist=${#histories[@]} -v iw=$iw '
    function value(text, k,   n, l, i, f) {   # the value of tree k in a table of one value per tree
      n = split(text, l, "\001")
      for (i = 1; i < n; i++) if (l[i] ~ /^      0 /) { split(l[i], f, " "); return f[k + 2] }
      return "none"
    }
    function untitled(text) { gsub(/Tree [0-9]+,/, "Tree,", text); return text }
    FILENAME == "same.tsv" { same[$1] = $2; next }
    FILENAME == "all.tsv" { all[$1] = $2; next }
    FILENAME == "state.tsv" { got[$1] = $2; next }
    FILENAME == "length.tsv" { len[$1] = $2; next }
    FILENAME == "active.tsv" { act[$1] = $2; next }
    FILENAME == "trees.txt" { inactive[$1] = $2; if ($3) exact[$1] = na++; trees++ }
    END {
      for (k = 0; k < trees; k++) {
        for (c = 0; c < ncom; c++) {
          for (h = 0; h < nhist; h++) if (got[h " " k " " c] != same[k " " c]) print "H", h, k, c
          if (c < plain && !iw && all[k " " c] != same[k " " c]) print "A", k, c
        }
        g = value(got["0 " k " 0"], k); e = value(len["length " k], 0)
        if (g == "none" || g != e) print "L", k, g, e
        if (inactive[k])
          for (c = plain; c < plain + 2; c++) if (got["0 " k " " c] !~ /active taxa/) print "R", k, c
        if (k in exact) {
          j = exact[k]
          g = value(got["0 " k " " plain], k); e = value(act["fit " j], j)
          if (g == "none" || g != e) print "F", k, g, e
          if (untitled(got["0 " k " " plain + 1]) != untitled(act["chomo " j])) print "C", k, j
        }
      }
      for (h = 0; h < nhist; h++)
        for (m = 0; m < 2; m++) {
          id = m ? "minmax -" : "minmax"
          if (got[h " " id] != same[id]) print "M", h, m
        }
    }' same.tsv all.tsv state.tsv length.tsv active.tsv trees.txt >failed.txt
  while read -r kind a b c; do
    case $kind in
      H) fail "$state, tree $b, after \"${histories[a]}\": \"${commands[c]//@K/$b}\" prints otherwise than in a fresh session:"
         block state "$a $b $c" | diff <(block same "$b $c") - | head -12 | sed 's/^/    /' ;;
      A) fail "$state, tree $a: \"${commands[b]//@K/$a}\" depends on which taxa are active:"
         block all "$a $b" | diff <(block same "$a $b") - | head -12 | sed 's/^/    /' ;;
      L) fail "$state, tree $a: length $b, on the data of its own taxa $c" ;;
      R) fail "$state, tree $a holds inactive taxa: \"${commands[b]//@K/$a}\" does not refuse it" ;;
      F) fail "$state, tree $a: fit $b, on the data of the active taxa only $c" ;;
      C) fail "$state, tree $a: homoplasy otherwise than on the data of the active taxa only:"
         block active "chomo $b" | diff - <(block state "0 $a $((${#plain[@]} + 1))") | head -12 | sed 's/^/    /' ;;
      M) fail "$state: \"minmax$([ "$b" = 1 ] && echo ' -')\" after \"${histories[a]}\" prints otherwise than in a fresh session" ;;
    esac
  done <failed.txt
  cd .. || exit 1
done

if [ $failures -gt 0 ]; then echo "$failures failures"; exit 1; fi
echo "every command scored the trees of every state as fresh sessions do"
