#!/usr/bin/env bash
# A data block typed at a real terminal (a private tmux server) that fails
# before its ';': only the failed line goes. The lines typed at the prompt that
# comes back run: a "quote" over two lines, a "log" that opens its file.
# Exit status 77 (skipped) when tmux is missing or cannot start.
set -u
vuk=$(realpath "$1")
name=errlines
rows=40
source "$(dirname "$0")/session.sh"

wait_for '^vuk\*>$'
type_line 'xread zilla.xread\;'
wait_for '^Must specify number of characters'
wait_for '^vuk\*>$'
type_line 'quote a'
wait_for '^quote>$'
type_line 'quote b\;'
type_line 'quote c\;'
wait_for '^c$'
for line in '^a$' '^quote b$'; do
    [ "$(count "$line")" -eq 1 ] || { echo "FAIL: no line /$line/:"; screen_text; exit 1; }
done

type_line 'xread foo\;'
wait_count 2 '^Must specify number of characters'
type_line 'log typed.log\;'
wait_for '^Log file: typed\.log'

type_line 'xread 4 5 A 0000 B 0000 C 1000 D 1100 E 1111\;'
wait_for '^Matrix \(4x5'
type_line 'tread (0 1 (2 3 foo)\;'
wait_for '^Unidentified taxon name: foo'
type_line 'quote d\;'
wait_for '^d$'

type_line 'quit\;'
wait_for_exit
if ! grep -qx 'd' "$work/typed.log"; then
    echo "FAIL: the log opened after the error did not get the output:"
    cat "$work/typed.log"
    exit 1
fi
echo "PASS"
