// "var+" and "var!": the syntax of two-dimensional graphs, their automatic
// limits, the text graph printed for every graph, and the SVG plot written
// into the open plot file. The file and the drawing primitives are
// script/plotfile.cpp's, the arrays script/plotarrays.cpp's; the 3-D graphs
// (script/graph3d.cpp) share the user items and the limit brackets.
#include "script/graphs.h"
#include "script/graph3d.h"
#include "script/mds.h"
#include "script/plotarrays.h"
#include "script/plotfile.h"
#include "script/expr.h"
#include "script/set.h"
#include "script/varlist.h"
#include "script/vars.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "trees/svg.h"
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

// --- reading --------------------------------------------------------------------------------

static const char* arena_copy(const std::string& s)
{
    // The size plus 1 takes the closing zero along, so the copy is a complete C string that no
    // longer depends on the std::string it came from.
    char* p = lo_alloc<char>(static_cast<uint32_t>(s.size() + 1));
    memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// An operand that must be present (a ';' is not taken as the value -1).
static double required_operand()
{
    if (peep() == ';') errmsg("Symbol ';' found when expecting number or expression");
    return macnu();
}

// Whole-number counterpart of required_operand, with the same refusal of ';'. Colour parts and the
// symbol size are read through it.
static int integer()
{
    if (peep() == ';') errmsg("Symbol ';' found when expecting number or expression");
    return imacnu();
}

// Packs red into the low byte: (255, 128, 0) gives 255 + 128 * 256 = 33023. Each part is cut to
// its low 8 bits rather than clamped, so 256 becomes 0 and -1 becomes 255.
static uint32_t rgb_code(int r, int g, int b)
{
    return static_cast<uint32_t>(r & 255) | static_cast<uint32_t>(g & 255) << 8 | static_cast<uint32_t>(b & 255) << 16;
}

// Expects "(R G B)" and stores the packed colour. It does not switch the background on: the caller
// must set svgback_color to 2 as well, and it supplies the message for a missing ')'.
void read_background_color(const char* unclosed)
{
    if (!gotc('(')) errmsg("The \"+*\" option must be followed by RGB codes (in parentheses)");
    int r = integer(), g = integer(), b = integer();
    if (gtnb() != ')') errmsg(unclosed);
    graph_usercolor_background = rgb_code(r, g, b);
}

// Reads both end points and then an optional "(R G B [width])". coords is 2 or 3, the number of
// values per point. The count goes up last, so a line that fails halfway is not counted.
static void read_user_line(int coords)
{
    if (num_graph_userlines == MAX_GRAPH_USERLINES) errmsg("Cannot define more than 15 lines");
    int i = num_graph_userlines;
    double v[6] = {};
    // The start fills v[0] to v[coords - 1] and the end follows from v[coords]. With coords 2, the
    // input 1 2 3 4 gives a line from (1,2) to (3,4); v[2] is then the end's x, which is why z is
    // taken from v only with coords 3.
    for (int k = 0; k < 2 * coords; ++k) v[k] = required_operand();
    graph_userlines_from_x[i] = v[0];
    graph_userlines_from_y[i] = v[1];
    graph_userlines_from_z[i] = coords == 3 ? v[2] : 0;
    graph_userlines_to_x[i] = v[coords];
    graph_userlines_to_y[i] = v[coords + 1];
    graph_userlines_to_z[i] = coords == 3 ? v[5] : 0;
    graph_userlines_RGB[i] = 0;
    // Width 0 marks a line given without parentheses. Once a colour is given the width starts at
    // 1, and a further operand before the ')' replaces it.
    graph_userlines_width[i] = 0;
    if (gotc('(')) {
        int r = integer(), g = integer(), b = integer();
        graph_userlines_RGB[i] = rgb_code(r, g, b);
        graph_userlines_width[i] = 1.0;
        if (peep() != ')') graph_userlines_width[i] = required_operand();
        if (gtnb() != ')') errmsg("Color/thickness code must end with with ')'");
    }
    ++num_graph_userlines;
}

// Reads the position, an optional "(R G B [width [angle]])" and then the text. An angle can be
// given only after a width, since the operands are told apart by their order.
static void read_text_insert(int coords)
{
    if (num_graph_usertext == MAX_GRAPH_USERTEXT) myerr("Cannot define more than %i text inserts", MAX_GRAPH_USERTEXT);
    graph_usertext_rec& t = graph_usertext[num_graph_usertext];
    // The slot may still hold an insert of an earlier call, so every field gets its default first:
    // stroke width 1, angle 0, black.
    t = graph_usertext_rec{nullptr, 0, 0, 0, 0, 1.0, 0};
    t.x = required_operand();
    t.y = required_operand();
    if (coords == 3) t.z = required_operand();
    if (gotc('(')) {
        int r = integer(), g = integer(), b = integer();
        t.color = rgb_code(r, g, b);
        if (peep() != ')') {
            t.width = required_operand();
            if (peep() != ')') t.angle = required_operand();
        }
        if (gtnb() != ')') errmsg("Code for color/stroke/angle must end with with ')'");
    }
    // The text comes last because it follows the position and format in the input. It is copied to
    // the arena because the record keeps a bare pointer, and the string returned here is gone
    // after this statement.
    t.text = arena_copy(plot_text_input(MAX_GRAPH_TEXT, "Text insert too long (max. 5000 characters)", true));
    ++num_graph_usertext;
}

// Empties both lists before reading, so lines and inserts of an earlier call are not drawn again.
// '/' starts a line and '\' a text insert; they may be mixed in any order, and the first other
// character ends the list unread.
void read_user_items(int coords)
{
    num_graph_userlines = num_graph_usertext = 0;
    for (int c = peep(); c == '/' || c == '\\'; c = peep()) {
        gtnb();
        if (c == '/') read_user_line(coords);
        else read_text_insert(coords);
    }
}

// Reads "[lo hi]", optionally with '!' after the '[' and "/division subdivision" before the ']'.
// Without a bracket it returns false and changes nothing, so the caller must have set the
// defaults. The result tells graph_2d whether to use these limits or find them from the data.
bool read_axis_bracket(int skip_bit, double& lo, double& hi, double& division, int& subdivision)
{
    if (!gotc('[')) return false;
    if (gotc('!')) SVG_skip_auto_legends |= skip_bit;
    lo = required_operand();
    hi = required_operand();
    if (gotc('/')) {
        division = required_operand();
        // The subdivision is optional and must begin with a digit; otherwise the caller's value, 0
        // in graph_2d, stays and no tick is drawn long.
        if (isdigit(peep())) subdivision = imacnu();
    }
    if (gtnb() != ']') errmsg("Expected closing bracket");
    return true;
}

void check_divisions(double division, double lo, double hi, char axis)
{
    // A division of 0, which means no ticks, passes without a check. The test is written with a
    // negation so that a NaN leaves here too.
    if (!(division > 0)) return;
    // Ticks are counted outward from zero, so the limit farther from zero decides how many there
    // are. Limits 0 and 50 with a division of 0.001 would need 50000 steps and are refused. The
    // negated comparison below also refuses a quotient that is NaN.
    double reach = std::fmax(std::fabs(lo), std::fabs(hi));
    if (!(reach / division <= MAX_GRAPH_TICKS))
        myerr("Divisions of the %c axis too small (more than %i tick marks)", axis, MAX_GRAPH_TICKS);
}

// W or H of "var+": a whole number above 0 (above 1 for a text graph).
static int graph_size(const char* missing, const char* too_small, bool text_graph)
{
    // A missing number and a 0 give the same message. A text graph needs at least 2 because
    // text_graph divides the range by the size minus 1.
    if (!isdigit(peep())) errmsg(missing);
    int n = gtnu();
    if (n < 1) errmsg(missing);
    if (text_graph && n < 2) errmsg(too_small);
    return n;
}

// The symbol part of "var+": an opening character, '<' array '>' or R G B,
// and the matching closer. n: the number of points.
static void read_symbol(int n)
{
    // The position of the opener in this list is also the symbol number kept in svg_usesquares:
    // '(' 0 circle, '[' 1 square, '{' 2 diamond, '/' 3 connecting line. The closers and messages
    // must keep the same order.
    static const char open[] = "([{/", close[] = ")]}/";
    static const char* const wrong[] = {"Expected closing parenthesis for RGB color", "Expected closing brackets for RGB color",
                                        "Expected closing braces for RGB color", "Expected closing slash for RGB color"};
    int c = peep();
    // strchr would find the terminating zero if asked for character 0 and give index 4, past the
    // end of close and wrong; hence the test of c first.
    const char* at = c ? strchr(open, c) : nullptr;
    if (!at) return;
    gtnb();
    int kind = static_cast<int>(at - open);
    // With '<' the colours come from an array, one code per point, and the common plotter colour
    // stays as it was. Explicit R G B values replace that colour for later plots too.
    if (gotc('<')) indpenRGB = get_onedim_array(n);
    else {
        int r = integer(), g = integer(), b = integer();
        plottercolorR = r < 0 ? 0 : r;
        plottercolorG = g < 0 ? 0 : g;
        plottercolorB = b < 0 ? 0 : b;
    }
    if (gtnb() != close[kind]) errmsg(wrong[kind]);
    // Set once the closer has matched, so a malformed symbol part leaves the previous symbol in
    // force.
    svg_usesquares = kind;
}

// --- the SVG plot ---------------------------------------------------------------------------

namespace {
// The mapping of one plot cell: data to pixels.
struct cell_map {
    // x0 and y0 are the upper left corner of the cell in pixels, w and h its size.
    double x0, y0, w, h;
    double smlx, lrgx, smly, lrgy;        // limits, widened when equal
    // Pixels per data unit along each axis.
    double kx, ky;
    double X(double x) const { return x0 + kx * (x - smlx); }
    // Pixel y grows downward, so the distance is measured from the upper limit. With y0 10, h 300
    // and limits 0 to 10, ky is 30: the value 10 lands at pixel 10 and the value 0 at 310.
    double Y(double y) const { return y0 + ky * (lrgy - y); }
};
}  // namespace

// Builds the mapping from the limits in the plot request and the current grid cell, so svgsmlx to
// svglrgy must be set before it is called.
static cell_map current_cell()
{
    cell_map m;
    m.x0 = plot_cell_x0();
    m.y0 = plot_cell_y0();
    m.w = svg_plot_width;
    m.h = svg_plot_height;
    m.smlx = svgsmlx;
    // Equal limits would make the scale divide by zero. If all x are 5, the axis runs from 5 to 6
    // and the points sit on the left edge; equal y values sit on the bottom edge in the same way.
    m.lrgx = svglrgx == svgsmlx ? svgsmlx + 1 : svglrgx;
    m.smly = svgsmly;
    m.lrgy = svglrgy == svgsmly ? svgsmly + 1 : svglrgy;
    m.kx = m.w / (m.lrgx - m.smlx);
    m.ky = m.h / (m.lrgy - m.smly);
    return m;
}

// The limits themselves count as inside. A NaN coordinate fails every comparison, so such a point
// is treated as outside and not drawn.
static bool within(double x, double y, const cell_map& m)
{
    return m.smlx <= x && x <= m.lrgx && m.smly <= y && y <= m.lrgy;
}

// Gives the small pixel shift of the far end of a connecting segment. The signs follow the
// direction of the data; the caller adds ox but subtracts oy, because pixel y grows downward.
void connecting_offsets(double dx, double dy, double f, double g, double& ox, double& oy)
{
    ox = dx > 0 ? f : -f;
    oy = dy > 0 ? g : -g;
    // r: the slope's magnitude taken the way that is at least 1 when the
    // segment is steeper than it is wide (q = dx/dy; r = |dy/dx| when q < 1)
    double q = dy != 0 ? dx / dy : dx > 0 ? HUGE_VAL : dx < 0 ? -HUGE_VAL : NAN;
    double r;
    if (q < 1) r = dx != 0 ? std::fabs(dy / dx) : HUGE_VAL;
    else r = std::fabs(q);
    // Below a ratio of 2 the end shifts both ways; from 2 on the shift along the smaller
    // difference is dropped. With dx 1 and dy 4, r is 4 and ox becomes 0. For two equal points r
    // is NaN, the test fails and oy stays -g, so the segment keeps a length of g pixels.
    if (r < 2) return;
    if (std::fabs(dx) > std::fabs(dy)) oy = 0;
    else ox = 0;
}

// Ticks start on the lines where x and y are zero and point away from the plot: left from the
// vertical axis, down from the horizontal one. A long tick is 13 pixels, a short one 5.
static void tick_marks(const cell_map& m)
{
    double xz = m.X(0), yz = m.Y(0);
    // Walks from zero up to hi and from zero down to lo. Multiplying k by the division keeps
    // rounding errors from adding up. With division 5, sub 2 and limits -10 to 10, ticks stand at
    // 0, 5, 10, -5 and -10, and those at 0, 10 and -10 are long. Testing sub first avoids a
    // remainder by zero.
    auto ticks = [](double division, int sub, double lo, double hi, auto draw) {
        if (!(division > 0)) return;
        if (hi >= 0)
            for (int k = 0; k * division <= hi; ++k) draw(k * division, sub && k % sub == 0);
        if (lo < 0)
            for (int k = 0; -k * division >= lo; ++k) draw(-k * division, sub && k % sub == 0);
    };
    ticks(ydivisionis, ysubdivisionis, m.smly, m.lrgy, [&](double v, bool longer) {
        plot_SVG_MoveToEx(xz, m.Y(v));
        plot_SVG_LineTo(xz - (longer ? 13 : 5), m.Y(v));
    });
    ticks(xdivisionis, xsubdivisionis, m.smlx, m.lrgx, [&](double v, bool longer) {
        plot_SVG_MoveToEx(m.X(v), yz);
        plot_SVG_LineTo(m.X(v), yz + (longer ? 13 : 5));
    });
}

// The axis legends of a cell. The largest value ends at the far end of its
// axis and the smallest starts at the near end, so neither leaves the cell
// along its axis; the font shrinks until both fit side by side and until the
// legends fit into the margins beside and below the cell (offsets grow with
// the font: 25 and 35 pixels at the font size 26).
static void axis_legends(const cell_map& m)
{
    // The numbers are formatted before the font is chosen, because its size depends on how wide
    // they are.
    char lx[64], sx[64], ly[64], sy[64];
    snprintf(lx, sizeof lx, "%.4f", m.lrgx);
    snprintf(sx, sizeof sx, "%.4f", m.smlx);
    snprintf(ly, sizeof ly, "%.4f", m.lrgy);
    snprintf(sy, sizeof sy, "%.4f", m.smly);
    double f = SVG_mainfonsiz;
    bool xs = f != 0 && !(SVG_skip_auto_legends & 1), ys = f != 0 && !(SVG_skip_auto_legends & 2);
    double s = svg_graphsep;
    // The legend widths are asked for at font size 1, so dividing the cell width by their sum,
    // plus 1 for a gap, gives the largest size that fits. The last term is the margin's limit:
    // with svg_graphsep 20 it is 25 here and (20 + 15) / 1.75 = 20 for Y. The Y step starts from
    // the X result, so both axes share the smaller size.
    if (xs) f = std::min({f, m.w / (legend_width(lx, 1) + legend_width(sx, 1) + 1), 2 * s / 1.6});
    if (ys) f = std::min({f, m.h / (legend_width(ly, 1) + legend_width(sy, 1) + 1), (s + 15) / 1.75});
    // A very small or negative margin would give a negative size; 0 is the floor.
    f = std::max(f, 0.0);
    plot_out("<g stroke-width=\"1\" stroke=\"black\" font-family=\"Verdana\" font-size=\"%.1f\">\n", f);
    if (xs) {
        double y = m.y0 + m.h + 35 * f / 26;
        plot_out("<text x=\"%.0f\" y=\"%.0f\" stroke-width=\"1\" text-anchor=\"end\">%s</text>\n", m.x0 + m.w, y, lx);
        plot_out("<text x=\"%.0f\" y=\"%.0f\" stroke-width=\"1\">%s</text>\n", m.x0, y, sx);
    }
    if (ys) {
        // The Y legends are turned by -90 degrees about their own anchor and read upward. The
        // largest value is anchored at its end to stop at the top edge; the smallest starts at the
        // bottom edge.
        double x = m.x0 - 25 * f / 26, y = m.y0;
        plot_out("<text x=\"%.0f\" y=\"%.0f\" stroke-width=\"1\" text-anchor=\"end\" transform=\"rotate(-90 %.0f,%.0f )\">%s</text>\n",
                 x, y, x, y, ly);
        y = m.y0 + m.h;
        plot_out("<text x=\"%.0f\" y=\"%.0f\" stroke-width=\"1\" transform=\"rotate(-90 %.0f,%.0f )\">%s</text>\n", x, y, x, y, sy);
    }
    plot_out("</g>\n");
}

// Draws the lines and then the inserts, both in data units through the mapping of the cell.
// Nothing is tested against the limits, so an item outside them is placed outside the cell.
static void user_lines_and_texts(const cell_map& m, bool with_font)
{
    for (int i = 0; i < num_graph_userlines; ++i) {
        plot_SVG_SetUserlinePen(i);
        plot_SVG_MoveToEx(m.X(graph_userlines_from_x[i]), m.Y(graph_userlines_from_y[i]));
        plot_SVG_LineTo(m.X(graph_userlines_to_x[i]), m.Y(graph_userlines_to_y[i]));
    }
    for (int i = 0; i < num_graph_usertext; ++i)
        plot_text_insert(graph_usertext[i], m.X(graph_usertext[i].x), m.Y(graph_usertext[i].y), with_font);
}

// The '-' form of "var+": it draws the user items into the current cell without background, axes
// or points, so graph_2d must have stored explicit limits first.
static void svg_plot_user_lines() { user_lines_and_texts(current_cell(), true); }

static void SVG_plot_correlation(int background)
{
    // The request fields (arrays, number of points, limits, pen) must all be set by now. What is
    // written later covers what came earlier, so the order is background, axes, ticks, legends,
    // points and user items.
    cell_map m = current_cell();
    legisat = -1;
    // the background goes first: drawn over the axes it would hide them
    if (background == 1)
        plot_out("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" style=\"fill:rgb(230,230,230);stroke:black;stroke-width:1\" />\n",
                 m.x0, m.y0, m.w, m.h);
    else if (background == 2) {
        uint32_t c = graph_usercolor_background;
        plot_out("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" style=\"fill:rgb(%i,%i,%i);stroke:black;stroke-width:1\" />\n",
                 m.x0, m.y0, m.w, m.h, static_cast<int>(c & 255), static_cast<int>((c >> 8) & 255), static_cast<int>((c >> 16) & 255));
    }
    plot_SVG_SetPen();
    // The horizontal axis runs through y = 0, or along the bottom edge when no limit is below
    // zero. With limits -5 to 15 and a height of 200 it lies 200 * 15 / 20 = 150 pixels below the
    // top. The vertical axis is found likewise, measured from the left.
    double ya = m.smly >= 0 ? m.y0 + m.h : m.y0 + m.h * m.lrgy / (m.lrgy - m.smly);
    plot_SVG_MoveToEx(m.x0, ya);
    plot_SVG_LineTo(m.x0 + m.w, ya);
    double xa = m.smlx >= 0 ? m.x0 : m.x0 + m.w * m.smlx / (m.smlx - m.lrgx);
    plot_SVG_MoveToEx(xa, m.y0);
    plot_SVG_LineTo(xa, m.y0 + m.h);
    tick_marks(m);
    axis_legends(m);
    bool one = svgdojustone != 0;
    int n = static_cast<int>(svgmindi);
    // Symbol 3 needs two arrays to join points; with a single array it is passed on to the circle
    // call like the other symbols.
    auto set_template = [one](int symbol, int size, int r, int g, int b) {
        if (symbol == 3 && !one) plot_SVG_Set_Connecting_Pen(size, r, g, b);
        else plot_SVG_SetCircle(symbol, size, r, g, b);
    };
    set_template(svg_usesquares, svgpensize, plottercolorR, plottercolorG, plottercolorB);
    // The end shift of connecting segments is 1/2000 of the cell, 0.2 pixels for a width of 400.
    double f = m.w / 2000, g = m.h / 2000;
    for (int i = 0; i < n; ++i) {
        // Each point starts again from the common format, so a value taken from a per-point array
        // does not carry over to the next point. The pen is set anew in the loop only when such
        // arrays exist.
        int symbol = svg_usesquares, size = svgpensize, r = plottercolorR, gr = plottercolorG, b = plottercolorB;
        if (indpenRGB >= 0) symbol = set_ray_color_code(i, r, gr, b);
        if (indpensiz >= 0) size = set_ray_symbol_size(i);
        if (indpenRGB >= 0 || indpensiz >= 0) set_template(symbol, size, r, gr, b);
        double x, y;
        settworays(svgx, svgy, i, x, y);
        if (one || symbol != 3) {
            if (!within(x, y, m)) continue;
            // legisat is set just for the one drawing call and cleared after it, so no other line
            // or symbol gets a number. The shift adds the values skipped at the start of X, which
            // keeps the numbers those of the full array.
            legisat = i + SVG_x_ray_shift;
            plot_SVG_Circle(m.X(x), m.Y(y));
            legisat = -1;
            continue;
        }
        // The last point has no successor, so n points give at most n - 1 segments, each drawn
        // with the format of its first point.
        if (i == n - 1) break;
        double xj, yj;
        settworays(svgx, svgy, i + 1, xj, yj);
        // A segment with either end outside the limits is left out whole rather than cut at the
        // edge.
        if (!within(x, y, m) || !within(xj, yj, m)) continue;
        double ox, oy;
        connecting_offsets(xj - x, yj - y, f, g, ox, oy);
        legisat = i + SVG_x_ray_shift;
        plot_SVG_MoveToEx(m.X(x), m.Y(y));
        plot_SVG_LineTo(m.X(xj) + ox, m.Y(yj) - oy);
        legisat = -1;
    }
    user_lines_and_texts(m, false);
}

// --- the text graph -------------------------------------------------------------------------

namespace {
// The glyphs of the text graph: plain text, or the boxes of code page 437.
struct glyphs {
    // Besides choosing the characters, box tells text_graph to put an extra column before the
    // frame, where the '0' of the zero line goes.
    bool box;
    char top_left, top_right, bottom_left, bottom_right, across, down, top_tick, bottom_tick, left_tick, right_tick, cross;
};
const glyphs plain_glyphs = {false, '-', '-', '-', '-', '-', '|', '-', '-', '|', '|', '+'};
// The casts are needed because these codes exceed 127 and would be a narrowing error in braces
// where char is signed.
const glyphs box_glyphs = {true,
                           static_cast<char>(0xDA), static_cast<char>(0xBF), static_cast<char>(0xC0),
                           static_cast<char>(0xD9), static_cast<char>(0xC4), static_cast<char>(0xB3),
                           static_cast<char>(0xC2), static_cast<char>(0xC1), static_cast<char>(0xC3),
                           static_cast<char>(0xB4), static_cast<char>(0xC5)};
}  // namespace

// Follows the user's number format float_format; a longer result is cut to the buffer.
static std::string float_text(double v)
{
    char buffer[VARVAL_MAX];
    snprintf(buffer, sizeof buffer, float_format, v);
    return buffer;
}

// Sends a line of any length (the output line holds a couple of thousand
// characters), ended as joinem and newln end it.
static void graph_line(const std::string& line)
{
    for (size_t at = 0; at < line.size(); at += 1000) joinem(line.substr(at, 1000));
    newln();
}

static void text_graph(int w, int h, int n)
{
    double sx = (svglrgx - svgsmlx) / (w - 1), sy = (svglrgy - svgsmly) / (h - 1);
    auto col_lo = [&](int k) { return svgsmlx + (k - 1) * sx; };
    auto col_hi = [&](int k) { return svgsmlx + k * sx; };
    auto line_lo = [&](int r) { return svglrgy - r * sy; };
    auto line_hi = [&](int r) { return svglrgy - (r - 1) * sy; };
    // the last column and the top line take their upper ends too
    auto in_col = [&](double x, int k) { return x >= col_lo(k) && (x < col_hi(k) || (k == w && x <= col_hi(k))); };
    // When all values are equal the step is 0 and each cell shrinks to one value. The extra upper
    // ends then put every point in the last column and the top line instead of losing it.
    auto in_line = [&](double y, int r) { return y >= line_lo(r) && (y < line_hi(r) || (r == 1 && y <= line_hi(r))); };
    auto col_zero = [&](int k) { return col_lo(k) <= 0 && col_hi(k) > 0; };
    auto line_zero = [&](int r) { return line_lo(r) <= 0 && line_hi(r) > 0; };
    low_mark mark;
    size_t cells = static_cast<size_t>(w) * static_cast<size_t>(h);
    // The product is formed in size_t and checked because the allocator takes 32 bits: 70000 by
    // 70000 is 4900000000 and would wrap to a far too small block.
    if (cells > UINT32_MAX) errmsg("Not enough RAM for a text graph of", intvert(w), "by", intvert(h));
    char* hit = static_cast<char*>(zloram(static_cast<uint32_t>(cells)));
    // every cell a point falls in: the point's columns times its lines
    int* cols = lo_alloc<int>(static_cast<uint32_t>(w));
    for (int i = 0; i < n; ++i) {
        double x, y;
        settworays(svgx, svgy, i, x, y);
        int ncols = 0;
        for (int k = 1; k <= w; ++k)
            if (in_col(x, k)) cols[ncols++] = k;
        // A point outside the X limits, or one with a NaN, matches no column and is skipped before
        // the lines are searched.
        if (!ncols) continue;
        for (int r = 1; r <= h; ++r)
            if (in_line(y, r))
                for (int j = 0; j < ncols; ++j) hit[static_cast<size_t>(r - 1) * w + cols[j] - 1] = 1;
    }
    const glyphs& g = linux_trees ? plain_glyphs : box_glyphs;
    // A zero in the first or last column gets no tick, since the frame already stands there.
    auto inner_zero_col = [&](int k) { return col_zero(k) && k != 1 && k != w; };
    newln();
    graph_line(float_text(svglrgy));
    std::string line;
    if (g.box) {
        line.assign(1, ' ');
        line.push_back(g.top_left);
        for (int k = 1; k <= w; ++k) line += inner_zero_col(k) ? g.top_tick : g.across;
        line += g.top_right;
    } else line.assign(static_cast<size_t>(w) + 1, '-');
    graph_line(line);
    for (int r = 1; r <= h; ++r) {
        // Line h - 1 has the minimum as its lower end, so when the minimum is 0 the zero falls
        // there and the bottom frame serves as the axis. The last two lines and the top one are
        // therefore never drawn as a zero line.
        bool zero_line = line_zero(r) && r != 1 && r < h - 1;
        line.assign(1, g.box ? zero_line ? '0' : ' ' : '|');
        if (g.box) line.push_back(zero_line ? g.left_tick : g.down);
        for (int k = 1; k <= w; ++k) {
            // A point hides the axes beneath it. Where the zero column and the zero line meet, the
            // cross is drawn.
            if (hit[static_cast<size_t>(r - 1) * w + k - 1]) line += 'x';
            else if (col_zero(k) && k != 1) line += zero_line ? g.cross : g.down;
            else line += zero_line ? g.across : ' ';
        }
        if (!g.box) line += '|';
        else line += line_zero(r) && r < h - 1 ? g.right_tick : g.down;
        graph_line(line);
    }
    int k0 = 0;
    if (g.box) {
        line.assign(1, ' ');
        line.push_back(g.bottom_left);
        for (int k = 1; k <= w; ++k) {
            if (inner_zero_col(k) && !k0) k0 = k;
            line += inner_zero_col(k) ? g.bottom_tick : g.across;
        }
        line += g.bottom_right;
    } else line.assign(static_cast<size_t>(w) + 1, '-');
    graph_line(line);
    line.assign("Y=");
    line.append(float_text(svgsmly));
    line.append(", X=");
    line.append(float_text(svgsmlx));
    // Puts the '0' under the tick of the zero column. Column k of the frame is character k + 1,
    // counted from 0; padding the line to k0 characters and adding " 0" lands the digit at k0 + 1.
    // With k0 30 and 16 characters of text, p is 14. If the text already reaches that far, the '0'
    // is left out.
    long p = g.box && k0 ? k0 - static_cast<long>(line.size()) : 0;
    if (p >= 1) {
        line.append(static_cast<size_t>(p), ' ');
        line.append(" 0");
    }
    else p = 0;
    // Moves the X maximum towards the right edge, less 15 columns, twice the number precision and
    // the padding already used. When nothing is left a single blank separates the numbers.
    long pad = w - 15L - 2L * macfloat_precision - p;
    if (pad > 0) line.append(static_cast<size_t>(pad), ' ');
    line.push_back(' ');
    line.append(float_text(svglrgx));
    graph_line(line);
}

// --- "var+" ------------------------------------------------------------------------------------

static void graph_2d()
{
    // Reads the character straight after the '+': '+' grey background, '*' own colour, '-' user
    // items only. Any other character belongs to what follows and is put back.
    int mode = gtch();
    svgback_color = 0;
    if (mode == '+') svgback_color = 1;
    else if (mode == '*') {
        read_background_color("Color of background must end with with ')'");
        svgback_color = 2;
    } else if (mode == '-') {
        if (!have_svg_file) errmsg("Plotting just user lines is allowed only with an SVG file open");
    } else {
        ungtch();
        mode = 0;
    }
    bool lines_only = mode == '-';
    if (macprotmod != 2) errmsg("Graphs require protection mode 2");
    // Stands before read_user_items because the insert texts are placed in the arena there and are
    // needed until the plot is drawn.
    low_mark texts;
    read_user_items(2);
    if (lines_only && !num_graph_userlines && !num_graph_usertext)
        errmsg("The '-' option indicates plotting only user lines or text inserts,\nbut no user lines or text were defined!");
    // These fields outlive the call and read_axis_bracket leaves them alone when no bracket is
    // given, so an earlier plot's ticks or per-point arrays would return without this reset.
    // Colour and symbol are deliberately kept.
    xdivisionis = ydivisionis = 0;
    xsubdivisionis = ysubdivisionis = 0;
    SVG_skip_auto_legends = 0;
    indpensiz = indpenRGB = -1;
    svgpensize = 5;
    double minx = 0, maxx = 0, miny = 0, maxy = 0;
    int w = graph_size("Expected width (X)...", "Width of a text graph must be 2 or more", !lines_only);
    bool xgiven = read_axis_bracket(1, minx, maxx, xdivisionis, xsubdivisionis);
    int h = graph_size("Expected height (Y)...", "Height of a text graph must be 2 or more", !lines_only);
    bool ygiven = read_axis_bracket(2, miny, maxy, ydivisionis, ysubdivisionis);
    if (lines_only) {
        // Without arrays there is nothing to find limits from, so both brackets are required.
        if (!xgiven || !ygiven) errmsg("For plotting lines only, you need to indicate graph min/max explicitly (with [])");
        svgsmlx = minx, svglrgx = maxx, svgsmly = miny, svglrgy = maxy;
        svg_plot_user_lines();
        check_plot_writes();
        return;
    }
    // Ending the command after the sizes draws nothing, neither a plot nor a text graph.
    if (peep() == ';') return;
    array_span xa, ya;
    int n;
    get_two_arrays(xa, ya, n);
    // A negative start of the second array means that one array was given. Its values are then
    // plotted against their index, and no size or symbol part is read.
    bool one = ya.start < 0;
    if (!one && peep() != ';') {
        if (gotc('<')) indpensiz = get_onedim_array(n);
        else svgpensize = checked_symbol_size(integer());
        read_symbol(n);
    }
    if (indpensiz >= 0) check_symbol_sizes(n);
    // automatic limits: a point outside the only bracket given is left out of the scan
    double lox = 20000000, hix = -20000000, loy = 20000000, hiy = -20000000;
    for (int i = 0; i < n; ++i) {
        double x, y;
        settworays(xa.start, ya.start, i, x, y);
        // One infinite value would stretch the axis without end, so points that are not finite do
        // not take part in the limits.
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        // With X limited to 0 to 10, a point at x = 50 is not shown and must not stretch the Y
        // axis. With both brackets given the scan has no effect on the limits.
        if (xgiven && !ygiven && (x < minx || x > maxx)) continue;
        if (ygiven && !xgiven && (y < miny || y > maxy)) continue;
        lox = std::fmin(lox, x), hix = std::fmax(hix, x);
        loy = std::fmin(loy, y), hiy = std::fmax(hiy, y);
    }
    svgsmlx = xgiven ? minx : lox, svglrgx = xgiven ? maxx : hix;
    svgsmly = ygiven ? miny : loy, svglrgy = ygiven ? maxy : hiy;
    // The writers take the arrays and the number of points from these globals, so they must be set
    // before either graph is drawn.
    svgx = xa.start;
    svgy = ya.start;
    svgdojustone = one;
    svgmindi = n;
    // The SVG plot needs an open file, while the text graph below is printed in either case. Tick
    // marks exist only in the SVG plot, so only here are the divisions checked, and this must wait
    // until the final limits are known.
    if (have_svg_file) {
        check_divisions(xdivisionis, svgsmlx, svglrgx, 'X');
        check_divisions(ydivisionis, svgsmly, svglrgy, 'Y');
        SVG_plot_correlation(svgback_color);
        check_plot_writes();
    }
    text_graph(w, h, n);
}

// --- "var!" ------------------------------------------------------------------------------------

// A number of the font and thickness forms: a plain unsigned decimal.
static double plain_number(const char* missing)
{
    // A negative result is taken as a missing number and refused; 0 is valid and switches the item
    // off.
    double v = gtdouble();
    if (v < 0) errmsg(missing);
    return v;
}

// The sign is read apart from the number. If no number follows, the shift is 0 instead of an
// error.
static double signed_plain_number()
{
    bool negative = gotc('-');
    double v = gtdouble();
    if (v < 0) v = 0;
    return negative ? -v : v;
}

static bool shift_follows()
{
    int c = peep();
    return isdigit(c) || c == '-';
}

// One shift of "var!+": [-]N, the cell moved to within 0..limit-1.
static void shift_cell(int& at, int limit, const char* missing, const char* beyond, const char* below)
{
    // The '-' is taken first, as a direction, so a negative operand after it is an error. With 4
    // columns and the cell at 2, a shift of 1 gives 3, while 2 is refused as beyond the grid and
    // -3 as below 0. The cell changes only after both tests.
    bool back = gotc('-');
    double v = required_operand();
    if (v < 0) errmsg(missing);
    int n = to_int32(v);
    long target = back ? static_cast<long>(at) - n : static_cast<long>(at) + n;
    if (target >= limit) myerr(beyond, back ? -n : n, limit, at);
    if (target < 0) myerr(below, n, at);
    at = static_cast<int>(target);
}

// Cells count from 0, so a grid of 3 accepts 0, 1 and 2.
static void position_cell(int& at, int limit, const char* missing, const char* beyond)
{
    double v = required_operand();
    if (v < 0) errmsg(missing);
    int n = to_int32(v);
    if (n >= limit) myerr(beyond, n, limit);
    at = n;
}

static void plot_title()
{
    if (!have_svg_file) errmsg("Use \"!!\" to add legends to open SVG files (none open)");
    if (gotc('+')) required_operand();
    std::string title = plot_text_input(MAX_GRAPH_TITLE, "Title too long (max. 1000 characters)", true);
    if (title.empty()) return;
    // Each cell takes its own size plus a margin on both sides. With a margin of 40 and a width of
    // 400, column 1 starts 480 pixels further and its title stands at 40 + 20 + 480 = 540.
    double x = svg_graphsep + 20 + svg_at_column * (svg_plot_width + 2.0 * svg_graphsep);
    double y = svg_at_row * (svg_plot_height + 2.0 * svg_graphsep) + 30;
    // The font is chosen from the plain title, since an escaped character shows as one on the
    // page; the escaped form is what goes into the file.
    plot_out("<text x=\"%.1f\" y=\"%.0f.0\" stroke-width=\"2\"%s>%s</text>\n", x, y,
             plot_title_font(title.c_str(), x, svg_at_column).c_str(), xml_escape(title).c_str());
    check_plot_writes();
}

static void plot_options()
{
    SVG_skip_auto_legends = 0;
    int c = peep();
    switch (c) {
    // The size may be followed by a right shift and then an up shift. The second is looked for
    // only after the first, and a shift left out keeps its old value.
    case '>':
        gtnb();
        SVG_legfonsiz = plain_number("Give font size (0-n)");
        if (shift_follows()) {
            SVG_leg_xshif = signed_plain_number();
            if (shift_follows()) SVG_leg_yshif = signed_plain_number();
        }
        return;
    case ':':
        gtnb();
        SVG_mainfonsiz = plain_number("Give font size (0-n)");
        return;
    case '*':
        gtnb();
        svg_user_line_thickness = plain_number("Expected line-thickness for SVG graphs");
        return;
    case '!':
        gtnb();
        plot_title();
        return;
    // The row is optional and handled after the column, so a bad row shift is reported when the
    // column has already moved.
    case '+':
        gtnb();
        shift_cell(svg_at_column, svg_num_columns, "Number of columns to shift expected",
                   "Can't shift %i columns (max. set to %i, now at %i)", "Can't shift %i columns left (now at %i)");
        if (gotc(','))
            shift_cell(svg_at_row, svg_num_rows, "Number of rows to shift expected", "Can't shift %i rows (max. set to %i, now at %i)",
                       "Can't shift %i rows up (now at %i)");
        return;
    case '=':
        gtnb();
        position_cell(svg_at_column, svg_num_columns, "Number of column expected", "Can't position at column %i (max. set to %i)");
        if (gotc(',')) position_cell(svg_at_row, svg_num_rows, "Number of row expected", "Can't position at row %i (max. set to %i)");
        return;
    // The ';' is left unread, as the end of the command.
    case ';': close_SVG_diagram(); return;
    default: break;
    }
    if (!rdfilename()) errmsg("File name expected after \"!\"");
    // Copied at once, so that reading the title cannot disturb the name.
    std::string name = cmdname;
    std::string title = plot_text_input(MAX_GRAPH_TITLE, "Title too long (max. 1000 characters)", true);
    open_plot_file(name.c_str(), title.c_str());
}

// c is the character after "var", seen by the caller but not yet read; it is consumed here. '!'
// goes to the options and anything else is taken as a graph.
void graphcom(int c)
{
    gtnb();
    if (c == '!') plot_options();
    else graph_2d();
}

// Hooks the graph, rotation and scaling commands into the "var" and "set" parsers through function
// pointers, so it must run before such a command is carried out.
void graphs_startup()
{
    var_plot_op = graphcom;
    var_3d_op = graphcom_3d;
    set_rotate_op = rotate_3d_variable;
    set_mds_op = do_mds;
}
