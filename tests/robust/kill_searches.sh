#!/usr/bin/env bash
# kill_searches.sh VUK DATA WORKDIR [KILLS [REPLICATIONS [SAVING_KILLS]]]:
# runs searches on the matrix DATA with a tree file open and autosave on, and
# kills each run at a random moment (SIGKILL, and every fourth time SIGTERM,
# which stops the search at its next safe point and lets the run end by
# itself, writing its trees to the autosave file). After each kill every file
# the runs write must be either the one left before that run or a complete new
# one that reads back whole.
# Then runs that save trees as they go (a loop of searches, each saving its
# trees to a tree file opened with "+", text and compact in turn) are ended at
# random moments by SIGKILL, SIGTERM and SIGHUP: every tree a run reported
# saved is in the file at its name, which reads back (without its closing text
# only after SIGKILL), and SIGTERM and SIGHUP end the run with status 0 and
# the file closed whole. Two runs appending to one file at once keep all
# their trees in one list. Last, the same runs on a full disk (a small tmpfs
# where one can be mounted, and a file size limit): the failed save is named
# with the count of trees in the file, and that is what reads back; a merge
# onto the full disk names the failed write.
# The tests run a short form on examples/example.xread;
# tools/robust_long.sh kills searches on a matrix of its own (zilla by default).
# Exit status 77 (skipped) when DATA is missing.
set -euo pipefail
vuk=$(realpath "$1")
data=$2
work=$3
kills=${4:-20}
reps=${5:-2}
saving_kills=${6:-12}
[ -f "$data" ] || { echo "no $data: skipped"; exit 77; }
rm -rf "$work"
mkdir -p "$work/old"
cd "$work"
cp "$data" data.xread
commands="procedure data.xread; tsave !1 auto; tsave *trees.tre; mult = replications $reps hold 5; save; tsave /;
tsave *trees.tre +; mult = replications 1 hold 5; save; tsave /; tsave =*once.tre; quit;"
files=(trees.tre once.tre auto-1 auto-2)

# A file that reads back whole: its trees (none, when a stop signal came
# before the search saved any) are read without an error or an
# incomplete-file warning.
reads_whole() {
  local out
  # an autosave made before the search had a tree holds only the ';'
  [ "$(tr -d ' \n' <"$1")" = ";" ] && return 0
  out=$("$vuk" "procedure data.xread; procedure $1; quit;" </dev/null 2>&1) || return 1
  ! grep -qiE "incomplete|error|unexpected|unknown|can't" <<<"$out"
}

check_files() {
  local f
  for f in "${files[@]}"; do
    [ -e "$f" ] || { [ ! -e "old/$f" ] && continue; echo "$f vanished"; return 1; }
    if [ -e "old/$f" ] && cmp -s "$f" "old/$f"; then continue; fi
    if ! reads_whole "$f"; then
      echo "$f is neither the old file nor a complete new one:"
      tail -c 300 "$f"
      return 1
    fi
    cp "$f" "old/$f"
  done
}

# One whole run gives the files their first complete versions and the time
# over which the kills are spread.
start=$(date +%s%N)
"$vuk" "$commands" </dev/null >/dev/null 2>&1
span_ms=$(( ($(date +%s%N) - start) / 1000000 ))
check_files
echo "a whole run takes $span_ms ms"

for ((k = 1; k <= kills; k++)); do
  delay_ms=$(( (RANDOM * 32768 + RANDOM) % (span_ms + 1) ))
  signal=KILL
  if (( k % 4 == 0 )); then
    # SIGTERM is sent within the middle half of a run: at its very start vuk
    # has not yet set up its handler, and the default action ends it at once
    signal=TERM
    delay_ms=$(( span_ms / 4 + delay_ms / 2 ))
  fi
  "$vuk" "$commands" </dev/null >/dev/null 2>&1 &
  pid=$!
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill -s "$signal" "$pid" 2>/dev/null || true
  if [ "$signal" = TERM ]; then
    # the run stops its search at the next safe point and ends by itself
    for ((w = 0; w < 600 && $(kill -0 "$pid" 2>/dev/null && echo 1 || echo 0); w++)); do sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then echo "kill $k: still running 60 s after SIGTERM"; kill -9 "$pid"; exit 1; fi
    status=0
    wait "$pid" || status=$?
    if [ $status -ne 0 ]; then echo "kill $k: exit status $status after SIGTERM"; exit 1; fi
  fi
  wait "$pid" 2>/dev/null || true
  if ! check_files; then echo "kill $k ($signal after $delay_ms ms) left a bad file"; exit 1; fi
  echo "kill $k: $signal after $delay_ms ms: files good"
done

# --- runs that save trees as they go ------------------------------------------------------------

# saving_run FILE: the commands of a run that adds the trees of a search to
# FILE, over and over (compact unless FILE ends in .tre).
saving_run() {
  local open="tsave $1 +"
  [[ $1 == *.tre ]] && open="tsave *$1 +"
  echo "procedure data.xread; macro=; $open; loop 1 100000 mult = replications 1 hold 2; save; keep 0; stop tsave /; quit;"
}

# reported OUTPUT FILE: the trees a run's output says were saved to FILE.
reported() { awk -v f="$2" '$2 == "trees" && $3 == "saved" && $5 == f { n += $1 } END { print n + 0 }' "$1"; }

# in_file FILE: reads FILE back in a fresh session; sets trees (the count
# read), cut (the reader found a tree or record cut short) and lacks (no
# closing text); false on any other complaint.
in_file() {
  local out reader="shortread $1;"
  [[ $1 == *.tre ]] && reader="procedure $1;"
  out=$("$vuk" "procedure data.xread; keep 0; $reader quit;" </dev/null 2>&1) || true
  trees=$(awk '$2 == "trees" && $3 == "read" { n = $1 } END { print n + 0 }' <<<"$out")
  cut=0
  lacks=0
  grep -q "cut short\|Unexpected end of file" <<<"$out" && cut=1
  grep -q "lacks its closing text" <<<"$out" && lacks=1
  if grep -v "lacks its closing text\|cut short\|Unexpected end of file" <<<"$out" | grep -qiE "error|warning|unknown|can't"; then
    echo "$out" | tail -5
    return 1
  fi
}

# A hangup is sent only where this shell may pass it on (not ignored from
# the start, as under nohup); otherwise SIGTERM takes its turns.
hangup=HUP
if (( 0x$(awk '/^SigIgn/ { print $2 }' /proc/self/status) & 1 )); then
  echo "SIGHUP is ignored here: its turns send SIGTERM"
  hangup=TERM
fi

declare -A saved=([grow.tre]=0 [grow.ctre]=0) unreported=([grow.tre]=0 [grow.ctre]=0)
rm -f grow.tre grow.ctre
for ((k = 1; k <= saving_kills; k++)); do
  file=grow.tre
  (( k % 2 )) || file=grow.ctre
  signals=(KILL TERM "$hangup")
  signal=${signals[$((k % 3))]}
  delay_ms=$(( (RANDOM * 32768 + RANDOM) % 1500 ))
  # (the run's output file is made anew by the run's own process: the last
  # run's must not be read in the meantime)
  rm -f run.out
  "$vuk" "$(saving_run "$file")" </dev/null >run.out 2>&1 &
  pid=$!
  # the delay counts from the opening of the tree file: the run has set up
  # its handlers by then, however loaded the machine
  for ((w = 0; w < 600; w++)); do grep -q "^Tree file:" run.out 2>/dev/null && break; sleep 0.05; done
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill -s "$signal" "$pid" 2>/dev/null || true
  status=0
  if [ "$signal" != KILL ]; then
    for ((w = 0; w < 600 && $(kill -0 "$pid" 2>/dev/null && echo 1 || echo 0); w++)); do sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then echo "saving run $k: still running 60 s after SIG$signal"; kill -9 "$pid"; exit 1; fi
  fi
  wait "$pid" 2>/dev/null || status=$?
  if [ "$signal" != KILL ] && [ $status -ne 0 ]; then echo "saving run $k: exit status $status after SIG$signal"; tail -5 run.out; exit 1; fi
  saved[$file]=$(( saved[$file] + $(reported run.out "$file") ))
  # a save that the signal cut wrote some trees without reporting them
  unreported[$file]=$(( unreported[$file] + 2 ))
  if ! in_file "$file"; then echo "saving run $k (SIG$signal after $delay_ms ms): $file does not read back"; exit 1; fi
  if (( trees < saved[$file] || trees > saved[$file] + unreported[$file] )); then
    echo "saving run $k (SIG$signal after $delay_ms ms): $file holds $trees trees; ${saved[$file]} were reported saved"
    exit 1
  fi
  if [ "$signal" != KILL ] && (( cut || lacks )); then
    echo "saving run $k: $file was not closed whole after SIG$signal"; exit 1
  fi
  echo "saving run $k: SIG$signal after $delay_ms ms: $file holds $trees trees, ${saved[$file]} reported saved"
  if (( cut )); then
    # a tree cut by the kill inside its one write: a new file for the next runs
    echo "  (its last tree was cut by the kill: the file starts anew)"
    rm -f "$file"
    saved[$file]=0
    unreported[$file]=0
  fi
done

# --- two runs appending to one file at once --------------------------------------------------------

for file in both.tre both.ctre; do
  rm -f "$file"
  commands=$(saving_run "$file")
  commands=${commands/loop 1 100000/loop 1 10}
  "$vuk" "$commands" </dev/null >first.out 2>&1 &
  first=$!
  "$vuk" "$commands" </dev/null >second.out 2>&1 || { echo "two runs appending to $file: the second failed"; exit 1; }
  wait "$first" || { echo "two runs appending to $file: the first failed"; exit 1; }
  said=$(( $(reported first.out "$file") + $(reported second.out "$file") ))
  if ! in_file "$file" || (( trees != said || cut || lacks )); then
    echo "two runs appending to $file: $trees trees read back whole ($cut $lacks), $said reported saved"; exit 1
  fi
  echo "two runs appending to $file at once: all $trees trees they saved read back"
done

# --- a full disk ----------------------------------------------------------------------------------

# full_disk_run METHOD FILE COMMANDS: runs COMMANDS in the folder full, whose
# disk is full after 8 KB; the output goes to full.out and FILE (written in
# full) is copied to disk_FILE. METHOD "tmpfs" mounts a tmpfs of 8 KB there
# (in namespaces of its own, which need no privileges where user namespaces
# are allowed); "limit" sets a file size limit of 8 KB, with SIGXFSZ
# ignored so that the write fails with EFBIG.
full_disk_run() {
  rm -rf full "disk_$2" && mkdir full
  case $1 in
    tmpfs)
      unshare -rm sh -c 'mount -t tmpfs -o size=8k tmpfs full && cd full && "$0" "$1" </dev/null; cp "$2" "../disk_$2"' \
        "$vuk" "$3" "$2" >full.out 2>&1 || true ;;
    limit)
      # the output goes through a pipe, which the limit does not reach
      (cd full && trap '' XFSZ && ulimit -f 8 && "$vuk" "$3" </dev/null 2>&1) | cat >full.out || true
      cp "full/$2" "disk_$2" ;;
  esac
}

methods=(limit)
if unshare -rm sh -c 'mkdir -p probe && mount -t tmpfs -o size=8k tmpfs probe' 2>/dev/null; then
  methods+=(tmpfs)
else
  echo "no tmpfs can be mounted here: a full disk is a file size limit only"
fi
rmdir probe 2>/dev/null || true
for method in "${methods[@]}"; do
  for file in full.tre full.ctre; do
    open="tsave $file"
    [[ $file == *.tre ]] && open="tsave *$file"
    full_disk_run "$method" "$file" \
      "procedure ../data.xread; macro=; $open; loop 1 100000 mult = replications 1 hold 2; save; keep 0; stop tsave /; quit;"
    # the failed save is named with the trees the file holds
    failed=$(grep -o "Could not write to tree file $file ([^)]*); the file holds the [0-9]* trees saved to it" full.out | head -1) || true
    if [ -z "$failed" ]; then echo "$method, $file: no failed save named"; tail -5 full.out; exit 1; fi
    held=$(sed 's/.*holds the \([0-9]*\) trees.*/\1/' <<<"$failed")
    if ! in_file "disk_$file"; then echo "$method, $file: the file does not read back"; exit 1; fi
    said=$(reported full.out "$file")
    if (( trees != held || cut || trees < said || trees > said + 2 )); then
      echo "$method, $file: $trees trees read back; the failure said $held, $said were reported saved"; exit 1
    fi
    echo "full disk ($method), $file: \"$failed\"; $trees trees read back"
  done
  # a merge onto the full disk names the failed write, not the data
  full_disk_run "$method" merged.xread "procedure ../data.xread; dmerge merged.xread ../data.xread ../data.xread; quit;" 2>/dev/null || true
  if ! grep -Eq "Sorry, error writing file merged.xread \((No space left on device|File too large)\)" full.out ||
    grep -q "Error reading" full.out; then
    echo "$method: a merge onto the full disk is not named as a failed write:"; tail -5 full.out; exit 1
  fi
  echo "full disk ($method): a merge names its failed write"
done
