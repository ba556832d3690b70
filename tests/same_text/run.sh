#!/usr/bin/env bash
# run.sh VUK WORKDIR: the same command text means the same with the
# scripting language off and on. Each text runs twice, each time in a fresh
# work folder holding data/: as written, and with the language switched on
# ("macro=;" at its start, or where a line "@language" stands). Both runs must
# print the same and end with the same status.
#
# What is not compared: what only the language prints (its switch and memory
# report, the file and line of an error) and the two lines that show the
# input around an error (a line of text and a line with "^"), which each
# reader draws its own way; the words of the error for a file that ends
# while more text is needed (the language has a message of its own for it);
# and what the masks of the end-to-end cases mask
# (tests/cases/masks.txt: times of status lines and the like).
#
# The texts:
#   texts.txt   texts of this folder: the ends of files, state symbols, names
#   the refused and valid forms of the refusal tables (tests/refusals), each
#               on the fixture read afresh, all in one run: but for the forms
#               of the scripting language and those that use what only the
#               language reads (quotes, "$", "%", "#", "@@", comments)
set -uo pipefail
here=$(dirname "$(realpath "$0")")
vuk=$(realpath "$1")
work=$2
refusals=$here/../refusals
masks=$here/../cases/masks.txt
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
# The runs write small files through the safe writer, which makes each
# durable on disk: they run in memory where a file system there allows it.
# Both runs of a text run in the same folder (its name is printed by some
# commands), and a failing pair is copied to WORKDIR to be looked at.
scratch=$(mktemp -d /dev/shm/vuk-same-text.XXXXXX 2>/dev/null) || scratch=$work/scratch
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The output of a run as compared (see above).
normalize() {
  awk '/^\r?Macro language is ON/ || /^\r?Macros: / || /^\r?Error reading / { next }
       /^\r? *\^ *$/ { has = 0; next }
       /^\r?Unexpected end of file (.* inside |\(possibly missing "procedure\/;"\))/ { $0 = "Unexpected end of file (more text needed)" }
       { if (has) print held; held = $0; has = 1 }
       END { if (has) print held }' "$1" |
    perl -e '
      sub expand { my ($to, @g) = @_; $to =~ s/\$(\d)/defined $g[$1 - 1] ? $g[$1 - 1] : ""/ge; return $to; }
      my @masks;
      open(my $m, "<", $ARGV[0]) or die "no masks file\n";
      while (<$m>) {
        chomp;
        next if /^#/ || !/\t/;
        my ($re, $to) = split /\t/, $_, 2;
        push @masks, [qr/$re/, $to];
      }
      while (my $line = <STDIN>) {
        chomp $line;
        for my $k (@masks) { my ($re, $to) = @$k; $line =~ s/$re/expand($to, @{^CAPTURE})/ge; }
        # a status line written again in place keeps its last row (the
        # masks), then the return before it goes
        $line =~ s/^\r//;
        print "$line\n";
      }' "$masks"
}

# Runs TEXT (a file) with the language off or on (MODE); its folder is
# moved to DIR, with out.txt, compared.txt and status.
run_text() {
  local mode=$1 text=$2 final=$3 dir=$scratch/run
  rm -rf "$dir" "$final"
  mkdir -p "$dir"
  cp -r "$here/data/." "$dir/"
  cp "$refusals/fixture.vuk" "$refusals/fixture_work.vuk" "$refusals/dump.vuk" "$dir/"
  if [ "$mode" = on ]; then
    awk 'FNR == NR { if ($0 == "@language") at = 1; next }
         FNR == 1 && !at { print "macro=;" }
         $0 == "@language" { print "macro=;"; next }
         { print }' "$text" "$text" >"$dir/in.vuk"
  else
    grep -vx '@language' "$text" >"$dir/in.vuk"
  fi
  local status=0
  (cd "$dir" && TZ=UTC LC_ALL=C timeout -k 5 300 "$vuk" ";" <in.vuk >out.txt 2>&1) || status=$?
  echo "$status" >"$dir/status"
  normalize "$dir/out.txt" >"$dir/compared.txt"
  mkdir -p "$(dirname "$final")"
  mv "$dir" "$final"
}

# Runs TEXT both ways and compares; NAME says which text it is. MARK, when
# given, is the word of the lines that head each form of a batch, so that a
# difference names the form it lies in.
compare() {
  local name=$1 text=$2 mark=${3:-} dir=$scratch/${4:-pair}
  run_text off "$text" "$dir/off"
  run_text on "$text" "$dir/on"
  local off_status on_status
  off_status=$(cat "$dir/off/status") on_status=$(cat "$dir/on/status")
  if [ "$off_status" != "$on_status" ]; then
    fail "$name: status $off_status with the language off, $on_status with it on"
  fi
  if ! cmp -s "$dir/off/compared.txt" "$dir/on/compared.txt"; then
    local line where=
    line=$(cmp "$dir/off/compared.txt" "$dir/on/compared.txt" 2>/dev/null | sed -n 's/.* line \([0-9]*\).*/\1/p')
    # the form: the last mark before the first difference, looked up in
    # the list of its batch
    local k
    [ -n "$mark" ] && [ -n "$line" ] &&
      k=$(head -n "$line" "$dir/off/compared.txt" | grep "^XMARK $mark " | tail -1 | awk '{ print $3 }') &&
      [ -n "$k" ] && where=$(awk -v k="$k" '$1 == k { $1 = ""; sub(/^ /, ""); print }' "$work/$mark.list")
    fail "$name${where:+ (form: $where)}: read otherwise with the language on (kept in $work/${dir##*/}):"
    diff "$dir/off/compared.txt" "$dir/on/compared.txt" | head -20 | sed 's/^/    /'
    [ "$scratch" != "$work/scratch" ] && cp -r "$dir" "$work/"
  fi
  rm -rf "$dir"
}

# texts.txt, one text at a time
mkdir -p texts
awk -v out="$work/texts" '
  /^#/ && !inside { next }
  /^\[/ { n++; name = $0; sub(/^\[/, "", name); sub(/\].*/, "", name); print name > (out "/names"); inside = 1; next }
  inside && n { print > (out "/" n ".vuk") }
' "$here/texts.txt"
n=0
while IFS= read -r name; do
  n=$((n + 1))
  compare "$name" "texts/$n.vuk" "" "text$n"
done <texts/names

# The forms of the refusal tables: each on the fixture read afresh, its state
# printed after it. The sections of the scripting language and the forms
# that hold what only the language reads are left out, and so are the forms
# of one fixture ("@on"), the set-up lines ("@setup") and the table's notes.
printf 'help;\nhelp+;\nquit;\n' | "$vuk" ";" >help.txt 2>&1
awk '/^MACROS:/ { on = 1; next } /^ *$/ { on = 0 } on { for (i = 1; i <= NF; i++) print $i }' help.txt >scripting.txt
[ -s scripting.txt ] || { echo "no list of the commands of the scripting language from vuk"; exit 1; }
awk -v kind=refused 'FNR == NR { scripting[$1] = 1; next }
  /^#/ || /^[ \t]*$/ || /^@/ { next }
  /^\[/ { sec = $0; sub(/^\[/, "", sec); sub(/\].*/, "", sec); next }
  (sec in scripting) || /["'"'"'$%#]|@@|\/\*/ { next }
  { n++; printf "proc fixture.vuk;\nquote:XMARK %s %d;\n%s\nproc dump.vuk;\n", kind, n, $0
    printf "%d [%s] %s\n", n, sec, $0 > "refused.list" }
' scripting.txt "$refusals/forms.txt" >forms.vuk
awk -v kind=valid '/^#/ || /^[ \t]*$/ || /^@/ || /^\[/ { next }
  /["'"'"'$%#]|@@|\/\*/ { next }
  { n++; printf "proc fixture.vuk;\nquote:XMARK %s %d;\n%s\nproc dump.vuk;\n", kind, n, $0
    printf "%d %s\n", n, $0 > "valid.list" }
' "$refusals/valid.txt" >valid.vuk
[ -s forms.vuk ] && [ -s valid.vuk ] || { echo "no forms taken from the refusal tables"; exit 1; }
compare "the refused forms of the refusal table" forms.vuk refused forms
compare "the valid forms of the refusal table" valid.vuk valid valid

if [ $failures -gt 0 ]; then echo "$failures failures"; exit 1; fi
echo "every text read the same with the scripting language off and on"
