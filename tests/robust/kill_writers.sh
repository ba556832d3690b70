#!/usr/bin/env bash
# kill_writers.sh VUK WORKDIR [KILLS]: the SVG files of the plots ("var!",
# "barplot"), the landmark boxes ("lmbox") and the tag-tree diagrams
# ("ttags &", kept open with "xysave") are written as files written at once
# are: under a temporary name, renamed over the name when whole.
# - Links: with a link planted at each name, the file it points to is left
#   alone and the name becomes a file of its own; no temporary file stays.
# - Kills: for each writer, runs that keep its file open over many commands
#   (or rewrite it many times) are killed at random moments (SIGKILL); after
#   each kill the file is either the one the last whole run left or a
#   complete new one. Written in place, it was found cut or empty.
# - The log, which is written in place as the run goes (appended to with
#   "+"): runs quoting numbered lines are killed at random moments; after
#   each kill the log holds the lines of every run, each run's in order from
#   its first, none lost between two and the last one whole.
set -euo pipefail
vuk=$(realpath "$1")
work=$2
fixtures=$(realpath "$(dirname "$0")/data")
kills=${3:-5}
rm -rf "$work"
mkdir -p "$work/old"
cd "$work"
files=(plot.svg bars.svg tags.svg box.svg)

cp "$fixtures/land.xread" .

# make_commands ROUNDS BOXES: one command file per writer (cmds-plot.vuk and
# so on), each keeping its file open over ROUNDS commands, or rewriting the
# boxes BOXES times; cmds.vuk runs them all.
make_commands() {
  local head="macro=; var: x[40] y[40]; loop 0 39 set x[#1] #1 ; set y[#1] #1 * #1 ; stop"
  cat > cmds-plot.vuk <<END
$head
var \ 300 200 / 40 x 2 x 1;
var! plot.svg Written in one piece or not at all;
loop 1 $1 var+ 30 10 x y ; stop
var!;
proc/;
END
  cat > cmds-bars.vuk <<END
$head
barplot open bars.svg numcols 40;
loop 1 $1 barplot plot x ; barplot reset plot ; stop
barplot close;
proc/;
END
  cat > cmds-tags.vuk <<END
macro=; proc land.xread; var: m[11 2];
ttags *0;
ttags & tags.svg xysave m;
loop 1 $1 ttags &+ line 0 0 30 30 ; stop
ttags &;
proc/;
END
  cat > cmds-box.vuk <<END
macro=; proc land.xread;
loop 1 $2 lmbox box.svg 0 1 lines +cgfplnsdo tilt 0-90/6 ; stop
proc/;
END
  printf 'proc cmds-%s.vuk;\n' plot bars tags box > cmds.vuk
}

# A complete SVG file: it starts with the XML declaration and ends with the
# end of the svg element (every writer ends its files so).
complete() {
  head -1 "$1" | grep -qx '<?xml version="1.0"?>' && [ "$(tail -1 "$1")" = "</svg>" ]
}

leftovers() { ls | grep -E '\.svg\.[A-Za-z0-9]{6}$' || true; }

# --- links planted at the names -------------------------------------------------------------
make_commands 1 1
for f in "${files[@]}"; do
  echo "precious $f" > "victim-$f"
  ln -s "victim-$f" "$f"
done
"$vuk" "proc cmds.vuk;" </dev/null >log.txt 2>&1 || { cat log.txt; echo "the run with links failed"; exit 1; }
for f in "${files[@]}"; do
  [ "$(cat "victim-$f")" = "precious $f" ] || { echo "$f was written through the link planted at its name"; exit 1; }
  [ -L "$f" ] && { echo "$f is still a link"; exit 1; }
  complete "$f" || { echo "$f is not complete"; exit 1; }
done
[ -z "$(leftovers)" ] || { echo "temporary files left: $(leftovers)"; exit 1; }
echo "links at the four names: none followed"

# --- kills --------------------------------------------------------------------------------------
make_commands 1500 60
for f in "${files[@]}"; do
  w=${f%.svg}
  start=$(date +%s%N)
  "$vuk" "proc cmds-$w.vuk; quit;" </dev/null >/dev/null 2>&1
  span_ms=$(( ($(date +%s%N) - start) / 1000000 ))
  complete "$f" || { echo "$f is not complete after a whole run"; exit 1; }
  cp "$f" "old/$f"
  echo "a whole run writing $f takes $span_ms ms"
  for ((k = 1; k <= kills; k++)); do
    delay_ms=$(( (RANDOM * 32768 + RANDOM) % (span_ms + 1) ))
    "$vuk" "proc cmds-$w.vuk; quit;" </dev/null >/dev/null 2>&1 &
    pid=$!
    sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    if ! cmp -s "$f" "old/$f"; then
      complete "$f" || { echo "kill $k after $delay_ms ms: $f is neither the old file nor a complete new one:"; tail -c 200 "$f"; exit 1; }
      cp "$f" "old/$f"
    fi
    # the temporary file of a killed run may stay behind; it never takes the name
    rm -f $(leftovers)
  done
  echo "$kills kills while writing $f: the file was whole after each"
done

# --- the log, written in place ------------------------------------------------------------------
rm -f run.log
for ((k = 1; k <= kills; k++)); do
  "$vuk" "log +run.log; macro=; loop 1 10000000 quote line #1 ; stop" </dev/null >/dev/null 2>&1 &
  pid=$!
  delay_ms=$(( 100 + (RANDOM * 32768 + RANDOM) % 1000 ))
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -s run.log ] || continue
  # every run's lines count up from 1 without a gap (a run killed before its
  # first line has none); the file ends with a line end
  if ! awk '/^line / { if ($2 != 1 && $2 != last + 1) { print "line " $2 " after line " last; bad = 1 }; last = $2; if ($2 == 1) runs++ }
            END { if (runs > '"$k"') { print runs " runs of lines in " '"$k"' " runs"; bad = 1 }; exit bad }' run.log ||
     [ "$(tail -c 1 run.log | od -An -tx1 | tr -d ' ')" != 0a ]; then
    echo "kill $k after $delay_ms ms: the log lost lines or ends cut:"; tail -c 200 run.log; exit 1
  fi
done
echo "$kills kills while writing the log: every line it was given is there, whole"
