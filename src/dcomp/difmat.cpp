// The SVG matrix of differences, "matrix_differences.svg": one row per
// taxon, one column per character shown, each cell with the states of both
// versions in the colours of the file that scored them, the settings that
// differ in the column heads, the critical cells ringed and the characters
// that favour one file's trees framed. Every text is escaped, so names and
// states holding XML metacharacters keep the file well formed.
#include "dcomp/dcomp.h"
#include "dcomp/fits.h"
#include "dcomp/merge.h"
#include "data/data.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/safefile.h"
#include "trees/svg.h"
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Three pixel measures that draw_difmat computes anew for each picture before anything is drawn,
// and that the helpers below read. A column is 12 * CELLWID pixels wide, UPSPACE is the baseline
// of the first taxon row, and taxwid is the x of the first column. A helper that uses them before
// they are set would place its marks with the values of an earlier picture.
int CELLWID = 3;
int UPSPACE = 215;
int taxwid = 0;

// Partners are column numbers of the combined data, and a negative value means none, so callers
// test the sign before they use the result as a column.
int difmat_partner(int c) { return dcomp_tables.chartochar[static_cast<size_t>(c)]; }
bool is_cont(int c) { return charcodes[c].cont != 0; }

// The states of a discrete cell as digits from '0' on.
std::string outcell(uint32_t cell)
{
    // Bit k of the cell gives the character '0' + k, so binary 101 gives "02". States from 10 on
    // run past the digits, and state 12 comes out as '<', which is why callers escape the text
    // before writing it.
    std::string s;
    for (int k = 0; k < 32; ++k)
        if (cell >> k & 1) s += static_cast<char>('0' + k);
    return s;
}

// An unnamed character gives an empty string rather than null, so the result can go straight to
// strlen and std::string.
const char* name_of(int c) { return charnames && charnames[c] ? charnames[c] : ""; }

// Null stands both for a character without names and for a state out of range. Loops over the
// states of a character stop at the first null.
const char* difmat_state_name(int c, int s)
{
    if (!statenames || !statenames[c] || s < 0 || s >= 32) return nullptr;
    return statenames[c][s];
}

// The state names of a column as "0 name, 1 name" (paired lists give the
// first set's name, else the partner's).
std::string state_list_text(int c)
{
    std::string out;
    int m = difmat_partner(c);
    const auto& g = dcomp_tables.gmatchst;
    // The paired list is used just for a first-file column that has a partner and a filled list.
    // In other cases list stays null and the column's own names are read in order.
    const std::vector<signed char>* list =
        m >= 0 && isfromfirst(c) && static_cast<size_t>(c) < g.size() && !g[static_cast<size_t>(c)].empty()
            ? &g[static_cast<size_t>(c)] : nullptr;
    for (int k = 0; k < 32; ++k) {
        const char* n;
        if (list) {
            // Pair k sits in bytes 2k and 2k+1, the first file's state and then the second's. A
            // pair with both sides negative ends the list.
            int sa = (*list)[static_cast<size_t>(2 * k)], sb = (*list)[static_cast<size_t>(2 * k + 1)];
            if (sa < 0 && sb < 0) break;
            n = sa >= 0 ? difmat_state_name(c, sa) : difmat_state_name(m, sb);
        } else {
            n = difmat_state_name(c, k);
            if (!n) break;
        }
        if (!out.empty()) out += ", ";
        // The number written is the position of the pair, not the state's own number. If pair 0
        // holds states 1 and 0, the text starts with "0 " and the name of the first file's state
        // 1. A state without a name leaves the number alone.
        out += std::to_string(k) + " " + (n ? n : "");
    }
    return out;
}

// Without a partner the other version counts as missing, so the cell of c alone decides.
// Continuous cells have their own test, because they hold a packed range and not a set of state
// bits.
bool both_missing(int t, int c, int m)
{
    uint32_t x = cellof(t, c), y = m >= 0 ? cellof(t, m) : MISSING;
    if (is_cont(c)) return cont_missing(x) && (m < 0 || cont_missing(y));
    return x == MISSING && y == MISSING;
}

// Counts the characters that celdifs will print in the cell, so that columns can be made wide
// enough. States 0 and 1 against state 2 need three characters; equal cells, or cells known in one
// version, need just the states of the one shown. Boxes and question marks count as one.
int thiscelwid(int t, int c, int m)
{
    if (is_cont(c) || is_configuration(c) || both_missing(t, c, m)) return 1;
    uint32_t x = cellof(t, c), y = m >= 0 ? cellof(t, m) : MISSING;
    if (x != MISSING && y != MISSING && x != y && isfromfirst(c))
        return std::popcount(x) + std::popcount(y);
    return std::popcount(x != MISSING ? x : y);
}

// An empty vector, as before the taxa have been examined, counts as no taxon being unique to the
// first file.
bool uniq_a(int t) { return !dcomp_fits.taxuniquetoa.empty() && dcomp_fits.taxuniquetoa[static_cast<size_t>(t)]; }

// The 10x8 code box of a continuous (unfilled) or landmark (filled) cell.
void code_box(FILE* f, int x, int y, const char* colour, bool filled)
{
    // Here x and y are the top left corner, unlike the text calls, where y is the baseline. The
    // outline takes the colour in both cases, so an unfilled box still shows its code.
    fprintf(f, "<rect x=\"%i\" y=\"%i\" width=\"10\" height=\"8\" stroke=\"%s\" style=\"fill:%s\" stroke-width=\"2.5\" />\n", x,
            y, colour, filled ? colour : "none");
}

// The label is written as it stands by legend_codes, so whoever builds an item must escape file
// names first. The x is the left edge of the code box.
struct legend_item {
    int x;
    const char* colour;
    std::string label;
};

// A legend line: its title at (10, y), then each code box with its label.
void legend_codes(FILE* f, const char* title, int y, bool filled, const std::vector<legend_item>& items)
{
    fprintf(f, "<text x=\"%i\" y=\"%i\" style=\"stroke:rgb(0,0,0)\">%s</text>\n", 10, y, title);
    for (const legend_item& it : items) {
        // Starting 7 above the baseline centres the 8-pixel box on the line of text. The label
        // begins 14 pixels to the right, which leaves a gap of 4 after the 10-pixel box.
        code_box(f, it.x, y - 7, it.colour, filled);
        fprintf(f, "<text x=\"%i\" y=\"%i\" style=\"stroke:rgb(0,0,0)\">%s</text>\n", it.x + 14, y, it.label.c_str());
    }
}

// A landmark cell: a filled box coloured by which versions hold a
// configuration of the taxon and how they compare. A character of the second
// data set alone counts as the second version.
void landmark_cell(FILE* f, int t, int c, int m, int X, int Y)
{
    bool second = !isfromfirst(c);
    bool hc = land_observed(t, goestoland[c]);
    bool hm = m >= 0 && land_observed(t, goestoland[m]);
    // A column of the second file has no partner here, so its observation first lands in hc. The
    // swap moves it to hm, which gives blue below and keeps landisdiff from being called with a
    // negative partner.
    if (second) std::swap(hc, hm);
    if (!hc && !hm) {
        fprintf(f, "<text x=\"%i\" y=\"%i\" text-anchor=\"middle\" style=\"stroke:rgb(160,160,160)\">?</text>\n", X, Y);
        return;
    }
    // Blue remains when just the second version has a configuration; the tests that follow replace
    // it when the first version has one.
    const char* colour = "rgb(0,0,255)";
    if (hc && !hm) colour = "rgb(255,0,0)";
    else if (hc) {
        static const char* const by_diff[] = {"rgb(0,0,0)", "rgb(180,0,180)", "rgb(80,80,80)"};
        // The result of landisdiff is the index, so it must lie between 0 and 2. The colours agree
        // with "Equal", "Different" and "Unaligned" in the landmark legend.
        colour = by_diff[landisdiff(t, goestoland[c], goestoland[m])];
    }
    code_box(f, X - 4, Y - 8, colour, true);
}

// Draws one cell by trying the cases in a fixed order: landmarks, cells missing in both versions,
// continuous values, two differing sets of states, and last a single set. Each later case relies
// on the earlier ones having returned; the last, for instance, can assume that one version is
// known.
void celdifs(FILE* f, int t, int c, int X, int Y)
{
    int m = isfromfirst(c) ? difmat_partner(c) : -1;
    bool second = !isfromfirst(c);
    if (is_configuration(c)) {
        landmark_cell(f, t, c, m, X, Y);
        return;
    }
    if (both_missing(t, c, m)) {
        // Grey is 160 in all three parts. Red rises to 255 when the taxon or the character belongs
        // to the first file alone, and blue likewise for the second, so a gap in a first-file
        // character without a partner is drawn as 255,160,160.
        int R = uniq_a(t) || (!second && m < 0) ? 255 : 160;
        int B = t >= firstax || second ? 255 : 160;
        fprintf(f, "<text x=\"%i\" y=\"%i\" text-anchor=\"middle\" style=\"stroke:rgb(%i,%i,%i)\">?</text>\n", X, Y, R,
                160, B);
        return;
    }
    uint32_t x = cellof(t, c), y = m >= 0 ? cellof(t, m) : MISSING;
    if (is_cont(c)) {
        const char* col = "rgb(0,0,0)";
        // Both versions missing was handled above, so a missing x in a first-file column means
        // that the value comes from the partner, hence blue. Black is left for equal ranges.
        if (cont_missing(x) || second) col = "rgb(0,0,255)";
        else if (m < 0 || cont_missing(y)) col = "rgb(255,0,0)";
        else if (x != y) col = "rgb(180,0,180)";
        code_box(f, X - 4, Y - 8, col, false);
        return;
    }
    // Two known but different sets are printed side by side in one text, the first file's in red
    // and the second's in a blue tspan. State 0 against state 1 shows a red 0 followed by a blue
    // 1.
    if (x != MISSING && y != MISSING && x != y && !second) {
        fprintf(f,
                "<text x=\"%i\" y=\"%i\" text-anchor=\"middle\" style=\"stroke:rgb(255,0,0)\">%s<tspan "
                "style=\"stroke:rgb(0,0,255)\">%s</tspan></text>\n",
                X, Y, xml_escape(outcell(x)).c_str(), xml_escape(outcell(y)).c_str());
        return;
    }
    // Black stays when both versions agree. If one of them is missing, the known states are shown
    // in the colour of the file that has them.
    int r = 0, g = 0, b = 0;
    uint32_t shown = x;
    if (second) b = 255;
    else if (x == MISSING) {
        shown = y;
        b = 255;
    } else if (y == MISSING) r = 255;
    fprintf(f, "<text x=\"%i\" y=\"%i\" text-anchor=\"middle\" style=\"stroke:rgb(%i,%i,%i)\">%s</text>\n", X, Y, r, g,
            b, xml_escape(outcell(shown)).c_str());
}

// The inner frame lies 2 pixels inside the outer one on each side, so that two frames on the same
// column both stay visible. With CELLWID 2 the outer is 21 pixels wide and the inner 17.
void frame(FILE* f, int X, bool outer, bool dashed, const char* colour)
{
    int x = outer ? X - 6 * CELLWID + 2 : X - 6 * CELLWID + 4;
    int y = outer ? UPSPACE - 16 : UPSPACE - 14;
    int w = outer ? 12 * CELLWID - 3 : 12 * CELLWID - 7;
    int h = outer ? 16 * nt + 8 : 16 * nt + 4;
    fprintf(f, "<rect x=\"%i\" y=\"%i\" width=\"%i\" height=\"%i\" stroke=\"%s\"%s style=\"fill:none\" stroke-width=\"1.5\" />\n",
            x, y, w, h, colour, dashed ? " stroke-dasharray=\"5,1\"" : "");
}

// Entries 0 and 1 of complens are the smallest lengths on the first and second file's trees, 2 and
// 3 the largest. A file is favoured when its worst length beats the other's best: 3 to 4 against 5
// to 6 favours the first, but 3 to 5 against 5 to 6 favours neither.
bool difmat_favours(int x, int file)
{
    const auto& l = dcomp_fits.complens[static_cast<size_t>(x)];
    return file == 0 ? l[2] < l[1] : l[3] < l[0];
}

// A solid line means the character fits the first file's trees better and a dashed one the
// second's, as in the legend. The colour tells whose version of the character is meant, and the
// outer frame turns black when both versions favour the same trees.
void do_fav_con_chars(FILE* f, int c, int X)
{
    const char* red = "rgb(255,0,0)";
    const char* blue = "rgb(0,0,255)";
    const char* black = "rgb(0,0,0)";
    if (!isfromfirst(c)) {
        if (difmat_favours(c, 0)) frame(f, X, false, false, blue);
        else if (difmat_favours(c, 1)) frame(f, X, false, true, blue);
        return;
    }
    int m = difmat_partner(c);
    if (m < 0) {
        if (difmat_favours(c, 0)) frame(f, X, true, false, red);
        else if (difmat_favours(c, 1)) frame(f, X, true, true, red);
        return;
    }
    if (difmat_favours(c, 0)) {
        // When the two versions pull in opposite directions, the partner gets its own inner frame,
        // with the other line style, beside the outer red one.
        if (difmat_favours(m, 1)) frame(f, X, false, true, blue);
        frame(f, X, true, false, difmat_favours(m, 0) ? black : red);
    } else if (difmat_favours(c, 1)) {
        if (difmat_favours(m, 0)) frame(f, X, false, false, blue);
        frame(f, X, true, true, difmat_favours(m, 1) ? black : red);
    }
}

}  // namespace

// Measures the columns and labels first, since the width and height stand in the opening tag, then
// writes the legends, column heads, names and cells. Rings and frames come last because SVG paints
// later elements over earlier ones.
void draw_difmat()
{
    // written under a temporary name, which takes the file's own when whole
    std::string path = std::string(outdir) + "matrix_differences.svg";
    // Owns the open file until the commit. Any exit before that, including an exception, runs the
    // destructor, which discards the temporary and leaves a finished picture under the real name
    // alone.
    struct temporary {
        std::string temp;
        FILE* f = nullptr;
        ~temporary()
        {
            if (f) discard_temporary(f, temp.c_str());
        }
    } out;
    // The buffer must hold the path plus whatever open_temporary adds, hence the extra TEMP_SUFFIX
    // characters. The resize below cuts it back to the actual length of the name.
    out.temp.assign(path.size() + TEMP_SUFFIX, '\0');
    out.f = open_temporary(path.c_str(), "wb", out.temp.data(), out.temp.size());
    out.temp.resize(strlen(out.temp.c_str()));
    FILE* f = out.f;
    if (!f) {
        // The reports of a comparison may be kept off the screen, so the user's own channels are
        // put back for the length of this warning.
        keep_setting<unsigned char> user(silent, ussilent);
        keep_setting<unsigned char> shown(tmpsilent, 0);
        warnem("Can't open file \"matrix_differences.svg\" for writing");
        return;
    }
    const auto& F = dcomp_fits;
    std::vector<int> columns;
    // A matched pair takes one column, under the first file's character. A second-file character
    // gets a column only if it has no partner, and inactive characters get none.
    for (int c = 0; c < nc; ++c)
        if (charcodes[c].active && (isfromfirst(c) || difmat_partner(c) < 0)) columns.push_back(c);
    bool any_cont = false, any_land = false;
    CELLWID = 2;
    int M = 0;
    for (int c : columns) {
        int m = isfromfirst(c) ? difmat_partner(c) : -1;
        any_cont |= is_cont(c);
        any_land |= is_configuration(c);
        // One column unit suffices for more than one printed character, so a cell of five states
        // gives CELLWID 4, or 48 pixels. The floor of 2 set above keeps narrow columns legible.
        for (int t = 0; t < nt; ++t) CELLWID = std::max(CELLWID, thiscelwid(t, c, m) - 1);
        int len = static_cast<int>(strlen(name_of(c)));
        // These are the lengths of "(landmark)" and "(continuous)", which are added to the name
        // when the label is written below.
        if (is_configuration(c)) len += 10;
        else if (is_cont(c)) len += 12;
        else
            for (int s = 0; s < 32 && difmat_state_name(c, s); ++s) len += static_cast<int>(strlen(difmat_state_name(c, s)));
        M = std::max(M, len);
    }
    int longest = 12;
    for (int t = 0; t < nt; ++t) longest = std::max(longest, static_cast<int>(strlen(taxname[t])));
    // Twelve pixels are allowed for each character of a name, so the minimum of 12 characters puts
    // the first column at 169.
    taxwid = 12 * longest + 25;
    int h = 12;
    if (firstnc >= 11 && secnc >= 11)
        for (int p = 10; p < firstnc && p < secnc; p *= 10) h += 12;
    // Long column numbers need more height above the marks. With 150 and 200 characters the loop
    // runs for 10 and 100, so h is 36 and UPSPACE 260, before the lines for continuous or landmark
    // codes are added.
    UPSPACE = h + (any_cont ? 256 : 224) + (any_land ? 16 : 0);
    int n = static_cast<int>(columns.size());
    int l1 = 12 * static_cast<int>(strlen(nam1pt)), l2 = 12 * static_cast<int>(strlen(nam2pt));
    // Character names hang at 60 degrees below the matrix, so they reach sideways by half their
    // length, which is what the term with M / 2 provides for. The height below takes their length
    // in full.
    int W = 12 * (CELLWID * n + longest) + 16 * (M / 2) + 25;
    int x0 = std::max(l1, l2) + 50;
    if (F.compared) W = std::max(W, x0 + std::max(l1, l2) + 216);
    if (any_cont) W = std::max(W, l1 + l2 + 468);
    if (any_land) W = std::max(W, l1 + l2 + 1068);
    int H = 12 * M + 16 * nt + UPSPACE;
    std::string a = xml_escape(nam1pt), b = xml_escape(nam2pt);
    fprintf(f, "<?xml version=\"1.0\"?>\n<svg width=\"%i\" height=\"%i\" xmlns=\"http://www.w3.org/2000/svg\">\n", W, H);
    fprintf(f, "<g stroke-width=\"1\" stroke=\"black\" font-family=\"Verdana\" font-size=\"12\">\n");
    fprintf(f, "<text x=\"%i\" y=\"%i\" style=\"stroke:rgb(255,0,0)\">%s</text>\n", 10, 26, a.c_str());
    fprintf(f, "<text x=\"%i\" y=\"%i\" style=\"stroke:rgb(0,0,255)\">%s</text>\n", 10, 42, b.c_str());
    fprintf(f, "<text x=\"%i\" y=\"%i\" style=\"stroke:rgb(0,0,0)\">BOTH</text>\n", 10, 58);
    // Positions are computed from the raw names, not the escaped ones: an ampersand is one
    // character on screen but five in the file.
    int s1 = static_cast<int>(strlen(nam1pt)), s2 = static_cast<int>(strlen(nam2pt));
    std::vector<legend_item> codes = {{214, "rgb(0,0,0)", "Equal"},
                                      {310, "rgb(180,0,180)", "Different"},
                                      {430, "rgb(255,0,0)", a},
                                      {12 * s1 + 454, "rgb(0,0,255)", b}};
    if (any_cont) legend_codes(f, "Continuous Codes:", 80, false, codes);
    // Added after the continuous legend is written, because "Unaligned" is an outcome of landmark
    // comparison only.
    codes.push_back({12 * (s1 + s2) + 478, "rgb(80,80,80)", "Unaligned"});
    if (any_land) legend_codes(f, "Landmark Codes:", 96, true, codes);
    // Line styles are explained only when the fits were computed, since frames are drawn under the
    // same condition.
    if (F.compared) {
        fprintf(f, "<line x1=\"%i\" y1=\"%i\" x2=\"%i\" y2=\"%i\" stroke=\"rgb(0,0,0)\" stroke-width=\"2.5\" />\n", x0, 26,
                x0 + 60, 26);
        fprintf(f, "<line x1=\"%i\" y1=\"%i\" x2=\"%i\" y2=\"%i\" stroke-dasharray=\"5,1\" stroke=\"rgb(0,0,0)\" stroke-width=\"2.5\" />\n",
                x0, 42, x0 + 60, 42);
        fprintf(f, "<text x=\"%i\" y=\"%i\" style=\"stroke:rgb(0,0,0)\">favoring trees in %s</text>\n", x0 + 70, 26, a.c_str());
        fprintf(f, "<text x=\"%i\" y=\"%i\" style=\"stroke:rgb(0,0,0)\">favoring trees in %s</text>\n", x0 + 70, 42, b.c_str());
    }
    fprintf(f, "<text x=\"%i\" y=\"%i\">Similarities (-) and Differences (X):</text>\n", 10, UPSPACE - 80);
    fprintf(f, "<text x=\"%i\" y=\"%i\">Settings</text>\n", 10, UPSPACE - 64);
    fprintf(f, "<text x=\"%i\" y=\"%i\">State Order</text>\n", 10, UPSPACE - 48);
    fprintf(f, "<text x=\"%i\" y=\"%i\">Weights</text>\n", 10, UPSPACE - 32);
    const auto& diff = dcomp_tables.typeofdiff;
    for (int k = 0; k < n; ++k) {
        int c = columns[static_cast<size_t>(k)];
        int m = isfromfirst(c) ? difmat_partner(c) : -1;
        int X = taxwid + 12 * CELLWID * k;
        // A column beyond the end of the difference table counts as having no difference, so its
        // three marks are dashes.
        unsigned char d = static_cast<size_t>(c) < diff.size() ? diff[static_cast<size_t>(c)] : 0;
        // Each pair is a difference bit and the distance of its line above UPSPACE. The distances
        // must stay equal to those of the "Settings", "State Order" and "Weights" headings written
        // above.
        const int marks[3][2] = {{0x04, 64}, {0x02, 48}, {0x08, 32}};
        for (const auto& mk : marks)
            fprintf(f, "<text x=\"%i\" y=\"%i\">%s</text>\n", X - 4, UPSPACE - mk[1], (d & mk[0]) ? "X" : "-");
        int rx = X + 3, ry = UPSPACE - 96;
        // The text element opened here is closed by whichever of the three branches follows. A
        // matched column reads like 5=3=7: column 5 of the picture, character 3 of the first file,
        // character 7 of the second.
        fprintf(f, "<text x=\"%i\" y=\"%i\" style=\"stroke:rgb(100,50,110)\" transform=\"rotate(-60,%i,%i)\">%i=", rx, ry,
                rx, ry, k);
        if (isfromfirst(c) && m >= 0)
            fprintf(f, "<tspan style=\"stroke:rgb(255,0,0)\">%i=</tspan><tspan style=\"stroke:rgb(0,0,255)\">%i</tspan></text>\n",
                    curtoora(c), curtoorb(m));
        else if (isfromfirst(c))
            fprintf(f, "<tspan style=\"stroke:rgb(255,0,0)\">%i</tspan></text>\n", curtoora(c));
        else
            fprintf(f, "<tspan style=\"stroke:rgb(0,0,255)\">%i</tspan></text>\n", curtoorb(c));
        int r = 0, bl = 0;
        if (!isfromfirst(c)) bl = 255;
        else if (m < 0) r = 255;
        int nx = X, ny = UPSPACE + 16 * nt;
        std::string label = std::string(name_of(c)) + " ";
        if (is_cont(c)) label += "(continuous)";
        else if (is_configuration(c)) label += "(landmark)";
        else {
            // Markup signs in discrete labels become words and quotes are dropped before the final
            // escaping, so "a<b" is written as "a_smaller_than_b".
            std::string list = label + state_list_text(c), clean;
            for (char ch : list) {
                unsigned char u = static_cast<unsigned char>(ch);
                if (ch == '&') clean += "_n_";
                else if (ch == '<') clean += "_smaller_than_";
                else if (ch == '>') clean += "_greater_than_";
                else if (ch == '"' || ch == '\'' || u == 0x91 || u == 0x92) continue;
                else clean += ch;
            }
            label = clean;
        }
        fprintf(f, "<text x=\"%i\" y=\"%i\" style=\"stroke:rgb(%i,%i,%i)\" transform=\"rotate(60,%i,%i)\">%s</text>\n", nx,
                ny, r, 0, bl, nx, ny, xml_escape(label).c_str());
    }
    for (int t = 0; t < nt; ++t) {
        int Y = UPSPACE + 16 * t;
        // Red marks a taxon found only in the first file and blue one added by the second; shared
        // taxa stay black.
        int r = uniq_a(t) ? 255 : 0, bl = t >= firstax ? 255 : 0;
        fprintf(f, "<text x=\"10\" y=\"%i\" style=\"stroke:rgb(%i,%i,%i)\">%s</text>\n", Y, r, 0, bl,
                xml_escape(taxname[t]).c_str());
        for (int k = 0; k < n; ++k) celdifs(f, t, columns[static_cast<size_t>(k)], taxwid + 12 * CELLWID * k, Y);
    }
    if (F.compared && (show_critical & 3)) {
        for (int t = 0; t < nt; ++t) {
            // Each taxon has critical_cells words in these bit tables, one bit per character, so
            // the row of taxon t begins t times that many words in.
            const uint32_t* arow = F.acellstat.data() + static_cast<size_t>(t) * static_cast<size_t>(F.critical_cells);
            const uint32_t* brow = F.bcellstat.data() + static_cast<size_t>(t) * static_cast<size_t>(F.critical_cells);
            int Y = UPSPACE + 16 * t;
            for (int k = 0; k < n; ++k) {
                int c = columns[static_cast<size_t>(k)];
                // Rings apply to matched pairs, and both tables are read at the bit of the first
                // file's column.
                if (is_configuration(c) || difmat_partner(c) < 0 || !isfromfirst(c)) continue;
                int X = taxwid + 12 * CELLWID * k;
                if (bit_of(arow, c))
                    fprintf(f, "<ellipse cx=\"%i\" cy=\"%i\" rx=\"%i\" ry=\"%i\" fill=\"none\" style=\"stroke:rgb(255,0,0)\" stroke-width=\"1.5\" />\n",
                            X, Y - 4, 6 * CELLWID, 8);
                // The second file's ring is dashed and 2 pixels smaller each way, so a cell
                // critical for both files shows both rings.
                if (bit_of(brow, c))
                    fprintf(f, "<ellipse cx=\"%i\" cy=\"%i\" rx=\"%i\" ry=\"%i\" fill=\"none\" style=\"stroke:rgb(0,0,255)\" stroke-dasharray=\"2,1\" stroke-width=\"1.5\" />\n",
                            X, Y - 4, 6 * CELLWID - 2, 6);
            }
        }
    }
    if (F.compared && (show_critical & 4))
        for (int k = 0; k < n; ++k) do_fav_con_chars(f, columns[static_cast<size_t>(k)], taxwid + 12 * CELLWID * k);
    fprintf(f, "</g>\n</svg>\n");
    // The commit takes over the file from here. Clearing the pointer first keeps the destructor
    // from discarding a file that has already been handed on.
    out.f = nullptr;
    if (!commit_temporary(f, out.temp.c_str(), path.c_str())) {
        keep_setting<unsigned char> user(silent, ussilent);
        keep_setting<unsigned char> shown(tmpsilent, 0);
        warnem("Can't open file \"matrix_differences.svg\" for writing");
    }
}
