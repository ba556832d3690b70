#!/usr/bin/env bash
# run.sh VUK WORKDIR [COMMAND...]: every command of the table refused leaves
# everything as it was. forms.txt holds, for every command of the table (and
# of the scripting language), forms that must be refused; each is run after
# fixture.vuk has built a rich state, and the state, printed by dump.vuk, must
# be the same after the form as before it, with the error shown. Then each
# form runs again in a background run, which must end with status 255. A
# command of the table without its section in forms.txt, or a section naming
# no command, fails the test. Naming commands runs only their sections.
set -uo pipefail
here=$(dirname "$(realpath "$0")")
vuk=$(realpath "$1")
work=$2
shift 2
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
cp "$here/fixture.vuk" "$here/dump.vuk" .
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The commands of the table as the program lists them: regular commands, then
# those of the scripting language.
printf 'help;\nhelp+;\nquit;\n' | "$vuk" ";" >help.txt 2>&1
awk '/^COMMANDS:/ { on = 1; next } /^MACROS:/ { on = 2; next } /^ *$/ { on = 0 }
     on { for (i = 1; i <= NF; i++) print $i, on }' help.txt >table.txt
[ -s table.txt ] || { echo "no command list from vuk"; cat help.txt; exit 1; }

# forms.txt: a section "[command] note" per command, then its forms, one per
# line; '#' starts a comment line. A section without forms must say why.
awk -v out="$work" '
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
touch noted.txt
while read -r cmd kind; do
  grep -qxF -- "$cmd" sections.txt || fail "command \"$cmd\" has no section in forms.txt"
done <table.txt
while read -r cmd; do
  grep -q "^$cmd " table.txt || fail "section [$cmd] of forms.txt names no command"
  [ -s "forms.$cmd" ] || grep -qxF -- "$cmd" noted.txt || fail "section [$cmd] has no forms and no note saying why"
done <sections.txt

if [ $# -gt 0 ]; then selected=("$@"); else mapfile -t selected <sections.txt; fi
for cmd in "${selected[@]}"; do
  [ -s "forms.$cmd" ] || continue
  # the scripting commands run with the scripting language on, their state
  # printed with the variables
  setup= dump='proc dump.vuk;'
  if grep -q "^$cmd 2$" table.txt; then
    setup='macro=; var: fixvar fixarr[3]; set fixvar 5; set fixarr[1] 7;'
    dump='proc dump.vuk; var; var fixvar; var fixarr;'
  fi
  [ -f "setup.$cmd" ] && setup="$setup $(tr '\n' ' ' <"setup.$cmd")"
  # one run per command: the state before, then each form and the state after it
  {
    printf 'proc fixture.vuk;\n%s\nquote:XMARK base;\n%s\n' "$setup" "$dump"
    n=0
    while IFS= read -r form; do
      n=$((n + 1))
      printf 'quote:XMARK form %d;\n%s\n;\nquote:XMARK dump %d;\n%s\n' $n "$form" $n "$dump"
    done <"forms.$cmd"
    printf 'quote:XMARK end;\nquit;\n'
  } >"run.$cmd.vuk"
  timeout -k 5 120 "$vuk" ";" <"run.$cmd.vuk" >"out.$cmd.txt" 2>&1
  awk -v dir="$work" -v cmd="$cmd" '
    /^XMARK base *$/ { part = dir "/base." cmd; printf "" > part; next }
    /^XMARK form [0-9]+ *$/ { part = dir "/form." cmd "." $3; printf "" > part; next }
    /^XMARK dump [0-9]+ *$/ { part = dir "/dump." cmd "." $3; printf "" > part; next }
    /^XMARK end *$/ { part = ""; next }
    part != "" { print > part }
  ' "out.$cmd.txt"
  n=0
  while IFS= read -r form; do
    n=$((n + 1))
    if [ ! -f "dump.$cmd.$n" ]; then
      fail "[$cmd] \"$form\": the run did not reach the state after it (see $work/out.$cmd.txt)"
      break
    fi
    grep -q '^ *\^ *$' "form.$cmd.$n" || { fail "[$cmd] \"$form\" was not refused:"; sed 's/^/    /' "form.$cmd.$n" | head -20; }
    if ! cmp -s "base.$cmd" "dump.$cmd.$n"; then
      fail "[$cmd] \"$form\" changed the state:"
      diff "base.$cmd" "dump.$cmd.$n" | head -30 | sed 's/^/    /'
    fi
    # a background run ends at the error with status 255
    status=0
    timeout -k 5 60 "$vuk" bground "proc fixture.vuk; $setup $form" </dev/null >/dev/null 2>&1 || status=$?
    [ $status -eq 255 ] || fail "[$cmd] \"$form\" in a background run: status $status, not 255"
  done <"forms.$cmd"
done
if [ $failures -gt 0 ]; then echo "$failures failures"; exit 1; fi
echo "all refused forms left the state as it was"
