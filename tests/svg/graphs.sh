#!/usr/bin/env bash
# The plot files of the scripting language ("var!" with "var+" and "var|", and
# "barplot") checked by two strict XML readers: each must be well-formed
# (xmllint) and render (rsvg-convert) to a PNG of the size its svg element
# gives that is not blank (it differs from an empty picture of that size).
# Also: a grid of 4 x 4 views from one "var|" command, and the limits of the
# texts (inserts, titles, legends, file names) at and beyond their sizes.
# Pictures fit their canvas and their cells, rendered and measured by their
# drawn pixels (png_ink.py beside this script): 3-D views with their legends,
# the axis legends of small 2-D cells (apart from each other and from the
# title), axes over a grey background, the y labels of bar plots, long titles
# (of bar plots, of plot files and cells) within their graphs and cells, and
# the numbers of bar-plot legends apart from each other and within the graph.
# Exits 77 (skipped) when rsvg-convert, xmllint or python3 is missing.
set -u
vuk=$1
here=$(cd "$(dirname "$0")" && pwd)
for tool in rsvg-convert xmllint python3; do
  command -v $tool >/dev/null 2>&1 || { echo "$tool not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }

# width and height of a PNG (its IHDR chunk)
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%d %d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }

check_svg() {
  local f=$1
  [ -s "$f" ] || fail "$f not written"
  xmllint --noout "$f" 2> err.txt || { cat err.txt; fail "$f is not well-formed"; }
  rsvg-convert -b white "$f" -o "$f.png" 2> err.txt || { cat err.txt; fail "$f does not render"; }
  local w h
  w=$(grep -o '<svg width="[0-9.]*"' "$f" | grep -o '[0-9][0-9.]*')
  h=$(grep -o '<svg width="[0-9.]*" height="[0-9.]*"' "$f" | sed 's/.*height="//; s/"//')
  local want
  want=$(printf '%.0f %.0f' "$w" "$h")
  [ "$(png_size "$f.png")" = "$want" ] || fail "$f renders as $(png_size "$f.png"), not $want"
  printf '<?xml version="1.0"?>\n<svg width="%s" height="%s" xmlns="http://www.w3.org/2000/svg"></svg>\n' "$w" "$h" > empty.svg
  rsvg-convert -b white empty.svg -o empty.png
  cmp -s empty.png "$f.png" && fail "$f renders blank"
  return 0
}

cat > cmds.vuk <<'END'
macro=;
var: x[6] y[6] z[6] c[6] s[6] h[3 4];
setarray 6 x 1 2 3 4 5 6; setarray 6 y 2 4 1 3 5 0; setarray 6 z 5 1 4 2 3 0;
setarray 6 c 16711680 65280 255 33554432 50331648 67108864; setarray 6 s 3 5 7 9 11 4;
var \ 300 200 / 40 x 3 x 2;
var! plots.svg Plots of <x> & <y>;
var!> 12 4 -2;
var++ /0 0 6 5 (0 128 0 2) \1 4 (255 0 0 1 30) a<b & c; 30 [0 6/1 2] 10 [0 5/1] x y 4 [255 0 0];
var!=1; var+* (200 220 240) 30 10 x y <s> (<c>);
var!=2; var+ 30 10 x y 3 /0 0 255/;
var!=0; var!+1; var!*0; var!:0; var+ 30 10 x y;
var!*2; var!:20; var!+1; var!!Third cell & <more>;
var+- /0 0 1 1 \0.5 0.5 (0 0 255) lines & text; 10 [0 1] 10 [0 1];
var!;
var \ 250 250 / 40 x 4 x 4;
var! views.svg;
var|(0-90,0-90)+ /0 0 0 6 6 6 (255 0 0 2) 0 [0 6/1 2] 0 [0 6/1] 0 [0 6/2] x y z 6 [0 0 255] :2 8 (<c>);
var!;
var \ 250 250 / 40 x 2 x 1;
var! lines3d.svg;
var|(20,10)*(200 230 200) 0 0 0 x y z 4 /0 0 0/;
var!+1; var|- /0 0 0 1 1 1 \1 1 1 (0 0 255 1 15) corner & text; [0 2] [0 2] [0 3];
var!;
setarray 4 h[0] 16711680 65280 255 0; setarray 4 h[1] 8421504 16777215 16776960 65535;
setarray 4 h[2] 12345678 255 65280 16711680;
barplot open bars.svg numcols 6 tiled 2x1;
barplot usmax 12;
barplot plot x color 0 128 0 upcolor 230 200 200;
barplot title Bars of <x> & y;
barplot legend all +1;
barplot divide 4;
barplot legend at 100 480 angle -30 x & y;
barplot graph 1 0;
barplot plot s notch 6;
barplot legend range 0 12 /3;
barplot close;
barplot open heat.svg size 300 200;
barplot heatmap h;
barplot close;
quit;
END
"$vuk" "proc cmds.vuk;" < /dev/null > log.txt 2>&1 || { cat log.txt; fail "vuk ended with an error status"; }
grep -q -i "error\|expected\|must\|can't\|cannot" log.txt && { cat log.txt; fail "a command of the plots failed"; }
for f in plots views lines3d bars heat; do check_svg $f.svg; done

# one "var|" with tilts and rotations from 0 to 90 on a 4 x 4 grid: 16 views
# (each writes its floor), tilts 0, 31, 62, 90 by row, rotations likewise by
# column, all from the same cell
[ "$(grep -c '<polygon points=.* fill="rgb(200,200,200)"' views.svg)" -eq 16 ] || fail "views.svg does not hold 16 views"
[ "$(grep -c '^<g stroke-width="1"' views.svg)" -eq 16 ] || fail "views.svg does not hold 16 legend groups"

# texts at and beyond their limits
long() { head -c "$1" /dev/zero | tr '\0' "$2"; }
{
  echo "macro=; var: x[3]; setarray 3 x 1 2 3;"
  echo "var! t5000.svg; var+ \\1 1 $(long 5000 a); 10 5 x x; var!;"
  echo "var! t5001.svg; var+ \\1 1 $(long 5001 a); 10 5 x x; var!;"
  echo "var! title1000.svg $(long 1000 b); var!;"
  echo "var! title1001.svg $(long 1001 b);"
  echo "barplot open $(long 155 c).svg; barplot legend $(long 999 d); barplot legend $(long 1000 d); barplot close;"
  echo "barplot open $(long 156 c).svg;"
  echo "quit;"
} > limits.vuk
"$vuk" ';' < limits.vuk > log.txt 2>&1 || { cat log.txt; fail "vuk ended with an error status (limits)"; }
grep -q "Text insert too long (max. 5000 characters)" log.txt || fail "a text insert of 5001 characters was taken"
[ "$(grep -c 'Text insert too long' log.txt)" -eq 1 ] || fail "a text insert of 5000 characters was refused"
grep -q "Title too long (max. 1000 characters)" log.txt || fail "a title of 1001 characters was taken"
[ "$(grep -c 'Title too long' log.txt)" -eq 1 ] || fail "a title of 1000 characters was refused"
grep -q "Legend too long (max=1000 characters)" log.txt || fail "a legend of 1000 characters was taken"
[ "$(grep -c 'Legend too long' log.txt)" -eq 1 ] || fail "a legend of 999 characters was refused"
grep -q "File name too long (max. 159 characters)" log.txt || fail "a barplot file name of 160 characters was taken"
check_svg t5000.svg
check_svg title1000.svg
check_svg "$(long 155 c).svg"
[ -e "$(long 156 c).svg" ] && fail "a barplot file with a name of 160 characters was made"
# landmark boxes: a 2-D character at three chosen nodes (2 x 120 + 20 by
# 150 x 3 + 10), and a 3-D one with two views per node and every line shown
cat > lmbox.vuk <<'END'
xread 'landmarks' 2 4
&[landmark 2d]
A 0,0 1,1
B 1,0 2,1
C 0.5,0.866 ?
D 0,1 2,2
&[landmark 3d]
A 0,0,0 1,1,1
B 1,0,1 2,1,0
C 0.5,0.8,0.2 ?
D 0,1,0 2,2,2
;
tread (A (B (C D)));
lmbox box2d.svg 0 0 = C A B;
lmark connect 1 0-1;
lmbox box3d.svg 0 1 lines +cgfplnsdo tilt 0-90/2 size 80;
lmbox big3d.svg 0 1 size 200;
lmbox flat3d.svg 0 1 size 90 tilt 0 rot 45 lines +n;
lmbox frame2d.svg 0 0 bigframe lines +gn;
quit;
END
"$vuk" "proc lmbox.vuk;" < /dev/null > log.txt 2>&1 || { cat log.txt; fail "vuk ended with an error status (lmbox)"; }
grep -q -i "error\|expected\|must\|can't\|cannot" log.txt && { cat log.txt; fail "an lmbox command failed"; }
check_svg box2d.svg
check_svg box3d.svg
grep -q '<svg width="260" height="460"' box2d.svg || fail "box2d.svg is not 260 x 460"

# --- pictures that fit ---------------------------------------------------------------------------
# the interpreter itself, found once: a version manager's stand-in for
# python3 starts a dozen processes on each call
python=$(python3 -c 'import sys; print(sys.executable)') || fail "python3 does not run"
ink() { "$python" -S "$here/png_ink.py" "$@"; }
M=100
# the drawn pixels of FILE.svg rendered on a canvas widened by M on every
# side, as "x0 y0 x1 y1" in the file's own coordinates; with lines after the
# name, only those lines are drawn (inside the file's outer group; a line that
# opens a group is closed after them); with RUNS set, the boxes of the runs of
# drawn columns follow (png_ink.py -runs RUNS)
drawn() {
  local f=$1
  shift
  local w h
  w=$(grep -o '<svg width="[0-9.]*"' "$f" | grep -o '[0-9][0-9.]*')
  h=$(grep -o '<svg width="[0-9.]*" height="[0-9.]*"' "$f" | sed 's/.*height="//; s/"//')
  {
    printf '<?xml version="1.0"?>\n<svg width="%s" height="%s" viewBox="%s %s %s %s" xmlns="http://www.w3.org/2000/svg">\n' \
      "$(echo "$w + 2 * $M" | bc)" "$(echo "$h + 2 * $M" | bc)" "-$M" "-$M" "$(echo "$w + 2 * $M" | bc)" "$(echo "$h + 2 * $M" | bc)"
    if [ $# -eq 0 ]; then
      sed 1,2d "$f"
    else
      sed -n 3p "$f"
      printf '%s\n' "$@"
      printf '%s\n' "$@" | grep '^<g' | sed 's/.*/<\/g>/'
      printf '</g>\n</svg>\n'
    fi
  } > drawn.svg
  # a whole file is measured at half size (to the nearest 2 pixels), which is quicker
  local z=1
  [ $# -eq 0 ] && z=2
  rsvg-convert -z "$(echo "1 / $z" | bc -l)" -b white drawn.svg -o drawn.png || fail "$f does not render widened"
  ink ${RUNS:+-runs $RUNS} drawn.png | awk -v m=$M -v z=$z '$1 == "none" { print; next } { print z * $1 - m, z * $2 - m, z * $3 + z - 1 - m, z * $4 + z - 1 - m }'
}
# within W H "x0 y0 x1 y1": the box lies inside the canvas
within() { awk -v w="$1" -v h="$2" '{ exit !($1 >= 0 && $2 >= 0 && $3 < w && $4 < h) }' <<<"$3"; }
# apart "box" "box": the two boxes do not meet
apart() { awk '{ if (NR == 1) { a = $1; b = $2; c = $3; d = $4 } else exit !($3 < a || $1 > c || $4 < b || $2 > d) }' <(echo "$1"; echo "$2"); }

cat > fit.vuk <<'END'
macro=;
var: x[6] y[6] z[6] u[6] v[6];
setarray 6 x 1 2 3 4 5 6; setarray 6 y 2 4 1 3 5 0; setarray 6 z 5 1 4 2 3 0;
setarray 6 u 0 1 2 3 4 1234.5; setarray 6 v 1234.5 4 3 2 1 0;
macfloat 6;
var \ 400 400 / 40 x 2 x 1;
var! views.svg;
var| 0 0 0 x y z;
var!+1; var|(30,60) 0 0 0 x y z;
var!;
var \ 300 300 / 40 x 3 x 3;
var! grid.svg A title over a grid of views;
var|(0-90,0-90) 0 0 0 x y z;
var!;
var \ 200 200 / 40 x 2 x 2;
var! small.svg Plots in cells of two hundred;
var+ 30 10 u v; var!+1; var++ 30 [-5 5] 10 [-5 5] x y ;
var!;
barplot open bars6.svg numcols 6;
barplot usmax 1000;
barplot plot x;
barplot divide 4;
barplot close;
barplot open long.svg numcols 30 tiled 2x1;
barplot title A title much longer than its graph is wide, which ends within the graph all the same;
barplot legend range 0 1000 /10;
barplot graph 1 0;
barplot title Another long title, for the second graph of the file, which stays in its own tile;
barplot legend all +1990;
barplot close;
var \ 200 200 / 40 x 3 x 1;
var! titles.svg A file title far longer than a cell of two hundred pixels;
var+ 30 10 x y;
var!=1; var!!Then a cell title, also much longer than its cell;
var+ 30 10 x y;
var!;
quit;
END
"$vuk" "proc fit.vuk;" < /dev/null > log.txt 2>&1 || { cat log.txt; fail "vuk ended with an error status (fit)"; }
grep -q -i "error\|expected\|must\|can't\|cannot" log.txt && { cat log.txt; fail "a command of the fitted plots failed"; }
for f in views grid small bars6 long titles; do check_svg $f.svg; done

# 3-D views of 400 in a 1040 x 520 file: every view and its legends inside
within 1040 520 "$(drawn views.svg)" || fail "3-D views reach beyond their canvas: $(drawn views.svg)"

# landmark boxes hold what they draw: the rows of views of a cube (the last
# ones reach furthest down), and 2-D boxes with enlarged frames
for f in big3d flat3d frame2d; do
  check_svg $f.svg
  w=$(grep -o '<svg width="[0-9]*"' $f.svg | grep -o '[0-9][0-9]*')
  h=$(grep -o '<svg width="[0-9]*" height="[0-9]*"' $f.svg | sed 's/.*height="//; s/"//')
  within "$w" "$h" "$(drawn $f.svg)" || fail "landmark boxes reach beyond their $w x $h canvas: $(drawn $f.svg) ($f.svg)"
done
# a 3 x 3 grid of 300-pixel cells (S 40: cell areas at 55 + 380 c, 40 + 380 r):
# inside the canvas, and nothing drawn in the gaps between the cell areas
within 1220 1180 "$(drawn grid.svg)" || fail "the grid of views reaches beyond its canvas"
# (the gaps 355-435 and 735-815 across, 340-420 and 720-800 down, at half size)
rsvg-convert -z 0.5 -b white grid.svg -o grid.png
gaps=$(ink grid.png 180 20 215 589 370 20 405 589 0 172 609 208 0 362 609 398 | tail -4 | tr '\n' ' ')
[ "$gaps" = "0 0 0 0 " ] || fail "neighbouring 3-D views meet (drawn pixels in the gaps: $gaps)"

# 2-D cells of 200: the two y legends of the first cell apart from each other
# and from the title, the two x legends apart; everything inside the canvas
within 640 600 "$(drawn small.svg)" || fail "small plots reach beyond their canvas"
title=$(drawn small.svg "$(grep -m1 '<text x="20" y="30"' small.svg)")
# the first cell's legends and the group that sets their font
group=$(grep -m1 '<g stroke-width="1"' small.svg)
ylegends=$(grep 'rotate(-90' small.svg | head -2)
xlegends=$(grep -v 'rotate' small.svg | grep '<text x="[0-9]*" y="[0-9]*" stroke-width="1"' | head -2)
ytop=$(drawn small.svg "$group" "$(sed -n 1p <<<"$ylegends")")
ybottom=$(drawn small.svg "$group" "$(sed -n 2p <<<"$ylegends")")
xright=$(drawn small.svg "$group" "$(sed -n 1p <<<"$xlegends")")
xleft=$(drawn small.svg "$group" "$(sed -n 2p <<<"$xlegends")")
apart "$ytop" "$ybottom" || fail "the y legends of a 200-pixel cell meet: $ytop / $ybottom"
apart "$ytop" "$title" || fail "a y legend meets the title: $ytop / $title"
apart "$xleft" "$xright" || fail "the x legends of a 200-pixel cell meet: $xleft / $xright"
# "var++": the axes (through the middle, the limits being -5 and 5) are drawn
# over the grey background, not hidden by it
rsvg-convert -b white small.svg -o small.png
axes=$(ink -dark small.png 433 50 437 230 345 138 525 142 | tail -2 | tr '\n' ' ')
[ "$(awk '{ print ($1 >= 150 && $2 >= 150) }' <<<"$axes")" = 1 ] || fail "the axes of var++ are hidden by the background ($axes)"

# bar plot with 6 decimals: the y labels stand between the canvas edge and the frame (x 75)
labels=$(drawn bars6.svg "$(grep -B1 -m1 '"  y="' bars6.svg | head -1)" "$(grep '"  y="' bars6.svg)")
awk '{ exit !($1 != "none" && $1 >= 0 && $3 < 75) }' <<<"$labels" || fail "bar plot y labels run into the frame or off the canvas: $labels"

# the boxes of texts drawn on one line, left to right: LINES (elements of
# FILE, one a line) drawn at once, with runs of drawn columns GAP or more apart
runs_of() { local f=$1 gap=$2; local -a lines; mapfile -t lines; RUNS=$gap drawn "$f" "${lines[@]}" | tail -n +2; }
# in_order BOXES LO HI...: one box a line, left to right, none meeting the
# next; box i within the i-th pair of bounds LO HI (the last pair for the rest)
in_order() {
  awk -v b="${*:2}" 'BEGIN { n = split(b, bound, " ") }
    { k = 2 * NR - 1; if (k > n) k = n - 1
      if ((NR > 1 && $1 <= last) || $1 < bound[k] || $3 >= bound[k + 1]) exit 1; last = $3 }' <<<"$1"
}

# long bar-plot titles end within their graphs (tiles of 500 + 50 + 75 = 625)
within 1250 490 "$(drawn long.svg)" || fail "a bar plot reaches beyond its canvas: $(drawn long.svg)"
titles=$(grep '<text x="[0-9.]*" y="25.0"' long.svg | runs_of long.svg 40)
[ "$(grep -c . <<<"$titles")" -eq 2 ] && in_order "$titles" 0 625 625 1250 || fail "a long bar-plot title leaves its graph: $(echo $titles)"
# the numbers of "legend range" (11 of 11 characters on a 500-wide frame) and
# of "legend all" (30 columns) stand apart from each other within the graph:
# every other number drawn at once, the runs of drawn columns are the numbers
range=$(grep '\.000000<' long.svg)
columns=$(grep '>199[0-9]<\|>20[0-1][0-9]<' long.svg)
[ "$(grep -c . <<<"$range")" -eq 11 ] || fail "long.svg does not hold the 11 numbers of the range"
[ "$(grep -c . <<<"$columns")" -eq 30 ] || fail "long.svg does not hold the 30 column numbers"
numbers=$({ { sed -n 'p;n' <<<"$range"; sed -n 'p;n' <<<"$columns"; } | runs_of long.svg 8
            { sed -n 'n;p' <<<"$range"; sed -n 'n;p' <<<"$columns"; } | runs_of long.svg 8; } | sort -n)
bounds=$(for i in $(seq 11); do printf '0 625 '; done; printf '625 1250')
[ "$(grep -c . <<<"$numbers")" -eq 41 ] && in_order "$numbers" $bounds ||
  fail "bar-plot legend numbers meet or leave their graph: $(echo $numbers)"

# "var!" titles in cells of 200 (columns 280 wide): the file's title ends in the
# first column, a cell's title in its own
titles=$(grep '<text x="20" y="30"\|<text x="340.0" y="30.0"' titles.svg | runs_of titles.svg 20)
[ "$(grep -c . <<<"$titles")" -eq 2 ] && in_order "$titles" 0 280 280 560 || fail "a title runs beyond its cell: $(echo $titles)"
echo "all plot files are well-formed and render"
