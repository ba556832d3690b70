#!/usr/bin/env bash
# seeds.sh HARNESS OUTDIR: writes the seed corpus of one fuzz harness, taken
# from the end-to-end cases (tests/cases), one file per seed.
set -euo pipefail
harness=$1
out=$2
cases="$(cd "$(dirname "$0")/../cases" && pwd)"
mkdir -p "$out"
n=0
copy() { for f in "$@"; do [ -f "$f" ] && cp "$f" "$out/$(basename "$(dirname "$(dirname "$f")")")_$(basename "$f")"; done; return 0; }
# The text after each command WORD (up to its ';') in the case scripts.
after_word() {
  local word=$1
  for f in "$cases"/*/*.vuk "$cases"/*/data/*.vuk; do
    [ -f "$f" ] || continue
    { grep -v '^#>' "$f" || true; } | awk -v word="$word" -v out="$out" -v tag="$(basename "$f" .vuk)" '
      BEGIN { RS = ";" }
      { sub(/^[ \t\r\n]+/, "")
        if (index($0, word) == 1 && substr($0, length(word) + 1, 1) ~ /[ \t\r\n\x27&]/) {
          n++
          printf "%s ;\n", substr($0, length(word) + 1) > (out "/" tag "_" n)
          close(out "/" tag "_" n)
        } }'
  done
}
case $harness in
  xread) after_word xread ;;
  tread) after_word tread ;;
  nexus) copy "$cases"/*/data/*.nex ;;
  fasta) copy "$cases"/*/data/*.fas ;;
  newick) copy "$cases"/*/data/nw_*.tre ;;
  compact) copy "$cases"/*/data/*_compact.tre ;;
  commands)
    for f in "$cases"/*/*.vuk; do
      grep -v '^#>' "$f" > "$out/$(basename "$(dirname "$f")")_$(basename "$f")" || true
    done ;;
  script)
    # the script cases and every case that switches the scripting language on
    for f in "$cases"/script/*.vuk $(grep -l -i -E 'mac(r|ro)? *=' "$cases"/*/*.vuk); do
      grep -v '^#>' "$f" > "$out/$(basename "$(dirname "$f")")_$(basename "$f")" || true
    done ;;
  messages)
    # changes to the messages: none, one value, a cut, a dropped item, a changed type
    printf '' > "$out/none"
    printf '\000\000\021\377' > "$out/value"
    printf '\005\000\100\000' > "$out/cut"
    printf '\003\000\007\000\004\000\030\002' > "$out/drop_type" ;;
  *) echo "unknown harness $harness" >&2; exit 2 ;;
esac
# libFuzzer needs at least one input
[ -n "$(ls -A "$out")" ] || echo ";" > "$out/empty"
