#!/usr/bin/env bash
# run.sh VUK WORKDIR [BODY...]: the commands that make, replace or free what
# outlives them (forms.txt) run inside every kind of body, on states with and
# without trees, constraints, names, tags and groups; after each, commands
# that use that state. A body's command runs as at top level, or is refused
# and changes nothing; either way what the body leaves is sound.
#
# BODY names (all when none is given; top always runs first, as the
# reference):
#   top       the base input
#   resample  the block of "resample" (with "allow": each command checks its own text)
#   qnelsen   the block of "qnelsen" (without "allow")
#   sibyl     the block of "resample sibyl" (with "allow")
#   sectsch   the block of a sectorial search ("sectsch = rss [ ... ]")
#   tbrit, sprit, bandb   the blocks of the rearrangement loops (run once: "endswap")
#   combine, iterrecs, travtree   the blocks of the iterations (two runs each)
#   loop      the body of "loop 1 2 ... stop"
#   proc      a procedure file holding the form
#   vukc      the string of a C script's vuk() call
#
# Each entry (body x state x form) reads the data (data/base.vuk) afresh,
# builds its state, prints the state (the data, names, constraints, taxon
# activity, groups, tags, tree space, log), runs the form in its body, prints
# the state again and runs the commands that use it (a search, "qnelsen", a
# consensus, "fit", "cnames *", "ttags", "force", "xread *"). An entry fails
# when the program ends or stops early (a crash, a sanitizer report), when a
# sanitizer reports anything, or when the state after the body is neither the
# state before it (the form refused, or no change) nor the state the same form
# leaves at top level. Many entries share one process; after a failure the
# entries that follow run again in a new one.
set -uo pipefail
here=$(dirname "$(realpath "$0")")
vuk=$(realpath "$1")
work=$2
shift 2
all_bodies=(resample qnelsen sibyl sectsch tbrit sprit bandb combine iterrecs travtree loop proc vukc)
if [ $# -gt 0 ]; then bodies=("$@"); else bodies=("${all_bodies[@]}"); fi
rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
cd "$work" || exit 1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TZ=UTC LC_ALL=C
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The states an entry starts from, built after the data are read.
state_names=(bare trees full marked)
tree_states=(trees full)
declare -A state_text
state_text[bare]=''
state_text[trees]='mult 1;'
state_text[full]='mult 1;
force +[A B];
cnames {0 first p q; {1 second x y;;
ttags =;
resample rep 2;
agroup =0 (ag) 0 1;
tgroup =0 (tg) 0;'
state_text[marked]='force +[A B];
cnames {0 first p q; {1 second x y;;
ttags =;
agroup =0 (ag) 0 1;'

# What is compared: the state that outlives a body, item by item.
items=(data 'xread *;' names 'cnames *;' constraints 'force;' use_constraints 'constrain;' activity 'taxcode;'
       taxon_groups 'agroup;' tree_groups 'tgroup;' tags 'ttags /;' space 'hold;' log 'log;')
dump=
for ((k = 0; k < ${#items[@]}; k += 2)); do dump+="quote:XITEM ${items[k]};"$'\n'"${items[k + 1]}"$'\n'; done
# What uses it afterwards.
use='mult 1;
qnelsen rep 2;
nelsen;
fit;
cnames *;
ttags;
force;
xread *;
tsize;'

# forms.txt: sections, forms and their resets
declare -a f_cmd f_text f_reset
declare -a f_cumulative
awk '
  /^#/ || /^[ \t]*$/ { next }
  /^\[/ { cmd = $0; gsub(/[\[\]]/, "", cmd); reset = ""; cumulative = 0; next }
  /^@reset / { sub(/^@reset /, ""); reset = $0; next }
  /^@cumulative *$/ { cumulative = 1; next }
  { print cmd "\037" reset "\037" cumulative "\037" $0 }
' "$here/forms.txt" >forms.tsv
while IFS=$'\037' read -r c r u t; do
  f_cmd+=("$c") f_reset+=("$r") f_cumulative+=("$u") f_text+=("$t")
done <forms.tsv

# Whether a form can stand in a body: the blocks of the replications and of
# sectors end at the first ']'; the scripting blocks at the words that close
# them; a C script's string at a '"'.
placeable() {
  local body=$1 form=$2
  case $body in
    resample | qnelsen | sibyl | sectsch) [[ "$form" != *]* ]] ;;
    tbrit | sprit | bandb | loop) ! [[ "${form,,}" =~ stop|loop|sprit|tbrit|bandb|forfiles ]] ;;
    combine | iterrecs | travtree) ! [[ "${form,,}" =~ endcomb|endrecs|endtrav|combine|iterrecs|travtree ]] ;;
    vukc) [[ "$form" != *\"* ]] ;;
    # at top level run twice, for the bodies that run their form twice:
    # only the forms whose effects add up
    top2) [ "$3" = 1 ] ;;
    *) return 0 ;;
  esac
}

# The text that runs FORM in BODY (a procedure file is written to DIR as FILE).
wrap() {
  local body=$1 form=$2 dir=$3 file=$4
  case $body in
    top) printf '%s\n' "$form" ;;
    top2) printf '%s\n%s\n' "$form" "$form" ;;
    resample) printf 'resample rep 2 allow [ mult 1; %s ];\n' "$form" ;;
    qnelsen) printf 'qnelsen rep 2 [ mult 1; %s ];\n' "$form" ;;
    sibyl) printf 'resample sibyl rep 2 allow [ mult 1; %s ];\n' "$form" ;;
    sectsch) printf 'sectsch = rss minsize 5 maxsize 7 [ %s ];\n' "$form" ;;
    tbrit | sprit) printf '%s 0 %s\nendswap; stop\n' "$body" "$form" ;;
    bandb) printf 'bandb %s\nendswap; stop\n' "$form" ;;
    combine) printf 'combine 2 1 cv %s\nendcomb\n' "$form" ;;
    iterrecs) printf 'iterrecs 0 0 \\2 rv %s\nendrecs\n' "$form" ;;
    travtree) printf 'travtree des 0 14 tv %s\nendtrav\n' "$form" ;;
    loop) printf 'loop 1 2 %s\nstop\n' "$form" ;;
    proc)
      printf '%s\nproc/;\n' "$form" >"$dir/$file"
      printf 'proc %s;\n' "$file" ;;
    vukc) printf 'runc !\nvuk("%s");\n!\n;\n' "${form//%/%%}" ;;
  esac
}

# One entry's text: ID, body, state, form index.
entry_text() {
  local id=$1 body=$2 state=$3 f=$4 dir=$5
  printf 'rseed 1;\nsectsch: recurse 1;\nproc base.vuk;\nmacro=;\nvar: cv[3] rv[40] tv;\n'
  [ -n "${state_text[$state]}" ] && printf '%s\n' "${state_text[$state]}"
  printf 'quote:XMARK before %s;\n%s\n' "$id" "$dump"
  printf 'quote:XMARK form %s;\n' "$id"
  wrap "$body" "${f_text[$f]}" "$dir" "p$id.vuk"
  printf 'quote:XMARK after %s;\n%s\n' "$id" "$dump"
  printf 'quote:XMARK use %s;\n%s\n' "$id" "$use"
  printf 'quote:XMARK done %s;\nlog /;\ntsave /;\nmacro -;\n' "$id"
  [ -n "${f_reset[$f]}" ] && printf '%s\n' "${f_reset[$f]}"
  return 0
}

# Entries of a body: e_state, e_form.
declare -a e_state e_form
collect() {
  local body=$1 s f
  e_state=() e_form=()
  for s in "${state_names[@]}"; do
    # a body that runs on a tree of the buffer does not run without one
    [[ " tbrit sprit iterrecs travtree sectsch " == *" $body "* && " ${tree_states[*]} " != *" $s "* ]] && continue
    for ((f = 0; f < ${#f_text[@]}; f++)); do
      placeable "$body" "${f_text[$f]}" "${f_cumulative[$f]}" || continue
      e_state+=("$s") e_form+=("$f")
    done
  done
}

# Splits a run's output (DIR/out.txt) at its marks: DIR/ID.entry holds all
# of entry ID; DIR/done lists the entries that reached their end, each with
# "report" after it when a sanitizer reported something in it; the items of
# the state after each body go to ITEMS, a line each: "body state form item
# text" (separated by the unit separator, the text's lines by the record
# separator), with the echo of the input and the caret under an error left
# out (they show the text around the command, which differs from entry to
# entry).
split_run() {
  awk -v dir="$1" -v body="$2" -v items="$3" -v states="$4" -v forms="$5" '
    BEGIN { ns = split(states, st, " "); split(forms, fm, " ") }
    function flush_item() {
      if (held != "") text = text held
      if (item != "" && (part == "after" || part == "before"))
        printf "%s\037%s\037%s\037%s\037%s\037%s\n", body, st[id + 1], fm[id + 1], item, text, part >> items
      item = ""; text = ""; held = ""
    }
    /^XMARK (before|form|after|use|done) [0-9]+ *$/ {
      flush_item()
      if ($3 != id) reported = 0
      part = $2; id = $3
      if (part == "done") { print id (reported ? " report" : "") > (dir "/done"); part = "" }
      next
    }
    /^XITEM [a-z_]+ *$/ { flush_item(); item = $2; next }
    /ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer|Sanitizer/ { reported = 1 }
    id != "" { print > (dir "/" id ".entry") }
    item != "" {
      if ($0 ~ /^ *\^ *$/) { held = ""; next }
      if (held != "") text = text held "\036"
      held = $0
    }
    END { flush_item() }
  ' "$1/out.txt"
  touch "$1/done"
}

# Runs every entry of BODY, about MOST to a process; a failure to end an
# entry or a sanitizer report is a failure here, the state is judged later.
group=0
run_body() {
  local body=$1 most=$2 i
  collect "$body"
  local -a queue=()
  for ((i = 0; i < ${#e_state[@]}; i++)); do queue+=("$i"); done
  while [ ${#queue[@]} -gt 0 ]; do
    group=$((group + 1))
    local dir="$work/run.$body.$group" taken=0
    mkdir -p "$dir"
    cp "$here"/data/* "$dir/"
    : >"$dir/run.vuk"
    for i in "${queue[@]}"; do
      [ $taken -ge "$most" ] && break
      entry_text "$i" "$body" "${e_state[$i]}" "${e_form[$i]}" "$dir" >>"$dir/run.vuk"
      taken=$((taken + 1))
    done
    printf 'quit;\n' >>"$dir/run.vuk"
    (cd "$dir" && timeout -k 5 300 "$vuk" ";" <run.vuk >out.txt 2>&1)
    split_run "$dir" "$body" "$work/items" "${e_state[*]}" "${e_form[*]}"
    local -A done=()
    local id note
    while read -r id note; do done[$id]=${note:-ok}; done <"$dir/done"
    local k bad=0 lost=-1
    for ((k = 0; k < taken; k++)); do
      i=${queue[$k]}
      local what="\"${f_text[${e_form[$i]}]}\" in $body on state ${e_state[$i]}"
      if [ -z "${done[$i]:-}" ]; then
        lost=$k
        bad=1
        fail "$what: the run did not reach the end of the entry (see $dir)"
        tail -25 "$dir/$i.entry" 2>/dev/null | sed 's/^/    /'
        break
      fi
      if [ "${done[$i]}" = report ]; then
        bad=1
        fail "$what: a sanitizer report (see $dir)"
        grep -E -A8 'ERROR: AddressSanitizer|runtime error:' "$dir/$i.entry" | head -20 | sed 's/^/    /'
      fi
    done
    if [ $lost -ge 0 ]; then
      queue=("${queue[@]:$((lost + 1))}")
    else
      queue=("${queue[@]:$taken}")
    fi
    [ $bad = 0 ] && rm -rf "$dir"
  done
}

# Each item of the state after a body is as it was before (the form refused),
# as the body leaves it when its form does nothing (the first form, the
# neutral one) or as the form leaves it at top level.
judge() {
  awk -F '\037' '
    $6 == "before" { before[$1 FS $2 FS $3 FS $4] = $5; next }
    $1 == "top" { top[$2 FS $3 FS $4] = $5; next }
    $1 == "top2" { top2[$2 FS $3 FS $4] = $5; next }
    $3 == 0 { base[$1 FS $2 FS $4] = $5 }
    { rows[++n] = $0 }
    END {
      for (r = 1; r <= n; r++) {
        split(rows[r], f, FS)
        b = base[f[1] FS f[2] FS f[4]]; t = top[f[2] FS f[3] FS f[4]]; o = before[f[1] FS f[2] FS f[3] FS f[4]]
        # the bodies that run their form twice: a form whose effects add up
        # is compared with itself run twice
        if (f[1] ~ /^(loop|combine|travtree|iterrecs)$/ && (f[2] FS f[3] FS f[4]) in top2) t = top2[f[2] FS f[3] FS f[4]]
        if (f[5] == o || f[5] == b || f[5] == t) continue
        # the summary that a run of replications leaves is shaped by what
        # its block set: its tags and tree groups are not compared
        # (nor those of "bandb", which leaves the tree it made last)
        if (f[1] ~ /^(resample|qnelsen|sibyl|bandb)$/ && f[4] ~ /^(tags|tree_groups)$/) continue
        key = f[1] FS f[2] FS f[3]
        if (key in told) continue
        told[key] = 1
        print f[1] "\t" f[2] "\t" f[3] "\t" f[4]
        gsub(/\036/, "\n        ", f[5]); gsub(/\036/, "\n        ", b); gsub(/\036/, "\n        ", t); gsub(/\036/, "\n        ", o)
        printf "%s on state %s, form %s, item %s:\n    after:\n        %s\n    before:\n        %s\n", f[1], f[2], f[3], f[4], f[5], o > "/dev/stderr"
        printf "    without the form:\n        %s\n    at top level:\n        %s\n", b, t > "/dev/stderr"
      }
    }
  ' "$work/items" 2>"$work/judged.txt"
}

: >"$work/items"
run_body top 400
run_body top2 400
for body in "${bodies[@]}"; do
  case " ${all_bodies[*]} " in *" $body "*) ;; *) echo "unknown body: $body"; exit 2 ;; esac
  run_body "$body" 400
done
while IFS=$'\t' read -r body state f item; do
  fail "\"${f_text[$f]}\" in $body on state $state left its $item neither as the body leaves it nor as at top level (see $work/judged.txt)"
done < <(judge)
if [ $failures -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "all entries passed"
