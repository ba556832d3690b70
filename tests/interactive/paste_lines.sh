#!/usr/bin/env bash
# Text pasted at the prompt of a real terminal (a private tmux server) is read
# as the same text piped: a tab in it is a blank, not the completion key
# (with an empty history and with rows of an earlier paste in it), and a line
# is taken whole however long (a tree list of 447 characters, matrix rows
# longer than a read of the input). The matrices and trees saved after each
# paste match those saved from the same commands piped; an error drops the
# rest of a long line, as of any typed line. Keys typed one by one still
# edit: a tab typed alone completes from the history, and a typed line stops
# at 255 characters with a note.
# Exit status 77 (skipped) when tmux is missing or cannot start.
set -u
vuk=$(realpath "$1")
name=pastelines
rows=40
source "$(dirname "$0")/session.sh"

paste_text() {
    printf '%s' "$1" >"$work/paste.txt"
    tm load-buffer "$work/paste.txt"
    tm paste-buffer -d
}

T=$'\t'
# a matrix with tabs between names and cells and between cells
first="xread 4 5
Homo${T}1${T}1${T}1${T}0
Pan${T}0111
Gorilla${T}${T}1 0${T}0 1
Pongo${T}1111
Hylobates ${T}0000
;
log first.out; xread *; log/;
"
# the same names with other cells, read with the rows above in the history
second="xread 4 5
Homo${T}0101
Pan${T}1${T}0${T}0${T}0
Gorilla${T}0011
Pongo${T}0000
Hylobates${T}1111
;
log second.out; xread *; log/;
"
# 16 long taxon names, and a tree of them on one line of 447 characters
names=() rows_text=""
for ((i = 0; i < 16; i++)); do
    taxon=Taxon_with_a_long_name_$i
    ((i < 10)) && taxon=Taxon_with_a_long_name_0$i
    ((i % 3 == 1)) && taxon=${taxon/long_/long}
    names+=("$taxon")
    rows_text+="$taxon$T$((i >> 3 & 1))$((i >> 2 & 1))$((i >> 1 & 1))$((i & 1))"$'\n'
done
tree="tread (${names[0]}"
for ((i = 1; i < 15; i++)); do tree+=" (${names[$i]}"; done
tree+=" ${names[15]}$(printf ')%.0s' $(seq 15));"
[ ${#tree} -eq 447 ] || { echo "FAIL: the tree line holds ${#tree} characters"; exit 1; }
long="xread 4 16
${rows_text};
$tree
tsave *long.tre; save; tsave/;
"
# rows of 4500 cells: each line is longer than one read of the input
cells() { head -c 4500 /dev/zero | tr '\0' "$1"; }
wide="xread 4500 4
Alpha $(cells 0)
Beta $(cells 1)
Gamma $(cells 0 | sed 's/0000$/1111/')
Delta $(cells 1 | sed 's/^1111/0000/')
;
log wide.out; xread *; log/;
"

# the same commands piped
mkdir "$work/piped" "$work/piped_home"
printf '%s%s%s%squit;\n' "$first" "$second" "$long" "$wide" |
    (cd "$work/piped" && HOME="$work/piped_home" "$vuk" >/dev/null 2>&1)
for f in first.out second.out long.tre wide.out; do
    [ -s "$work/piped/$f" ] || { echo "FAIL: piped commands wrote no $f"; exit 1; }
done
same_as_piped() {
    local i
    for ((i = 0; i < wait_steps; i++)); do
        cmp -s "$work/$1" "$work/piped/$1" && return 0
        sleep 0.05
    done
    diff "$work/piped/$1" "$work/$1" | head -20
    fail "pasted text saved another $1 than piped"
}

wait_for '^vuk\*>$'
paste_text "$first"
same_as_piped first.out
wait_for '^vuk\*>log first\.out; xread \*; log/;$'
paste_text "$second"
same_as_piped second.out
paste_text "$long"
same_as_piped long.tre
paste_text "$wide"
same_as_piped wide.out
wait_for '^vuk\*>log wide\.out; xread \*; log/;$'
[ "$(count 'Unknown command|Error|repeated')" -eq 0 ] || fail "a pasted line was misread"

# an error in the first read of a long line drops the rest of that line, as
# it drops the rest of any typed line, and no more
paste_text "zzqq $(cells x | head -c 4090); quote AFTER;
quote NEXT;
"
wait_for '^NEXT$'
[ "$(count '^AFTER$|command: ter|Name too long')" -eq 0 ] || fail "the rest of a long line was read after an error"

# a tab typed alone completes the line from the history
type_line 'quote completed from the history\;'
wait_for '^completed from the history$'
tm send-keys -l 'quote com'
wait_for '^vuk\*>quote com$'
tm send-keys Tab
wait_count 2 '^vuk\*>quote completed from the history;$'
tm send-keys Enter
wait_count 2 '^completed from the history$'

# a typed line stops at 255 characters: a line of that length recalled from
# the history takes no key typed alone, and says so once
paste_text "quote cut;$(printf '%245s' '')
"
wait_for '^cut$'
tm send-keys Up
wait_count 2 '^vuk\*>quote cut;'
tm send-keys -l X
wait_for '^Line cut: a typed line holds at most 255 characters'
tm send-keys Enter
wait_count 2 '^cut$'
[ "$(count 'Line cut:')" -eq 1 ] || fail "the note on a cut line was not shown once"
[ "$(count 'Unknown command: x$|Error')" -eq 0 ] || fail "keys beyond 255 characters were read"

type_line 'quit\;'
wait_for_exit
echo "PASS"
