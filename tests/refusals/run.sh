#!/usr/bin/env bash
# run.sh VUK WORKDIR PLACES [COMMAND...]: a command does the same wherever its
# text comes from, and a refused one leaves everything as it was.
#
# PLACES names, separated by commas, where each command's text is put:
#   top       the base input (standard input)
#   proc      a procedure file holding only the form
#   proc2     the same file, read from another procedure file
#   runfile   the same file as a ".run" file, run by its command word
#   loop      the body of "loop 1 1 ... stop"
#   if        the body of "if (1) ... end"
#   else      the body of "if (0) ... else ... end"
#   vukc      the string of a C script's vuk() call
#   vukbare   the same string without the ';' that ends the form
#   cwhile    the string of a vuk() call in the body of a C script's "while"
#   forfiles  the block of "forfiles" over one file
#   sprit     the block of "sprit" on tree 0
#   tbrit     the block of "tbrit" on tree 0
#   resample  the block of one replication of "resample" (with "allow": the
#             commands check their own text)
#   qnelsen   the block of one run of "qnelsen" (without "allow")
#   bground   a background run, which an error ends with status 255
# or "all" for every place. Naming commands runs only their sections.
#
# Three tables are run in each place:
#   forms.txt  for every command of the table (and of the scripting language)
#              forms that must be refused: each runs on the state a fixture
#              builds, and the state, printed whole by dump.vuk, must be the
#              same after it as before it, with the error shown. In a
#              background run each must end the run with status 255. A command
#              of the table without its section, or a section naming no
#              command, fails the test (checked where "top" runs).
#   valid.txt  forms that run: each on the fixture freshly read (those that
#              change settings no fixture sets, each in a process of its
#              own); in each place it must be refused or run as at top level
#              and leave the same state (on fixture.vuk every one runs). In
#              the blocks of "resample" and "qnelsen", whose runs replace the
#              trees by their summary, a form that runs is not compared, and
#              one that is refused must leave the state as it was.
#   open       (below) commands left open where their place's text ends (not
#              at top level, where the text after is the next command, nor
#              in an "if" body, which has no end of its own): each is
#              refused, changes nothing, and the text after the place (the
#              caller's input) is read as it was written.
# Every form runs on each fixture: fixture.vuk (all data types, groups, trees,
# constraints, weighting) and fixture_work.vuk (duplicate taxa, uninformative
# characters, cliques, trees holding an inactive taxon), so that a command
# that acts before it checks has something to do. A form written
# "@on work FORM" runs on that fixture only; a refusal by the data need not
# point at a word. Background runs take the first fixture only.
#
# known.txt lists the (place, form) pairs known to fail, "place form" a line:
# their failures are not counted, and those that pass are named, so that the
# list can be emptied as the faults are mended.
set -uo pipefail
here=$(dirname "$(realpath "$0")")
vuk=$(realpath "$1")
work=$2
places=$3
shift 3
[ "$places" = all ] &&
  places=top,proc,proc2,runfile,loop,if,else,vukc,vukbare,cwhile,forfiles,sprit,tbrit,resample,qnelsen,bground
IFS=, read -r -a place_list <<<"$places"
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
# The runs write many small files through the safe writer, which makes each
# durable on disk: they run in memory where a file system there allows it,
# and a failing run is copied to WORKDIR to be looked at.
scratch=$(mktemp -d /dev/shm/vuk-refusals.XXXXXX 2>/dev/null) || scratch=$work/scratch
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
cp "$here/fixture.vuk" "$here/fixture_work.vuk" "$here/dump.vuk" .
# the work fixture has no landmark characters to list
grep -v '^lmark' dump.vuk >dump_work.vuk
cp fixture.vuk "$scratch/"
fixtures=(main work)
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Commands left open at the end of their place's text: a name, a bracket
# list, a quoted title, a comment, a C script, a tree.
open_forms=(
  "agroup =1 (bx"
  "force + [Beta Gamma"
  "xread 'unclosed title"
  "/* open comment"
  "keep 1 /* open comment"
  "runc !"
  "tread (Alpha (Beta"
)

# The commands of the table as the program lists them: regular commands, then
# those of the scripting language.
printf 'help;\nhelp+;\nquit;\n' | "$vuk" ";" >help.txt 2>&1
awk '/^COMMANDS:/ { on = 1; next } /^MACROS:/ { on = 2; next } /^ *$/ { on = 0 }
     on { for (i = 1; i <= NF; i++) print $i, on }' help.txt >table.txt
[ -s table.txt ] || { echo "no command list from vuk"; cat help.txt; exit 1; }

# forms.txt: a section "[command] note" per command, then its forms, one per
# line; '#' starts a comment line. A section without forms must say why.
mkdir -p sec
awk -v out="$work/sec" '
  /^#/ || /^[ \t]*$/ { next }
  /^\[/ {
    cmd = $0; sub(/^\[/, "", cmd); note = cmd; sub(/\].*/, "", cmd); sub(/^[^\]]*\][ \t]*/, "", note)
    print cmd > (out "/sections.txt"); if (note != "") print cmd > (out "/noted.txt")
    next
  }
  { if (cmd == "") { print "form before any section: " $0 > "/dev/stderr"; exit 1 } }
  /^@setup / { sub(/^@setup /, ""); print $0 > (out "/setup." cmd); next }
  { print $0 > (out "/forms." cmd) }
' "$here/forms.txt" || exit 1
touch sec/noted.txt
# (looked up in arrays: the test starts no process per command)
if [[ ",$places," == *,top,* ]]; then
  declare -A in_table has_section noted
  while read -r cmd kind; do in_table[$cmd]=1; done <table.txt
  while read -r cmd; do has_section[$cmd]=1; done <sec/sections.txt
  while read -r cmd; do noted[$cmd]=1; done <sec/noted.txt
  while read -r cmd kind; do
    [ -n "${has_section[$cmd]:-}" ] || fail "command \"$cmd\" has no section in forms.txt"
  done <table.txt
  while read -r cmd; do
    [ -n "${in_table[$cmd]:-}" ] || fail "section [$cmd] of forms.txt names no command"
    [ -s "sec/forms.$cmd" ] || [ -n "${noted[$cmd]:-}" ] || fail "section [$cmd] has no forms and no note saying why"
  done <sec/sections.txt
fi
if [ $# -gt 0 ]; then selected=("$@"); else mapfile -t selected <sec/sections.txt; fi

# known.txt: "place form" a line
declare -A known
while IFS= read -r line; do
  [[ -z "$line" || "$line" == \#* ]] && continue
  known["$line"]=1
done <"$here/known.txt"

# A form's fixture: "@on NAME FORM" runs on that fixture only. Sets f_any
# ("*" for every fixture) and f_text.
split_form() {
  f_any="*" f_text=$1
  if [[ "$1" == "@on "* ]]; then
    f_text=${1#@on }
    f_any=${f_text%% *}
    f_text=${f_text#* }
  fi
}

# Whether a form can stand in a place: the blocks end at the first "stop"
# wherever it stands, and "loop", "forfiles", "sprit", "tbrit" and "bandb"
# open blocks of their own inside them. An "if" body has no end of its own
# for a command left open.
placeable() {
  local lower=${2,,}
  case $1 in
    loop | forfiles | sprit | tbrit)
      [[ "$lower" =~ stop|forfiles|sprit|tbrit|bandb|(^|[^a-z])loop ]] && return 1 ;;
    # the block of a replication ends at the first ']' and holds at most
    # 600 characters; a replication starts with no trees, where a
    # branch-and-bound refused for a full tree buffer runs
    resample | qnelsen) [[ "$2" == *]* || ${#2} -gt 500 || "$lower" == bandb* ]] && return 1 ;;
  esac
  [ "$3" = open ] && [[ "$1" == top || "$1" == if || "$1" == else ]] && return 1
  # in an "if" body an "else" is that "if"'s own, whose branch (the words
  # after it) is skipped: it is refused only where no "if" was entered
  [[ "$1" == if || "$1" == else ]] && [[ "$lower" == else* ]] && return 1
  return 0
}

# Valid forms whose state in a place differs from top level by design, where
# only whether they ran is compared: a "sprit" loop gives its tree back when it
# ends (tree 0 holds its base tree again, whatever a search or a command of
# the block put there), and the tree buffer cannot be resized in its block;
# from any command block a fusing marks no "source_trees" group.
differs_by_design() {
  local word=${2%%[ ;:=]*}
  case $1 in
    sprit | tbrit) [[ " mult bbreak drift ratchet xmult sectsch tfuse hold riddup kleex " == *" $word "* ]] ;;
    forfiles) [ "$word" = tfuse ] ;;
    *) return 1 ;;
  esac
}

# The text that runs FORM in PLACE (the form's own file, for proc, proc2 and
# runfile, is written in DIR, named after FILE). A form left open (KIND
# "open") has no ';' and nothing after it in its place's text.
letters=abcdefghij
wrap() {
  local place=$1 form=$2 dir=$3 file=$4 kind=$5 swap='endswap; '
  [ "$kind" = open ] && swap=
  case $place in
    top) printf '%s\n;\n' "$form" ;;
    proc | proc2 | runfile)
      # a file ends with "proc/" (with the scripting language on, a file
      # that ends without it is an error)
      local name=$file word=${file%.vuk} d
      if [ "$place" = runfile ]; then
        # a command word is letters only: the digits of the form's number
        # become letters, after letters that begin no command
        for d in 0 1 2 3 4 5 6 7 8 9; do word=${word//$d/${letters:$d:1}}; done
        word=zq$word
        name=$word.run
      fi
      if [ "$kind" = open ]; then printf '%s' "$form"; else printf '%s\nproc/;\n' "$form"; fi >"$dir/$name"
      case $place in
        proc) printf 'proc %s;\n' "$file" ;;
        proc2)
          printf 'proc %s;\nproc/;\n' "$file" >"$dir/outer_$file"
          printf 'proc outer_%s;\n' "$file" ;;
        # the file's name is a command word that abbreviates no command
        runfile) printf '%s;\n' "$word" ;;
      esac ;;
    loop) printf 'loop 1 1 %s\nstop;\n' "$form" ;;
    if) printf 'if (1) %s\nend;\n' "$form" ;;
    else) printf 'if (0) quote never;\nelse %s\nend;\n' "$form" ;;
    vukc | vukbare | cwhile)
      local c=${form//\\/\\\\}
      c=${c//\"/\\\"}
      c=${c//%/%%}
      if [ "$place" = vukbare ]; then
        # vuk() ends the commands of its string itself
        c=${c%"${c##*[! ]}"}
        c=${c%;}
      fi
      if [ "$place" = cwhile ]; then
        printf 'runc !\nint i = 0;\nwhile (i < 1) {\n  i = i + 1;\n  vuk("%s");\n}\n!\n;\n' "$c"
      else
        printf 'runc !\nvuk("%s");\n!\n;\n' "$c"
      fi ;;
    forfiles) printf 'forfiles fixture.vuk %s\nstop;\n' "$form" ;;
    sprit | tbrit) printf '%s 0 %s\n%sstop;\n' "$place" "$form" "$swap" ;;
    resample) printf 'resample rep 1 allow [ %s ];\n' "$form" ;;
    qnelsen) printf 'qnelsen rep 1 [ %s ];\n' "$form" ;;
  esac
}

# What a section runs before its forms (s_setup) and what prints the state
# (s_dump). The scripting commands run with the scripting language on and
# their state printed with the variables; the blocks need it on too, and the
# tables of valid and open forms run with it on everywhere.
declare -A scripting setups
while read -r cmd kind; do [ "$kind" = 2 ] && scripting[$cmd]=1; done <table.txt
for f in sec/setup.*; do [ -f "$f" ] && setups[${f#sec/setup.}]=$(tr '\n' ' ' <"$f"); done
section_parts() {
  local key=$1 place=$2 fix=$3
  s_dump="proc dump.vuk;"
  [ "$fix" = main ] || s_dump="proc dump_$fix.vuk;"
  s_setup=
  case $place in loop | if | else | forfiles | sprit | tbrit) s_setup='macro=;' ;; esac
  case $key in
    valid* | open) s_setup='macro=;' ;;
    *)
      if [ -n "${scripting[$key]:-}" ]; then
        s_setup='macro=; var: fixvar fixarr[3]; set fixvar 5; set fixarr[1] 7;'
        s_dump="$s_dump var; var fixvar; var fixarr;"
      fi
      s_setup="$s_setup ${setups[$key]:-}" ;;
  esac
}

# A run's folder, a copy of the fixtures (a process start costs much on a
# busy machine: one copy makes it, and the folders stay until the end).
mkdir -p "$scratch/fixtures"
cp fixture.vuk fixture_work.vuk dump.vuk dump_work.vuk "$scratch/fixtures/"
prepare_dir() {
  [ -e "$1" ] && rm -rf "$1"
  cp -r "$scratch/fixtures" "$1"
}

# Judges the run of a group (DIR/out.txt) entry by entry, in the order of
# DIR/entries ("section id kind name" a line): prints a verdict a line, "ok",
# "unrefused", "changed", "lost" (the run never reached the state after it)
# or "again" (every form after a failure runs again: what a failing form
# leaves behind, in settings no fixture sets or in the input, may show only
# later). The state after each valid form goes to VALID/NAME (first line:
# whether it was refused); in PLACE resample or qnelsen, where it is not
# compared with top level, a valid form refused is judged as a refused one.
judge() {
  local uncompared=0
  [[ "$3" == resample || "$3" == qnelsen ]] && uncompared=1
  awk -v dir="$1" -v valid="$2" -v uncompared=$uncompared '
    FNR == NR { sec[++n] = $1; id[n] = $2; kind[n] = $3; name[n] = $4; next }
    /^XMARK (base|form|dump|back) [^ ]+ *$/ { part = $2 " " $3; seen[part] = 1; text[part] = ""; next }
    /^XMARK end *$/ { part = ""; next }
    part != "" { text[part] = text[part] $0 "\n" }
    END {
      for (i = 1; i <= n; i++) {
        if (again) { print "again"; continue }
        f = "form " id[i]; d = "dump " id[i]; b = "base " sec[i]
        if (!(d in seen) || (kind[i] == "open" && !(("back " id[i]) in seen))) { print "lost"; again = 1; continue }
        caret = text[f] ~ /(^|\n) *\^ *\n/
        if (kind[i] == "valid") {
          # where a form that runs is not compared with top level, one that
          # is refused leaves the state as it was
          if (uncompared && caret && text[d] != text[b]) { print "changed"; again = 1; continue }
          # the work folder differs from place to place
          gsub(/Current directory is [^\n]*/, "Current directory is (work)", text[d])
          printf "%s\n%s", (caret ? "refused" : "run"), text[d] > (valid "/" name[i])
          close(valid "/" name[i])
          print "ok"
          continue
        }
        verdict = kind[i] == "refused" && !caret ? "unrefused" : text[d] != text[b] ? "changed" : "ok"
        if (verdict != "ok") again = 1
        print verdict
      }
    }
  ' "$1/entries" "$1/out.txt"
}
# Splits the output of a run at its marks into DIR/base.S, DIR/form.ID and
# DIR/dump.ID, to show a failure.
split_marks() {
  awk -v dir="$1" '
    /^XMARK (base|form|dump|back) [^ ]+ *$/ { part = dir "/" $2 "." $3; printf "" > part; next }
    /^XMARK end *$/ { part = ""; next }
    part != "" { print > part }
  ' "$1/out.txt"
}

# The entries of a table in a place: e_key (its section: a command, "valid#N"
# or "open"), e_kind (refused, quiet: refused by the data, valid, open),
# e_text, e_fix, e_alone (set: the form runs in a process of its own).
declare -a e_key e_kind e_text e_fix e_alone
add_entry() { e_key+=("$1"); e_kind+=("$2"); e_text+=("$3"); e_fix+=("$4"); e_alone+=("${5:-}"); }

# Runs entries FIRST..LAST-1 in PLACE, about MOST to a process (an entry
# marked alone in one of its own): each section reads its fixture and prints
# the state first. A form that fails (or that ends the run, or reads on into
# the text after it) is reported, and the forms after it run again in a new
# process, so that each is judged on the state it should find. Valid forms
# leave their state in VALID for comparison.
declare -A known_passed
group=0
run_entries() {
  local place=$1 first=$2 last=$3 valid=$4 most=$5 i
  local -a queue=()
  for ((i = first; i < last; i++)); do queue+=("$i"); done
  while [ ${#queue[@]} -gt 0 ]; do
    group=$((group + 1))
    local dir="$scratch/run.$place.$group" prev= s=0 taken=0
    prepare_dir "$dir"
    for i in "${queue[@]}"; do
      if [ "${e_key[$i]}.${e_fix[$i]}" != "$prev" ]; then
        [ $taken -ge "$most" ] && break
        [ $taken -gt 0 ] && [ -n "${e_alone[$i]}" ] && break
        prev=${e_key[$i]}.${e_fix[$i]}
        s=$((s + 1))
        section_parts "${e_key[$i]}" "$place" "${e_fix[$i]}"
        local fixture=fixture.vuk
        [ "${e_fix[$i]}" = main ] || fixture=fixture_${e_fix[$i]}.vuk
        { [ $s -gt 1 ] && printf 'quote:XMARK end;\n'
          printf 'proc %s;\n%s\nquote:XMARK base %s;\n%s\n' "$fixture" "$s_setup" "$s" "$s_dump"
        } >>"$dir/run.vuk"
      fi
      { printf 'quote:XMARK form %s;\n' "$i"
        wrap "$place" "${e_text[$i]}" "$dir" "f$i.vuk" "${e_kind[$i]}"
        [ "${e_kind[$i]}" = open ] && printf 'quote:XMARK back %s;\n' "$i"
        printf 'quote:XMARK dump %s;\n%s\n' "$i" "$s_dump"
      } >>"$dir/run.vuk"
      printf '%s %s %s %s\n' "$s" "$i" "${e_kind[$i]}" "${e_key[$i]}.${e_fix[$i]}" >>"$dir/entries"
      taken=$((taken + 1))
      [ -n "${e_alone[$i]}" ] && break
    done
    printf 'quote:XMARK end;\nquit;\n' >>"$dir/run.vuk"
    # a group takes a second or two; a form that keeps its block from ending
    # (such as "macro - x" inside "sprit", while it turns the scripting
    # language off) costs the time-out
    cd "$dir" || exit 1
    timeout -k 5 60 "$vuk" ";" <run.vuk >out.txt 2>&1
    cd "$work" || exit 1
    local -a verdicts again=()
    judge "$dir" "$valid" "$place" >"$dir/verdicts"
    mapfile -t verdicts <"$dir/verdicts"
    local k pair bad=0
    for ((k = 0; k < taken; k++)); do
      i=${queue[$k]}
      pair="$place ${e_text[$i]}"
      case ${verdicts[$k]:-lost} in
        ok) [ -n "${known["$pair"]:-}" ] && [ -z "${known_passed["$pair"]:-}" ] && known_passed["$pair"]=1 ;;
        again) again+=("$i") ;;
        *)
          bad=1
          if [ -n "${known["$pair"]:-}" ]; then
            known_passed["$pair"]=0
          else
            report "$dir" "$i" "${verdicts[$k]:-lost}" "$place"
          fi ;;
      esac
    done
    if [ $bad = 1 ] && [ "$scratch" != "$work/scratch" ]; then cp -r "$dir" "$work/"; fi
    queue=("${again[@]}" "${queue[@]:$taken}")
  done
}

# Says why entry I failed in PLACE (the run in DIR, which is kept in WORKDIR).
report() {
  local dir=$1 i=$2 verdict=$3 place=$4 what
  split_marks "$dir"
  local kept=$work/${dir##*/}
  local s
  s=$(awk -v id="$i" '$2 == id { print $1 }' "$dir/entries")
  case ${e_kind[$i]} in
    open) what="left open" ;;
    valid) what="valid" ;;
    *) what="refused" ;;
  esac
  case $verdict in
    lost) fail "[${e_key[$i]}] $what \"${e_text[$i]}\" in $place on fixture ${e_fix[$i]}: the run did not reach what follows it (it ended the run or read on into the text after it; see $kept/out.txt)" ;;
    unrefused)
      fail "[${e_key[$i]}] \"${e_text[$i]}\" in $place on fixture ${e_fix[$i]} was not refused:"
      sed 's/^/    /' "$dir/form.$i" | head -20 ;;
    changed)
      fail "[${e_key[$i]}] $what \"${e_text[$i]}\" in $place on fixture ${e_fix[$i]} changed the state:"
      diff "$dir/base.$s" "$dir/dump.$i" | head -30 | sed 's/^/    /' ;;
  esac
}

# The entries of every table for PLACE; TABLES is "refused valid open" or a
# part of it.
collect() {
  local place=$1 tables=$2 cmd form fix kind alone n=0
  e_key=() e_kind=() e_text=() e_fix=() e_alone=()
  for fix in "${fixtures[@]}"; do
    if [[ " $tables " == *" refused "* ]]; then
      for cmd in "${selected[@]}"; do
        [ -s "sec/forms.$cmd" ] || continue
        while IFS= read -r form; do
          split_form "$form"
          [ "$f_any" = "*" ] || [ "$f_any" = "$fix" ] || continue
          placeable "$place" "$f_text" refused || continue
          kind=quiet
          [ "$f_any" = "*" ] && kind=refused
          add_entry "$cmd" "$kind" "$f_text" "$fix"
        done <"sec/forms.$cmd"
      done
    fi
    if [[ " $tables " == *" valid "* ]]; then
      n=0 alone=
      while IFS= read -r form; do
        # the forms of a group headed "... run of its own ..." each run in a
        # process of their own
        if [[ "$form" == \[* ]]; then
          alone=
          [[ "$form" == *"run of its own"* ]] && alone=1
          continue
        fi
        [[ -z "$form" || "$form" == \#* ]] && continue
        n=$((n + 1))
        split_form "$form"
        [ "$f_any" = "*" ] || [ "$f_any" = "$fix" ] || continue
        placeable "$place" "$f_text" valid || continue
        add_entry "valid#$n" valid "$f_text" "$fix" "$alone"
      done <"$here/valid.txt"
    fi
    if [[ " $tables " == *" open "* ]] && [ "$fix" = main ]; then
      for form in "${open_forms[@]}"; do
        placeable "$place" "$form" open || continue
        add_entry open open "$form" "$fix"
      done
    fi
  done
}

# Every refused form, and every form left open, in a background run of its
# own: status 255.
run_background() {
  local cmd form status
  local -a runs=()
  for cmd in "${selected[@]}"; do
    [ -s "sec/forms.$cmd" ] || continue
    section_parts "$cmd" bground main
    while IFS= read -r form; do
      split_form "$form"
      [ "$f_any" = "*" ] || [ "$f_any" = main ] || continue
      runs+=("$cmd"$'\t'"$s_setup"$'\t'"$f_text")
    done <"sec/forms.$cmd"
  done
  for form in "${open_forms[@]}"; do runs+=("open"$'\t'"macro=;"$'\t'"$form"); done
  local entry setup text
  cd "$scratch" || exit 1
  for entry in "${runs[@]}"; do
    IFS=$'\t' read -r cmd setup text <<<"$entry"
    status=0
    timeout -k 5 60 "$vuk" bground "proc fixture.vuk; $setup $text" </dev/null >/dev/null 2>&1 || status=$?
    if [ -n "${known["bground $text"]:-}" ]; then
      if [ $status -eq 255 ]; then known_passed["bground $text"]=1; else known_passed["bground $text"]=0; fi
    elif [ $status -ne 255 ]; then
      fail "[$cmd] \"$text\" in a background run: status $status, not 255"
    fi
  done
  cd "$work" || exit 1
}

# The state each valid form leaves at top level, against which the other
# places are compared (run here unless top is among the places).
# With VUK_REFUSALS_REFERENCE set to a folder, a run whose places include
# top leaves those states there once it has passed, stamped with what made
# them (the program, the tables, the fixtures, this script), and the runs of
# the other places take them from there when the stamp is theirs, instead of
# running the same forms again each.
mkdir -p valid/top
reference=${VUK_REFUSALS_REFERENCE:-}
stamp=
if [ -n "$reference" ]; then
  stamp=$(cksum "$vuk" "$here/valid.txt" "$here/fixture.vuk" "$here/fixture_work.vuk" "$here/dump.vuk" \
    "$here/run.sh" | awk '{ printf "%s %s ", $1, $2 }')
fi
if [[ ",$places," != *,top,* && "$places" != bground ]]; then
  shared=
  if [ -n "$reference" ] && cp -r "$reference/." valid/top/ 2>/dev/null && [ -f valid/top/stamp ]; then
    read -r shared <valid/top/stamp
    [ "$shared" = "${stamp% }" ] || shared=
  fi
  if [ -z "$shared" ]; then
    rm -rf valid/top
    mkdir -p valid/top
    collect top valid
    run_entries top 0 ${#e_key[@]} "$work/valid/top" 100
  fi
  rm -f valid/top/stamp
fi
# Whether two files hold the same text (read by the shell itself: a process
# per form would cost more than the comparison).
same_file() {
  local -a left right
  mapfile left <"$1" || return 1
  mapfile right <"$2" || return 1
  [ ${#left[@]} -eq ${#right[@]} ] && [ "${left[*]}" == "${right[*]}" ]
}
for place in "${place_list[@]}"; do
  case $place in
    top | proc | proc2 | runfile | loop | if | else | vukc | vukbare | cwhile | forfiles | sprit | tbrit | \
      resample | qnelsen | bground) ;;
    *) echo "unknown place: $place"; exit 2 ;;
  esac
  if [ "$place" = bground ]; then
    run_background
    continue
  fi
  mkdir -p "valid/$place"
  collect "$place" "refused open"
  run_entries "$place" 0 ${#e_key[@]} "$work/valid/$place" 100
  # the valid forms, each after its fixture read afresh; those that change
  # settings the fixtures do not set again, each in a run of its own
  collect "$place" valid
  run_entries "$place" 0 ${#e_key[@]} "$work/valid/$place" 100
  # each valid form: run at top level, and in every other place refused or
  # run as there, with the same state after it
  for ((i = 0; i < ${#e_key[@]}; i++)); do
    [ "${e_kind[$i]}" = valid ] || continue
    name=${e_key[$i]}.${e_fix[$i]}
    [ -f "valid/$place/$name" ] || continue
    if [ "$place" = top ]; then
      # on the first fixture every valid form runs
      read -r top_first <"valid/top/$name"
      [ "${e_fix[$i]}" = main ] && [ "$top_first" != run ] &&
        fail "valid form \"${e_text[$i]}\" was refused at top level"
      continue
    fi
    pair="$place ${e_text[$i]}"
    # a run of "resample" or "qnelsen" leaves its summary in place of the
    # trees (one that refused the form was judged with the form)
    [[ "$place" == resample || "$place" == qnelsen ]] && continue
    if differs_by_design "$place" "${e_text[$i]}"; then
      read -r top_first <"valid/top/$name"
      read -r place_first <"valid/$place/$name"
      [ "$top_first" = "$place_first" ] ||
        fail "valid form \"${e_text[$i]}\" in $place on fixture ${e_fix[$i]}: $place_first there, $top_first at top level"
    elif same_file "valid/top/$name" "valid/$place/$name"; then
      [ -n "${known["$pair"]:-}" ] && [ -z "${known_passed["$pair"]:-}" ] && known_passed["$pair"]=1
    elif [ -n "${known["$pair"]:-}" ]; then
      known_passed["$pair"]=0
    else
      fail "valid form \"${e_text[$i]}\" in $place on fixture ${e_fix[$i]} left another state than at top level:"
      diff "valid/top/$name" "valid/$place/$name" | head -30 | sed 's/^/    /'
    fi
  done
done

# known pairs: those that passed everywhere they ran are reported
for pair in "${!known_passed[@]}"; do
  [ "${known_passed[$pair]}" = 1 ] && echo "note: known.txt lists \"$pair\", which now passes"
done
if [ $failures -gt 0 ]; then echo "$failures failures"; exit 1; fi
if [ -n "$reference" ] && [[ ",$places," == *,top,* ]] && [ $# -eq 0 ]; then
  rm -rf "$reference.new" && cp -r valid/top "$reference.new" && printf '%s\n' "${stamp% }" >"$reference.new/stamp" &&
    rm -rf "$reference" && mv "$reference.new" "$reference"
fi
echo "all refused forms left the state as it was in: $places"
