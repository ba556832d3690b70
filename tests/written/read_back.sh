#!/usr/bin/env bash
# read_back.sh VUK WORKDIR: every file the program writes of a data set reads
# back as it was written. A table: each data set below (blocks of each kind,
# with and without character, state and block names) is written by each
# writer that takes it (the matrix forms of "xread", "export" as NEXUS and
# FASTA, "dmerge" of the saved matrix, "dcomp" of it with itself), and each
# file is read by each reader that takes it ("procedure", "dmerge" of the one
# file, "dcomp" of the file with itself). What is read is compared with the
# data that were written: the cells of every taxon (across its blocks), the
# character and state names, the division into blocks and the block names,
# each where the writer and the reader keep it. The tag tree is written by
# "save *" and the tree forms of "export", and read back by "procedure": every
# tag the format holds comes back, blanks, quotes and the punctuation of tree
# text included. Fails with the differences of each pair that differs.
set -u
vuk=$(realpath "$1")
work=$2
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 2
failures=0

# --- the data sets --------------------------------------------------------------------------
# Each is a command file that reads the data; the names of the sets say what
# dcomp needs (every character and state named).
cat > plain.vuk <<'X'
xread 'plain numbers' 5 5
a 01200
b 11021
c 2[01]1?0
d 00011
e 12100
;
X
cat > one_block.vuk <<'X'
xread 3 4 a 012 b 111 c 210 d 000 ;
cnames {0 x s0 s1 s2; {1 y s0 s1; {2 z s0 s1 s2;;
X
cat > named_blocks.vuk <<'X'
xread 'two blocks' 5 5
&[dna]
a ACG
b GTA
c AAR
d TTC
e ACG
&[num]
a 01
b 12
c 2[01]
d 00
e 1?
;
cnames [1 genes; [2 morph; {0 p A C G T; {1 p2 A C G T; {2 p3 A C G T; {3 q absent present other; {4 r x y z;;
X
cat > three_blocks.vuk <<'X'
xread 6 4
&[num]
a 01
b 10
c 11
d 00
&[num]
a 2
b 2
c 0
d 1
&[num]
a 012
b 210
c 1?1
d 000
;
blocks 0 3 ;
X
cat > no_chars.vuk <<'X'
xread 'names only' 0 5 a b c d e ;
X
cat > wide.vuk <<'X'
nstates 32;
xread 'states above 16' 3 5
a 01V
b 10A
c 11G
d 001
e ??1
;
cnames {0 u s0 s1; {1 v s0 s1; {2 w s0 s1 s2 s3 s4 s5 s6 s7 s8 s9 s10 s11 s12 s13 s14 s15 s16 s17 s18 s19 s20 s21 s22 s23 s24 s25 s26 s27 s28 s29 s30 s31;;
X
cat > continuous.vuk <<'X'
nstates 32;
xread 'continuous and numbers' 4 4
&[cont]
a 0.5 1
b 1 2-3
c 3 ?
d 120 1
&[num]
a 01
b 10
c 1?
d 00
;
cnames [1 measures; [2 counts; {0 length; {1 width; {2 c2 s0 s1; {3 c3 s0 s1;;
X
cat > landmarks.vuk <<'X'
xread 'numbers and shapes' 4 4
&[num]
a 012
b 102
c 110
d 001
&[landmark 2d]
a 0,0 1,1
b 1,0 1,2
c 1,1 2,2
d 3,3 ?
;
X
cat > dna.vuk <<'X'
nstates dna;
xread 'bases' 8 5
a ACGTACGT
b ACGRACGA
c TCGTYCGA
d TCG?ACSA
e AAGTACGW
;
X
cat > mrp.vuk <<'X'
xread 3 5 a 012 b 111 c 210 d 000 e 001 ;
tread (a (b (c (d e)))) * (a (c (b (d e)))) ;
mrp;
X
printf 'LM=3\n1 2\n3 4\n5 6\nID=a\nLM=3\n1 2\n3 4.5\n5 7\nID=b c\nLM=3\n0 2\n3 1\n5 7\nID=d\nLM=3\n2 2\n3 4\n9999 9999\nID=e\n' > shapes.tps
cat > tps.vuk <<'X'
dmerge | tps_import.xread shapes.tps;
procedure tps_import.xread;
X
sets="plain one_block named_blocks three_blocks no_chars wide continuous landmarks dna mrp tps"
# fully named sets, which dcomp compares; the sets of the taxa of no_chars
named="one_block named_blocks wide continuous no_chars"
same_taxa_as_no_chars="named_blocks wide"

# What a data set in memory is, as text to compare: the cells of each taxon
# (its rows in every block joined), the character and state names, the block
# names and the division into blocks (one to a line: an error drops only the
# rest of its line).
dump_commands='quote @CELLS; xread *;
quote @NAMES; cnames *;
quote @BLOCKS; blocks *;
quote @END;'

# run SCRIPT OUT: runs the commands of SCRIPT, output in OUT.
run() { timeout 120 "$vuk" ";" < "$1" > "$2" 2>&1; }

# The writers: each writes the data in memory to FILE (a command text), and
# keeps some parts of it (W_KEEP).
writer_commands() {  # WRITER FILE
  case $1 in
    xread_star) echo "log $2; xread *; log/;" ;;
    xread_settings) echo "log $2; xread * *; log/;" ;;
    xread_active) echo "log $2; xread - *; log/;" ;;
    export_nexus) echo "export $2;" ;;
    export_fasta) echo "export ! $2;" ;;
    # dmerge and dcomp (in a run of their own) of the matrix and its settings
    dmerge) echo "log $2.in; xread * *; log/;"; echo "dmerge $2 $2.in;" ;;
    dcomp*) echo "log $2.in; xread * *; log/;" ;;
  esac
}
writer_keeps() {
  case $1 in
    xread_star) W_KEEP="cells blocks" ;;
    xread_settings) W_KEEP="cells names blocknames blocks" ;;
    # the names of the characters written, renumbered: no block names
    xread_active) W_KEEP="cells names blocks" ;;
    export_nexus|export_fasta) W_KEEP="cells" ;;
    # block names of a merge name the file
    dmerge) W_KEEP="cells names blocks" ;;
    dcomp*) W_KEEP="cells names" ;;
  esac
}
# Whether a writer takes a data set: the formats that cannot hold it refuse
# it (NEXUS continuous values, landmarks and no characters, FASTA all but
# DNA), dcomp takes
# only fully named data, and a matrix of no characters is compared with
# another of the same taxa.
writer_takes() {  # WRITER SET
  case $1 in
    # (and one data type: DNA beside numbers would be written as numbers)
    export_nexus) case $2 in continuous|landmarks|tps|named_blocks|no_chars) return 1;; esac ;;
    export_fasta) [ "$2" = dna ] || return 1 ;;
    dcomp) case " $named " in *" $2 "*) ;; *) return 1;; esac ;;
    dcomp_*) case " $same_taxa_as_no_chars " in *" $2 "*) ;; *) return 1;; esac ;;
  esac
  return 0
}
# dcomp reads files that end with "proc/;", which a matrix written by "xread"
# leaves out: the copy it reads has it.
with_end() {  # FILE: the copy's name in END_NAME
  END_NAME=$1
  grep -q '^proc/;' "$1" && return
  { cat "$1"; echo "proc/;"; } > "$1.end"
  END_NAME=$1.end
}
# The readers: each reads FILE as the data in memory, and keeps some parts
# of it (R_KEEP).
reader_commands() {  # READER FILE
  case $1 in
    proc) echo "procedure $2;" ;;
    proc_fasta) echo "nstates dna; procedure & $2;" ;;
    dmerge) echo "dmerge back.xread $2;" ;;
    dcomp) with_end "$2"; echo "dcomp ] back.xread $END_NAME $END_NAME;" ;;
  esac
}
reader_keeps() {
  case $1 in
    proc|proc_fasta|made) R_KEEP="cells names blocknames blocks" ;;
    dmerge) R_KEEP="cells names blocks" ;;
    dcomp) R_KEEP="cells names" ;;
  esac
}
reader_takes() {  # READER WRITER SET
  # FASTA has a reader of its own; NEXUS is read by "procedure"
  case $2 in export_fasta) [ "$1" = proc_fasta ]; return;; esac
  case $1 in
    proc_fasta) return 1 ;;
    dmerge|dcomp) case $2 in export_*) return 1;; esac ;;
  esac
  # dcomp compares named characters only: of a fully named set, written with its names
  if [ "$1" = dcomp ]; then
    case " $named " in *" $3 "*) ;; *) return 1;; esac
    writer_keeps "$2"
    case " $W_KEEP " in *" names "*) ;; *) return 1;; esac
  fi
  return 0
}
# The parts both keep, in KEEP.
keeps() {  # WRITER READER
  writer_keeps "$1"
  reader_keeps "$2"
  KEEP=
  for w in $W_KEEP; do case " $R_KEEP " in *" $w "*) KEEP="$KEEP$w ";; esac; done
}

# Compares, for each line "@PAIR WRITER READER KEEP..." of the plan, the data
# written (WRITTEN, the first dump in it) with the dump after the line
# "@PAIR WRITER READER" in the outputs, in the parts KEEP; prints the
# differences of each pair that differs, and "checked N failed M".
compare_set() {  # SET PLAN WRITTEN OUTPUTS...
  local set=$1 plan=$2
  shift 2
  awk -v set="$set" '
    function part_of(line) {
      if (line ~ /^@CELLS/) return "cells"
      if (line ~ /^@NAMES/) return "names"
      if (line ~ /^@BLOCKS/) return "blocks"
      if (line ~ /^@END/) return ""
      return "same"
    }
    function take(key, line,   p, name) {
      p = part_of(line)
      if (p != "same") { part[key] = p; return }
      p = part[key]
      if (p == "cells") {
        if (line ~ /^&\[/ || line ~ /^(nstates|xread|;)/ || line ~ /^ *$/) return
        if (!dims[key]++) return              # the dimensions
        split(line, w, " "); name = w[1]; sub(/^ *[^ ]+ */, "", line); gsub(/ /, "", line)
        if (!((key, name) in row)) order[key] = order[key] name "\n"
        row[key, name] = row[key, name] line
      } else if (p == "names" && line ~ /^\{/) {
        names[key] = names[key] line "\n"
      } else if (p == "names" && line ~ /^\[/) {
        bnames[key] = bnames[key] line "\n"
      } else if (p == "blocks" && line ~ /^blocks/) {
        gsub(/ /, "", line)                   # one block, read as a block or not
        blocks[key] = line
      }
    }
    function text(key, keep,   out, n, i, list) {
      out = ""
      if (keep ~ /cells/) {
        n = split(order[key], list, "\n")
        for (i = 1; i < n; i++) out = out list[i] " " row[key, list[i]] "\n"
      }
      if (keep ~ /(^| )names/) out = out names[key]
      if (keep ~ /blocknames/) out = out bnames[key]
      if (keep ~ /(^| )blocks/ && blocks[key] != "") out = out blocks[key] "\n"
      return out
    }
    FILENAME == ARGV[1] { pairs[++np] = $2 " " $3; $1 = $2 = $3 = ""; keeps[np] = $0; next }
    { gsub(/\r/, "") }
    FILENAME == ARGV[2] { if (!done && !/^@END/) take("written", $0); if (/^@END/) done = 1; next }
    /^@PAIR / { key = $2 " " $3; seen[key] = 1; next }
    key != "" { take(key, $0) }
    END {
      failed = 0
      for (i = 1; i <= np; i++) {
        key = pairs[i]
        want = text("written", keeps[i]); got = text(key, keeps[i])
        if (!(key in seen)) { print "FAIL: " set " written by " key ": the read did not run"; failed++; continue }
        if (want == got) continue
        failed++
        print "FAIL: " set " written by " pairs[i] " (" keeps[i] "):"
        printf "--- written\n%s--- read\n%s", want, got
      }
      print "checked " np " failed " failed
    }' "$plan" "$@"
}

# One run per data set writes every file of it (dmerge, which replaces the
# data, last); one run per set makes the combined files of dcomp and keeps
# what each leaves in memory; one run per set reads every file back, each
# read after "xwipe" (a read that fails leaves no data to compare) and after
# a line that marks it.
writers="xread_star xread_settings xread_active export_nexus export_fasta dcomp dcomp_empty_first dcomp_empty_second dmerge"
{ cat no_chars.vuk; writer_commands xread_settings no_chars.in; } > write_no_chars_in.vuk
run write_no_chars_in.vuk written_no_chars_in.out
with_end no_chars.in
empty=$END_NAME
checks=0
for set in $sets; do
  : > "plan_$set"
  { cat "$set.vuk"; echo "$dump_commands"
    for writer in $writers; do
      writer_takes "$writer" "$set" && writer_commands "$writer" "$set.$writer"
    done; } > "write_$set.vuk"
  run "write_$set.vuk" "written_$set.out"
  : > "comp_$set.vuk"
  for writer in dcomp dcomp_empty_first dcomp_empty_second; do
    writer_takes "$writer" "$set" && [ -s "$set.$writer.in" ] || continue
    with_end "$set.$writer.in"
    case $writer in
      dcomp) files="$END_NAME $END_NAME" ;;
      dcomp_empty_first) files="$empty $END_NAME" ;;
      dcomp_empty_second) files="$END_NAME $empty" ;;
    esac
    { echo "xwipe;"; echo "quote @PAIR $writer made;"; echo "dcomp ] $set.$writer $files;"; echo "$dump_commands"; } >> "comp_$set.vuk"
    keeps "$writer" made
    echo "@PAIR $writer made $KEEP" >> "plan_$set"
  done
  run "comp_$set.vuk" "comp_$set.out"
  : > "read_$set.vuk"
  for writer in $writers; do
    writer_takes "$writer" "$set" || continue
    file=$set.$writer
    if [ ! -s "$file" ]; then
      failures=$((failures + 1))
      echo "FAIL: $writer of $set wrote no file"
      continue
    fi
    for reader in proc proc_fasta dmerge dcomp; do
      reader_takes "$reader" "$writer" "$set" || continue
      { echo "xwipe;"; echo "quote @PAIR $writer $reader;"; reader_commands "$reader" "$file"; echo "$dump_commands"; } >> "read_$set.vuk"
      keeps "$writer" "$reader"
      echo "@PAIR $writer $reader $KEEP" >> "plan_$set"
    done
  done
  run "read_$set.vuk" "read_$set.out"
  result=$(compare_set "$set" "plan_$set" "written_$set.out" "comp_$set.out" "read_$set.out")
  grep -v '^checked ' <<<"$result"
  read -r _ n _ m <<<"$(tail -n 1 <<<"$result")"
  checks=$((checks + n))
  failures=$((failures + m))
done

# --- tags ---------------------------------------------------------------------------------
# Tags with blanks, quotes and the punctuation of tree text, on taxa, inner
# nodes and the root; the quoted ones come in through a Newick file.
cat > tagged.nwk <<'X'
((a,b)'two words',((c,'d')'a;b',(e,f)'x*y = z')'it''s',(g,h)':lead')'(root)';
X
cat > tags.vuk <<'X'
xread 1 8 a 0 b 0 c 1 d 1 e 0 f 1 g 0 h 1 ;
procedure [ tagged.nwk;
ttags +0 taxon tag;
ttags +9 .5;
X
# One run writes the tags in every form, one reads each file back after
# reading the data afresh. Inner nodes other than the root hold tags in
# every format; export ">" writes no root tag, and the other NEXUS forms
# none of taxa.
tag_data="xread 1 8 a 0 b 0 c 1 d 1 e 0 f 1 g 0 h 1 ;"
{ cat tags.vuk; echo "ttags /;"
  echo "tsave *tags.tre; save *; tsave/;"
  echo "export < tags_lt.nex;"
  echo "export > tags_gt.nex;"
  echo "export * tags_all.nex;"
  echo "export =< tags.newick;"; } > write_tags.vuk
run write_tags.vuk written_tags.out
: > read_tags.vuk
for form in "save all procedure tags.tre" "export_lt inner_root procedure tags_lt.nex" "export_gt taxa_inner procedure tags_gt.nex" \
            "export_all inner_root procedure tags_all.nex" "export_newick inner_root procedure [ tags.newick"; do
  read -r writer which read <<<"$form"
  { echo "xwipe;"; echo "$tag_data"; echo "quote @PAIR $writer $which;"; echo "$read;"; echo "ttags /;"; } >> read_tags.vuk
done
run read_tags.vuk read_tags.out
result=$(awk '
  function node(line,   n) { n = line; sub(/^ttag \+/, "", n); return n + 0 }
  function held(which, n) { return which == "all" || (which == "taxa_inner" ? n != 8 : n > 8 || (n == 8 && which == "inner_root")) }
  { gsub(/\r/, "") }
  FILENAME == ARGV[1] { if (/^ttag \+/) tags[++nt] = $0; next }
  /^@PAIR / { key = $2; which[key] = $3; order[++np] = key; next }
  /^ttag \+/ && key != "" { got[key] = got[key] $0 "\n" }
  END {
    failed = 0
    for (i = 1; i <= np; i++) {
      key = order[i]; want = ""
      for (j = 1; j <= nt; j++) if (held(which[key], node(tags[j]))) want = want tags[j] "\n"
      if (want == "" || want != got[key]) {
        failed++
        printf "FAIL: tags written by %s:\n--- written\n%s--- read\n%s", key, want, got[key]
      }
    }
    print "checked " np " failed " failed
  }' written_tags.out read_tags.out)
grep -v '^checked ' <<<"$result"
read -r _ n _ m <<<"$(tail -n 1 <<<"$result")"
checks=$((checks + n))
failures=$((failures + m))

echo "$checks pairs compared, $failures failed"
[ $failures -eq 0 ]
