#!/usr/bin/env bash
# oom_sweep.sh VUK WORKDIR [STEP [full]]: runs a set of command scripts (each
# kind of data, every search strategy built, consensus, tree files) with the
# arena set by "mxram" to sizes swept upward from nearly nothing by STEP per
# cent (25 by default). Every run must end normally or with the out-of-ram
# error, with the command loop still working (the last command runs), within
# its time, without a sanitizer report, and every tree file it closed must
# read back whole. The tests run the short form; tools/robust_long.sh the full
# sweep in small steps.
set -euo pipefail
vuk=$(realpath "$1")
work=$2
step=${3:-25}
mode=${4:-short}
rm -rf "$work"
mkdir -p "$work"
cd "$work"

cat > discrete.xread <<'X'
xread 'discrete' 10 12
a 000000000[01]
b 1100000000
c 1111000000
d 11111100?0
e 1111111100
f 1111111111
g 0011001100
h 0101010101
i 2220001112
j 3330002221
k 1230001230
l 0001112223
;
X
cat > dna.xread <<'X'
xread 'dna' 16 8
&[dna]
a ACGTACGTACGTACGT
b ACGTACGAACGTACGT
c ACGTTCGAACGTACGA
d ACGTTCGAACCTACGA
e TCGTTCGAACCTAGGA
f TCGTTCGATCCTAGGA
g TCGATCGATCCTAGGC
h TCGATCGATCCTAGCC
;
X
cat > mixed.xread <<'X'
nstates 32;
xread 'continuous and numeric blocks' 6 6
&[cont]
a 1.5 2.0 0.1
b 1.7 2.1 0.2
c 3.0 2.5 0.3
d 3.2 2.6 0.4
e 4.0 2.9 0.5
f 4.1 3.0 0.6
&[num]
a 010
b 011
c 111
d 101
e 100
f 000
;
X
cat > data.nex <<'X'
#NEXUS
begin data;
dimensions ntax=6 nchar=7;
format datatype=standard symbols="012" missing=?;
matrix
a 0000000
b 1100000
c 1111000
d 11112?0
e 1111111
f 0011221
;
end;
begin trees;
tree one = (a,(b,(c,(d,(e,f)))));
end;
X
printf '>a\nACGTACGTAC\n>b\nACGTACGAAC\n>c\nACGTTCGAAC\n>d\nTCGTTCGAAC\n>e\nTCGATCGATC\n>f\nTCGATCGATG\n' > data.fas
printf '(a,(b,(c,(d,(e,(f,(g,h)))))));\n((a,b),((c,d),((e,f),(g,h))));\n' > trees.nwk

# The scripts: one command per line, so an error abandons only its line.
# Commands not built yet ("not available in this version") are passed over.
cat > s_search.vuk <<'X'
procedure discrete.xread;
tsave *out.tre;
mult = wagner replications 3 hold 20;
mult = spr replications 2 hold 10;
mult = tbr replications 3 hold 30;
bbreak = tbr;
save;
tsave /;
nelsen;
majority;
freqdifs;
X
cat > s_compact.vuk <<'X'
procedure dna.xread;
hold 50;
mult = wagner replications 2;
bbreak = spr;
bbreak = tbr;
tsave out_compact.tre;
save;
tsave /;
keep 0;
shortread out_compact.tre;
nelsen;
X
cat > s_strategies.vuk <<'X'
procedure discrete.xread;
hold 50;
mult = replications 2 hold 5 tbr ratchet nodrift;
mult = replications 2 hold 5 noratchet drift;
ratchet = iterations 3;
drift = iterations 3;
tfuse;
sectsch;
xmult;
resample;
tsave =*out.tre;
nelsen;
X
cat > s_mixed.vuk <<'X'
procedure mixed.xread;
mult = replications 2 hold 10;
bbreak;
tsave *out.tre;
save;
tsave /;
nelsen;
X
cat > s_costs.vuk <<'X'
procedure discrete.xread;
costs 0 = 0>1 2 1>0 1 0/2 3 1/3 1;
smatrix = 0 (sm) 0/1 1 0/2 2 0/3 3 1/2 1 1/3 2 2/3 1;
smatrix + sm 1;
mult = replications 2 hold 10;
bbreak = tbr;
tsave *out.tre;
save;
tsave /;
X
cat > s_nexus.vuk <<'X'
procedure data.nex;
bbreak;
mult = replications 2 hold 10;
tsave *out.tre;
save;
tsave /;
nelsen;
X
cat > s_fasta.vuk <<'X'
nstates dna;
procedure &data.fas;
mult = replications 2 hold 10;
bbreak = spr;
nelsen;
X
cat > s_newick.vuk <<'X'
procedure dna.xread;
procedure [trees.nwk;
bbreak = tbr;
tsave *out.tre;
save;
tsave /;
nelsen;
X

# The arena sizes, in megabytes: from 200 bytes upward by STEP per cent each
# time. The short form of a script ends at the first size where it runs
# without running out of ram (a larger arena takes the same path); "full"
# goes on to 20 megabytes.
sizes=$(awk -v step="$step" 'BEGIN { for (s = 0.0002; s < 20; s *= 1 + step / 100) printf "%.6f ", s }')
# The messages of a command that ran short of arena memory.
short_of_memory='out of ram|not enough (memory|ram)|allocation failure'
# What a run's output shows, read in one pass (a process start costs much
# on a busy machine): whether a sanitizer reported, whether it ran short of
# memory, the number of errors (carets), of errors for commands not built,
# and, on the next line, its last line that is not blank.
scan_output='
  /runtime error|AddressSanitizer|LeakSanitizer|Segmentation/ { san = 1 }
  tolower($0) ~ short { short_of = 1 }
  /^ *\^ *$/ { errors++ }
  /is not available in this version/ { unbuilt++ }
  !/^ *$/ { last = $0 }
  END { printf "%d %d %d %d\n%s\n", san, short_of, errors, unbuilt, last }'
runs=0
fail=0
for script in s_*.vuk; do
  read_data=$(grep -m1 '^procedure' "$script")
  script_text=$(<"$script")
  clean=""
  for size in $sizes; do
    for f in out.tre out_compact.tre out.tre.tmp out_compact.tre.tmp; do [ ! -e "$f" ] || rm -f "$f"; done
    printf 'mxram ];\nmxram %s;\n%s\nquote LOOP GOES ON;\n' "$size" "$script_text" > run.vuk
    status=0
    timeout 60 "$vuk" ";" < run.vuk > run.out 2>&1 || status=$?
    runs=$((runs + 1))
    awk -v short="$short_of_memory" "$scan_output" run.out > run.scan
    { read -r sanitizer short_of errors unbuilt; IFS= read -r last_line; } < run.scan
    problem=""
    if [ $status -eq 124 ]; then problem="hung (no end in 60 s)"
    elif [ $status -ne 0 ]; then problem="exit status $status"
    elif [ "$sanitizer" = 1 ]; then problem="sanitizer report"
    elif [ "$last_line" != "LOOP GOES ON" ]; then problem="the loop did not reach the last command"
    fi
    if [ -z "$problem" ]; then
      for f in out.tre out_compact.tre; do
        [ -e "$f" ] || continue
        if [ "$f" = out.tre ]; then reread="procedure $f;"; else reread="shortread $f;"; fi
        back=$("$vuk" "$read_data $reread quit;" </dev/null 2>&1) || true
        if grep -qiE "incomplete|error|unexpected|unknown|$short_of_memory" <<<"$back"; then
          problem="tree file $f does not read back"
        fi
      done
    fi
    if [ -z "$problem" ] && [ "$short_of" = 0 ]; then
      # Enough memory: the script must run without any error but for
      # commands not built yet.
      [ "$errors" -eq "$unbuilt" ] || problem="errors with enough memory"
      clean=$size
    fi
    if [ -n "$problem" ]; then
      fail=$((fail + 1))
      echo "FAIL: $script with mxram $size: $problem"
      tail -n 15 run.out
    fi
    [ -n "$clean" ] && [ "$mode" != full ] && break
  done
  if [ -z "$clean" ]; then
    fail=$((fail + 1))
    echo "FAIL: $script never ran without running out of ram"
  else
    echo "$script: runs without running out of ram from mxram $clean"
  fi
done
echo "$runs runs, $fail failed"
[ $fail -eq 0 ]
