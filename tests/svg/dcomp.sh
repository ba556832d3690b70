#!/usr/bin/env bash
# The SVG files of a comparison of data sets ("dcomp"): the matrix of
# differences, the two synapomorphy tag trees and the tree of support
# differences must be well formed (xmllint) and render (rsvg-convert); a cell
# {0,2} against {1} shows "02" in red followed by "1" in blue, a state whose
# symbol is '<' and names holding '&' come out escaped. Landmark cells are
# filled boxes: equal black, differing purple, differing only by position,
# orientation and size grey, scored in the first set only red, and a "?" in
# grey where neither set scores the taxon. Exits 77 (skipped) when a tool is
# missing.
set -u
vuk=$1
command -v rsvg-convert >/dev/null 2>&1 || { echo "rsvg-convert not installed"; exit 77; }
command -v xmllint >/dev/null 2>&1 || { echo "xmllint not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }

cat > a.vuk <<'END'
nstates 32;
xread
'newer'
4 6
A 0000
B 0000
C [02]100
D C100
E 1111
F 1111
;
cnames
{0 first s0 s1 s2 s3 s4 s5 s6 s7 s8 s9 s10 s11 s12;
{1 second s0 s1;
{2 third_&_more s0 s1;
{3 fourth s0 s1;
;
tread (0 (1 ((2 3)(4 5)))) * (0 (1 (2 (3 (4 5)))));
proc/;
END
sed -e 's/^C \[02\]100/C 1100/' -e 's/^tread.*/tread (0 (2 ((1 3)(4 5))));/' a.vuk > b.vuk
cat > cmds.vuk <<'END'
subopt 1;
dcomp & out.xread a.vuk b.vuk;
quit;
END
"$vuk" ";" < cmds.vuk > log.txt 2>&1 || { cat log.txt; fail "vuk ended with an error status"; }
for f in matrix_differences a-not-b b-not-a bremer_differences; do
  [ -s $f.svg ] || { cat log.txt; fail "$f.svg not written"; }
  xmllint --noout "$f.svg" 2> err.txt || { cat err.txt; fail "$f.svg is not well formed"; }
  rsvg-convert "$f.svg" -o "$f.png" 2> err.txt || { cat err.txt; fail "$f.svg does not render"; }
  [ -s $f.png ] || fail "$f.svg rendered empty"
done
head -1 matrix_differences.svg | grep -qx '<?xml version="1.0"?>' || fail "matrix_differences.svg header"
grep -q 'style="stroke:rgb(255,0,0)">02<tspan style="stroke:rgb(0,0,255)">1</tspan></text>' matrix_differences.svg ||
  fail "cell {0,2} against {1}"
grep -q '>1&lt;<tspan\|>&lt;</text>\|&lt;<tspan\|>1&lt;</text>' matrix_differences.svg || fail "state '<' not escaped"
grep -q 'third__n__more' matrix_differences.svg || fail "'&' in a character name"

# Landmark configurations: Alpha equal, Beta the same shape moved, turned by
# 30 degrees and doubled, Gamma scored in the first set only, Delta a
# different shape, Eps scored in neither.
mkdir land && cd land
cat > l1.vuk <<'END'
xread
'land a'
2 5
&[landmark 2d]
Alpha 0.0,0.0 1.0,0.0 0.0,1.0
Beta 0.0,0.0 2.0,0.0 0.0,1.0
Gamma 0.0,0.0 1.0,0.0 0.0,2.0
Delta 0.0,0.0 1.0,1.0 0.0,1.0
Eps ? ? ?
&[num]
Alpha 0
Beta 1
Gamma 1
Delta 0
Eps 0
;
cnames
{0 shape;
{1 color red blue;
;
proc/;
END
sed -e "s/^'land a'/'land b'/" -e 's/^Beta 0.0,0.0 2.0.*/Beta 3.0,1.0 6.4641016151,3.0 2.0,2.7320508076/' \
    -e 's/^Gamma 0.0.*/Gamma ? ? ?/' -e 's/^Delta 0.0,0.0 1.0,1.0/Delta 0.0,0.0 3.0,3.0/' l1.vuk > l2.vuk
printf 'dcomp & out.xread l1.vuk l2.vuk;\nquit;\n' > cmds.vuk
"$vuk" ";" < cmds.vuk > log.txt 2>&1 || { cat log.txt; fail "vuk ended with an error status (landmarks)"; }
xmllint --noout matrix_differences.svg 2> err.txt || { cat err.txt; fail "landmark matrix_differences.svg is not well formed"; }
rsvg-convert matrix_differences.svg -o m.png 2> err.txt || { cat err.txt; fail "landmark matrix_differences.svg does not render"; }
grep -q '>Landmark Codes:</text>' matrix_differences.svg || fail "no landmark legend"
legend=$(grep -o '<rect x="[0-9]*" y="89" width="10" height="8" stroke="[^"]*" style="fill:[^"]*"' matrix_differences.svg |
         sed 's/.*x="\([0-9]*\)".*stroke="\([^"]*\)" style="fill:\([^"]*\)"/\1 \2 \3/' | tr '\n' ';')
[ "$legend" = "214 rgb(0,0,0) rgb(0,0,0);310 rgb(180,0,180) rgb(180,0,180);430 rgb(255,0,0) rgb(255,0,0);478 rgb(0,0,255) rgb(0,0,255);526 rgb(80,80,80) rgb(80,80,80);" ] ||
  fail "landmark legend boxes: $legend"
grep -q '<text x="540" y="96" style="stroke:rgb(0,0,0)">Unaligned</text>' matrix_differences.svg || fail "legend 'Unaligned'"
cells=$(grep -v 'y="89"' matrix_differences.svg | grep -o '<rect x="[0-9]*" y="[0-9]*" width="10" height="8" stroke="[^"]*" style="fill:[^"]*"' |
        sed 's/.*stroke="\([^"]*\)" style="fill:\([^"]*\)"/\1 \2/' | tr '\n' ';')
[ "$cells" = "rgb(0,0,0) rgb(0,0,0);rgb(80,80,80) rgb(80,80,80);rgb(255,0,0) rgb(255,0,0);rgb(180,0,180) rgb(180,0,180);" ] ||
  fail "landmark cells: $cells"
grep -q 'text-anchor="middle" style="stroke:rgb(160,160,160)">?</text>' matrix_differences.svg || fail "landmark cell scored in neither set"
echo "all dcomp SVG files render"
