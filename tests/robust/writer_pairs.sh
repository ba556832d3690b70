#!/usr/bin/env bash
# writer_pairs.sh VUK WORKDIR: every writer that keeps a file open (the log,
# tree files of every "tsave" form, the plot files of "var!" and "barplot",
# the tag diagram kept open by "ttags & ... xysave") holds its file while it
# is open, and every other writer (those, and the writers of files written at
# once: "tsave =", the "export" forms, "dmerge", "dcomp", "lmbox", "ttags &",
# the auto-save files of "tsave !") opened on the same file, however it is
# named ("F", "./F", "d/../F", a hard link), is refused with a message naming
# the holder, before it writes anything. The table is generated: each holder
# against each other writer, so every pair of holders comes in both orders.
# After each session the holders' files are whole: the log holds the text
# before and after the refusal, tree files read back with their trees, plot
# files end their SVG.
set -euo pipefail
shopt -s nullglob
vuk=$(realpath "$1")
work=$2
cases=$(realpath "$(dirname "$0")/../cases")
fixtures=$(realpath "$(dirname "$0")/data")
rm -rf "$work"
mkdir -p "$work/d"
cd "$work"
printf 'xread 4 6\nA 0011\nB 0101\nC 1100\nD 1110\nE 0000\nF 1111\n;\nproc/;\n' > m.xread
cp "$cases/dcomp/data/a.xread" "$cases/dcomp/data/b.xread" .
cp "$fixtures/land.xread" .

# Holders: name, kind (its family: a writer reopening its own file is no
# other writer), the commands that open it and write some, the command that
# closes it, its name in the refusal, and how its file is checked.
holders=(
  "log|log|log {F};|log/;|the log file|log"
  "log+|log|log +{F};|log/;|the log file|log"
  "text|tree|tsave *{F}; save;|tsave/;|the tree file|text"
  "compact|tree|tsave {F}; save;|tsave/;|the tree file|compact"
  "text+|tree|tsave *{F} +; save;|tsave/;|the tree file|text"
  "compact+|tree|tsave {F} +; save;|tsave/;|the tree file|compact"
  "var|var|var! {F} Plot; var+ 30 10 x y;|var!;|the plot file of \"var!\"|svg"
  "barplot|barplot|barplot open {F} numcols 4; barplot plot x;|barplot close;|the plot file of \"barplot\"|svg"
  "ttags|ttags|ttags & {F} xysave m;|ttags &;|the tag diagram file of \"ttags &\"|svg"
)
# Writers of files written at once: name, kind, the command ({G} is the name
# without its "-1", for the auto-save files G-1 and G-2).
once=(
  "tsave=*|tree|tsave =*{F};"
  "tsave=|tree|tsave ={F};"
  "export|export|export {F};"
  "export*|export|export * {F};"
  "export-|export|export - {F};"
  "export=|export|export = {F};"
  "export!|export|export ! {F};"
  "ttags&|ttags|ttags & {F};"
  "autosave|autosave|tsave !100 {G}; tsave !0;"
  "lmbox|lmbox|lmbox {F} 0 1 lines +cgfplnsdo;"
  "dmerge|dmerge|dmerge {F} m.xread;"
  "dcomp|dcomp|dcomp ] {F} a.xread b.xread;"
)
seconds=()
for h in "${holders[@]}"; do
  IFS='|' read -r name kind open _ <<<"$h"
  seconds+=("$name|$kind|$open")
done
seconds+=("${once[@]}")

session_head() {
  local data=$1
  echo "macro=;"
  echo "proc $data; keep 0;"
  echo "tread (A (B (C (D (E F)))))*(A (C (B (D (E F)))));"
  echo "var: m[11 2] x[4] y[4];"
  echo "loop 0 3 set x[#1] #1 ; set y[#1] #1 * #1 ; stop"
  echo "ttags *0;"
  echo "var \\ 300 200 / 4 x 2 x 1;"
}

# fill VAR TEXT F G: TEXT with its {F} and {G} filled in, into VAR (no
# subshell: the table runs hundreds of pairs)
fill() { local t=${2//\{F\}/$3}; printf -v "$1" '%s' "${t//\{G\}/$4}"; }

pairs=0
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
complete_svg() { local t; t=$(<"$1"); [[ $t == '<?xml version="1.0"?>'$'\n'* && $t == *$'\n''</svg>' ]]; }

hi=0
for h in "${holders[@]}"; do
  IFS='|' read -r hname hkind hopen hclose holder check <<<"$h"
  hi=$((hi + 1))
  for data in m.xread land.xread; do
    cmds=$(session_head "$data")
    expected=()
    files=()
    si=0
    for s in "${seconds[@]}"; do
      IFS='|' read -r sname skind sopen <<<"$s"
      si=$((si + 1))
      # a writer opening its own file again is no other writer
      [ "$skind" = "$hkind" ] && [ "$hkind" != tree ] && continue
      # landmark boxes need landmark data, which NEXUS and FASTA exports refuse
      if [ "$data" = land.xread ]; then [ "$sname" = lmbox ] || continue; else [ "$sname" = lmbox ] && continue; fi
      f="h${hi}_s${si}-1"
      pairs=$((pairs + 1))
      # the second writer names the same file another way
      case $((pairs % 4)) in
        0) g=$f ;;
        1) g=./$f ;;
        2) g=d/../$f ;;
        3) g=link_$f ;;
      esac
      # a plot file is written under a temporary name until it is closed:
      # nothing is at its name to give a second name to
      [ "$check" = svg ] && [ "$g" = "link_$f" ] && g=d/../$f
      fill line "$hopen" "$f" "${f%-1}"
      cmds+=$'\n'"$line"
      if [ "$g" = "link_$f" ]; then
        # a second name of the file the holder writes
        cmds+=$'\n'"system ln $f $g"
      fi
      cmds+=$'\n'"quote before $f;"
      fill line "$sopen" "$g" "${g%-1}"
      cmds+=$'\n'"$line"
      cmds+=$'\n'"quote after $f;"
      cmds+=$'\n'"$hclose"
      [ "$g" = "link_$f" ] && cmds+=$'\n'"system rm $g"
      if [ "$skind" = tree ] && [ "$hkind" = tree ]; then
        # one tree file at a time: the open one is named
        expected+=("Can't open new file: Tree file $f open")
      else
        expected+=("Can't open file $g (it is open as $holder)")
      fi
      files+=("$f")
    done
    cmds+=$'\n'"quit;"
    log="session-$hname-${data%.xread}"
    printf '%s\n' "$cmds" > "$log.vuk"
    "$vuk" ";" <"$log.vuk" >"$log.out" 2>&1 || true
    out=$(<"$log.out")
    for e in "${expected[@]}"; do
      [[ $out == *"$e"* ]] || fail "$hname: expected \"$e\""
    done
    readers="proc $data;"
    for f in "${files[@]}"; do
      [ -f "$f" ] || { fail "$hname: $f is gone"; continue; }
      case $check in
        log)
          text=$(<"$f")
          [[ $text == *"before $f"*"after $f"* ]] || fail "$hname: the log $f lost its text" ;;
        svg)
          complete_svg "$f" || fail "$hname: $f is not a whole SVG file" ;;
        text) readers+=" keep 0; proc $f;" ;;
        compact) readers+=" keep 0; shortread $f;" ;;
      esac
      # files written at once by a writer wrongly let through
      extra=("$f"?*)
      [ ${#extra[@]} -eq 0 ] || fail "$hname: another file next to $f: ${extra[*]}"
    done
    # every tree file reads back whole, with its two trees, in a fresh session
    if [ "$check" = text ] || [ "$check" = compact ]; then
      "$vuk" "$readers quit;" </dev/null >"$log.back" 2>&1 || true
      back=$(<"$log.back")
      read_whole=0
      while IFS= read -r line; do [[ $line == "2 trees read"* ]] && read_whole=$((read_whole + 1)); done <"$log.back"
      [ $read_whole -eq ${#files[@]} ] && [[ $back != *Warning* && $back != *rror* && $back != *nexpected* ]] ||
        fail "$hname: $read_whole of ${#files[@]} tree files read back whole (see $work/$log.back)"
    fi
  done
done
# no auto-save was let through
extra=(./*-2)
[ ${#extra[@]} -eq 0 ] || fail "auto-save files were written: ${extra[*]}"
echo "$pairs pairs of writers on one file"
[ $failures -eq 0 ] || { echo "$failures failures"; exit 1; }
