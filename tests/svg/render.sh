#!/usr/bin/env bash
# Renders the SVG diagrams of tree tags with rsvg-convert (a strict XML and SVG
# parser): each must render without error, the black drawing of a three-taxon
# bush must put the root, the terminals and the canvas where the layout says,
# names with XML metacharacters must come out escaped, a long name must not
# make the canvas taller, and the diagram of a 500-taxon tree with a label on
# every node must render in a few seconds (label backgrounds are rectangles:
# a filter per label takes a minute or more). Exits 77 (skipped) when
# rsvg-convert is missing.
set -u
vuk=$1
command -v rsvg-convert >/dev/null 2>&1 || { echo "rsvg-convert not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }

cat > colors.vuk <<'END'
ttags *0;
ttags +1 (255,255,255);
ttags +2 (-0,0,255,3:1.5)/a<b\{0,255,0}c&d;
ttags +3 9;
ttags +5 12/"quoted";
ttags & colors.svg colors caption <caption> & more;
proc/;
END
cat > cmds.vuk <<'END'
xread 1 4 A 0 B 0 C 1 D 1 ;
tread (0 1 2);
ttags *0;
ttags & three.svg;
xread 1 5 A 0 'a<b&c' 0 C 1 D 1 E 0 ;
tread ((0 1)(2 (3 4)));
proc colors.vuk;
tshrink =0 DE 3 4;
ttags [;
ttags +4 one\two\three;
ttags & shrunk.svg italics caption x<y;
ttags & open.svg xysave v;
ttags &+ text 5 5 t&38t;
quit;
END
"$vuk" ';' < cmds.vuk > log.txt 2>&1 || { cat log.txt; fail "vuk ended with an error status"; }
for f in three colors shrunk open; do
  [ -s $f.svg ] || fail "$f.svg not written"
  rsvg-convert "$f.svg" -o "$f.png" 2> err.txt || { cat err.txt; fail "$f.svg does not render"; }
  [ -s $f.png ] || fail "$f.svg rendered empty"
done

# three terminals on the root: names 6 pixels right of the tips at x 27, y 25, 45, 65
grep -q '<svg width="59" height="97"' three.svg || fail "canvas of three.svg"
grep -q '<line x1="7" y1="45" x2="5" y2="45" />' three.svg || fail "root stub of three.svg"
grep -q '<line x1="8" y1="25" x2="8" y2="65" />' three.svg || fail "root vertical of three.svg"
row=0
for name in C B A; do
  y=$((25 + 20 * row))
  grep -q "<line x1=\"27\" y1=\"$y\" x2=\"7\" y2=\"$y\" />" three.svg || fail "branch of $name"
  grep -q "<text x=\"33\" y=\"$((y + 2))\" stroke-width=\"1\">$name</text>" three.svg || fail "name $name"
  row=$((row + 1))
done

# escaping of names, labels, group names and captions
grep -q 'a&lt;b&amp;c' colors.svg || fail "taxon name not escaped"
grep -q '>a&lt;b</text>' colors.svg || fail "label not escaped"
grep -q '>c&amp;d</text>' colors.svg || fail "coloured label line not escaped"
grep -q '>&quot;quoted&quot;</text>' colors.svg || fail "quotes not escaped"
grep -q '>&lt;caption&gt; &amp; more</text>' colors.svg || fail "caption not escaped"
grep -q '>\[DE\]</text>' shrunk.svg || fail "shrunken group not drawn"
grep -q '>x&lt;y</text>' shrunk.svg || fail "caption of shrunk.svg not escaped"
grep -q '>t&amp;t</text>' open.svg || fail "added text not escaped"
tail -2 open.svg | tr -d '\n' | grep -q '^</g></svg>$' || fail "open file not closed on quit"

# six taxa, one with a long name: the canvas is as high as the tips need
# (lowest tip at y 125, one line of text and the margin), not the name's length
cat > long.vuk <<'END'
xread 1 6 A 0 B 0 C 1 D 1 E 0 Longname_of_twenty_nine_chars 1 ;
tread ((A B)(C (D (E Longname_of_twenty_nine_chars))));
ttags *0;
ttags & long.svg caption six taxa;
quit;
END
"$vuk" ';' < long.vuk > log.txt 2>&1 || { cat log.txt; fail "vuk ended with an error status (long name)"; }
grep -q '<svg width="[0-9]*" height="172"' long.svg || fail "canvas of long.svg: $(grep -o '<svg [^>]*' long.svg)"
grep -q '<text x="10" y="157" stroke-width="1">six taxa</text>' long.svg || fail "caption of long.svg"

# 500 taxa on a random tree, a label on every internal node
{
  echo "xread 1 500"
  for i in $(seq 0 499); do echo "taxon_number_$i $((i % 2))"; done
  echo ";"
  echo "rseed 1; randtrees 1; ttags *0; macro=;"
  echo "loop 501 997 ttags +#1 #1 ; stop"
  echo "macro-; ttags & big.svg; quit;"
} > big.vuk
"$vuk" ';' < big.vuk > log.txt 2>&1 || { cat log.txt; fail "vuk ended with an error status (500 taxa)"; }
[ "$(grep -c '<text' big.svg)" -ge 997 ] || fail "big.svg lacks names or labels"
# Label backgrounds are plain rectangles: a filter per label made a diagram of
# this size take minutes to render. Checked by what the file holds, not by the
# time the renderer takes, which depends on the machine and its load.
[ "$(grep -c '<filter' big.svg)" -eq 0 ] || fail "big.svg draws label backgrounds through filters"
[ "$(grep -c '<rect' big.svg)" -ge 497 ] || fail "big.svg lacks the rectangles behind its labels"
rsvg-convert big.svg -o big.png 2> err.txt || { cat err.txt; fail "big.svg does not render"; }
[ -s big.png ] || fail "big.svg rendered empty"
echo "all SVG files render"
