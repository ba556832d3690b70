// "barplot": one SVG file at a time, possibly a grid of graphs, each with its
// frame; every call adds elements at the end of the file. The frame, column
// geometry, fonts and scale persist between calls in one record. Texts are
// XML-escaped; writes are checked after every call and at the close.
#include "script/barplot.h"
#include "script/expr.h"
#include "script/macro.h"
#include "script/plotarrays.h"
#include "script/plotfile.h"
#include "script/vars.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/safefile.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/newick.h"
#include "trees/svg.h"
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

// Turns the options of one command into SVG elements written straight to the open file. barplotcom
// picks the option and hands over to a routine that reads its own arguments, changes the layout in
// bp and writes through out. Opening has to come first, because it resets bp and writes the header
// and the outer group. After that bars and legends advance separate column counters, and a change
// of font closes the current group and opens another. Bars and divisions share the scale held in
// usmax and usmin, so it has to be the same for both if they are to agree.
constexpr int BARPLOT_NAME = 160;         // bytes of the file name, the zero included
constexpr size_t BARPLOT_TEXT = 1000;     // characters of a title; a legend is shorter
constexpr int MAX_DIVISIONS = 10000;      // lines or numbers one call may write
constexpr int MAX_COLUMNS = 100000;       // bar columns of one frame
constexpr int MAX_TILES = 1000;           // graphs in a row or a column of the grid

namespace {
// Options can only give components of 0 or more, so a negative r is free to mean "no colour", as
// in upcolor.
struct rgb {
    int r, g, b;
};

// The values here are what a newly opened file starts with; open_barplot assigns a fresh record
// and keeps only usmin from the old one.
struct barplot_state_rec {
    safe_output barfile;                  // renamed over barfilename when closed
    int tile_cols = 1, tile_rows = 1;
    int tile_col = 0, tile_row = 0;
    double tile_x = 0, tile_y = 0;
    double frame_width = 500, frame_height = 300;
    int numcols = 2;
    double colwidth = 25, separation = 225;
    double legend_font = 20, scale_font = 20;
    int italic = 0;
    rgb background = {230, 230, 230};
    // extrax is the left margin in force and can be moved by "reset shift"; tile_extrax keeps the
    // margin as it was at the opening, so the width of a tile stays the same for the whole file.
    double extrax = 75, tile_extrax = 75, extray = 0;
    // A usmax of 0 or less means that no top is set, and each plot then takes its own from the
    // data. usmin counts only when above 0.
    double usmax = -1, usmin = 0;
    // The next bar column and the next legend column, counted from 0 and advanced independently of
    // each other.
    int colpos = 0, legpos = 0;
    double legmove = 0, yshift = 0;
    // Set by "legend at" and cleared by the legend or range that uses the position, so one "at"
    // places one legend.
    int at_pending = 0;
    double at_x = 0, at_y = 0;
    rgb upcolor = {-1, -1, -1};
};
}  // namespace

#define BARPLOT_FILE_STATE(X, A) \
    X(state, barplot_state_rec, bp, {})                      /* the open file and its layout */ \
    A(state, char, barfilename, [BARPLOT_NAME], {})          /* name of the file last opened */
VUK_FILE_STATE(BARPLOT_FILE_STATE)

static void out(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Needs an open file. The result of the write is not looked at here; check_writes does that once
// the option has finished.
static void out(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vfprintf(bp.barfile.f, format, ap);
    va_end(ap);
}

// Closes the file: finished, it is renamed over its name (false when a write
// or the rename failed); unfinished, it is removed and the name keeps the
// file it had.
static bool close_barfile(bool finish)
{
    // Nothing open counts as success, so callers can close without asking first.
    if (!bp.barfile.f) return true;
    if (!finish) {
        bp.barfile.discard();
        return false;
    }
    // One closing tag is enough, because group_switch closes a group whenever it opens another and
    // so exactly one is open at this point.
    fputs("</g>\n</svg>\n", bp.barfile.f);
    return bp.barfile.commit();
}

static void check_writes()
{
    if (!bp.barfile.f || svg_writes_ok(bp.barfile.f)) return;
    close_barfile(false);
    errmsg("Could not write to SVG file", barfilename, "(the file is closed)");
}

// --- numbers ----------------------------------------------------------------------------------

// A number that must be 0 or more (above 0 with positive).
static double value_for(const char* what, bool positive = false)
{
    if (peep() == ';') errmsg("Syntax error: value needed for", what);
    double v = macnu();
    // NaN needs its own test, since it compares false with v < 0 and with v == 0.
    if (v < 0 || (positive && v == 0) || std::isnan(v)) errmsg("Syntax error: value needed for", what);
    return v;
}

// Accepts 0 unless positive is set. The number is tested for being whole before it is converted,
// so 2.5 is refused and not cut to 2.
static int int_for(const char* what, bool positive = false)
{
    double v = value_for(what, positive);
    if (!is_whole(v)) errmsg("Expected integral number");
    return to_int32(v);
}

// A count above 0 and at most max ("... must be at most max" beyond it).
static int count_for(const char* what, const char* name, int max)
{
    int n = int_for(what, true);
    if (n > max) myerr("%s must be at most %i", name, max);
    return n;
}

static rgb color_for()
{
    rgb c;
    c.r = int_for("RGB color");
    c.g = int_for("RGB color");
    c.b = int_for("RGB color");
    return c;
}

// Only peeps, so the digit or minus sign is still there for the macnu that follows.
static bool number_follows()
{
    int c = peep();
    return isdigit(c) || c == '-';
}

// A word of the option list (letters, lower case); the first name of names
// it abbreviates, or -1. Empty: -2.
static int option_word(const char* const* names, int n)
{
    // The end of the options gets a code of its own, so that callers can tell it from a word they
    // do not know.
    if (!rdcmd() || !cmdname[0]) return -2;
    // The first match wins, so the order of names settles short forms: in the list of "open", "s"
    // is tried against "size" before "separation".
    for (int i = 0; i < n; ++i)
        if (!brevcomp(cmdname, names[i])) return i;
    return -1;
}

// The next sub-option of an option: its index, or -1 when no word follows;
// any other word is the error unknown.
static int next_option(const char* const* names, int n, const char* unknown)
{
    int k = option_word(names, n);
    if (k == -1) errmsg(unknown, cmdname);
    return k < 0 ? -1 : k;
}

// --- layout ----------------------------------------------------------------------------------

static void column_layout()
{
    // A column is 25 wide unless that many do not fit. In a frame of 500, 2 columns need 50, so
    // the width stays 25 and the separation is 500/2 - 25 = 225; 40 columns would need 1000, so
    // the width becomes 12.5 and the separation 0.
    bp.colwidth = bp.numcols * 25 > bp.frame_width ? bp.frame_width / bp.numcols : 25;
    bp.separation = bp.frame_width / bp.numcols - bp.colwidth;
}

// Built on tile_extrax, not extrax, so a later shift of the margin does not move the tiles. With
// the defaults a tile is 500 + 50 + 75 = 625 wide.
static double tile_width() { return bp.frame_width + 50 + bp.tile_extrax; }
// Leaves room above the frame for the title and below it for the legends; with the defaults 300 +
// 150 + 20 + 0 = 470.
static double tile_height() { return bp.frame_height + 150 + bp.legend_font + bp.extray; }
static const char* font_style() { return bp.italic ? " font-style=\"italic\"" : " font-style=\"normal\""; }

// Texts keep this far from the edges of their graph (their outline included).
constexpr double EDGE = 2;
// The font size attribute of a text written smaller than the legends' font
// (empty at that font).
static std::string font_attribute(double size) { return size >= bp.legend_font ? std::string() : font_size_attribute(size); }

// A white fill gets an outline of 3 and other fills one of 1.
static void frame(double x, double y, double w, double h, rgb c)
{
    out("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" style=\"fill:rgb", x, y, w, h);
    if (c.r == 255 && c.g == 255 && c.b == 255) out("(255,255,255);stroke:black;stroke-width:3\" />\n");
    else out("(%i,%i,%i);stroke:black;stroke-width:1\" />\n", c.r, c.g, c.b);
}

// --- open and close ---------------------------------------------------------------------------

static void open_options(bool& width_given, bool& separation_given)
{
    // The switch goes by the position in this list, so names and cases have to be changed
    // together. "nofill" is accepted and changes nothing.
    static const char* const names[] = {"nofill", "size", "color", "font", "numcols", "extrax", "extray", "separation", "width", "tiled"};
    for (int k; (k = next_option(names, 10, "Unrecognized option for \"barplot open\":")) >= 0;) {
        switch (k) {
        case 0: break;
        case 1:
            bp.frame_width = value_for("graph width");
            bp.frame_height = value_for("graph height");
            break;
        case 2: bp.background = color_for(); break;
        case 3: bp.legend_font = bp.scale_font = value_for("fontsize"); break;
        case 4: bp.numcols = count_for("number of columns", "Number of columns", MAX_COLUMNS); break;
        case 5:
            if (!number_follows()) errmsg("Expected value for \"extrax\" (left margin)");
            // Added to the default margin, while "extray" replaces its value: "extrax 25" gives
            // 100, "extray 25" gives 25.
            bp.extrax += macnu();
            break;
        case 6:
            if (!number_follows()) errmsg("Expected value for \"extray\" (upper margin)");
            bp.extray = macnu();
            break;
        case 7:
            bp.separation = value_for("column separation");
            separation_given = true;
            break;
        case 8:
            bp.colwidth = value_for("column width");
            width_given = true;
            break;
        case 9:
            bp.tile_cols = count_for("number of graph columns", "Number of graph columns", MAX_TILES);
            // The rows are optional: "3x2" makes 3 columns and 2 rows, and "3" alone leaves a
            // single row.
            if (gotc('x') || gotc('X')) bp.tile_rows = count_for("number of graph rows ", "Number of graph rows", MAX_TILES);
            break;
        }
    }
}

static void open_barplot()
{
    if (!rdfilename()) errmsg("Give name of SVG file to open, and options");
    // Copied because reading the options overwrites cmdname, and the name is needed again
    // afterwards.
    std::string name = cmdname;
    // Tested before the file already open is closed, so a name that is too long leaves that file
    // open and usable.
    if (name.size() >= BARPLOT_NAME) myerr("File name too long (max. %i characters)", BARPLOT_NAME - 1);
    refuse_held(name.c_str(), bp.barfile.hold);
    // a file still open is finished before the next one starts
    if (!close_barfile(true)) errmsg("Could not write to SVG file", barfilename);
    if (warning && access(name.c_str(), F_OK) == 0) warnem("File", name, "exists. Overwrite?");
    snprintf(barfilename, sizeof barfilename, "%s", name.c_str());
    // The bottom of the scale outlives the reset below; the top does not, and goes back to unset.
    double usmin = bp.usmin;
    bp = barplot_state_rec{};
    bp.usmin = usmin;
    bool width_given = false, separation_given = false;
    open_options(width_given, separation_given);
    // column_layout has to wait until all options are read, as it depends on the frame width and
    // the number of columns, and it overwrites both fields. Values given by the user are therefore
    // kept here and put back after it.
    double width = bp.colwidth, separation = bp.separation;
    column_layout();
    if (width_given) bp.colwidth = width;
    // A given separation is used as it stands. Otherwise it is worked out again from the final
    // column width: a width of 40 with 2 columns in a frame of 500 leaves 250 - 40 = 210.
    if (separation_given) bp.separation = separation;
    else bp.separation = bp.frame_width / bp.numcols - bp.colwidth;
    if (!bp.barfile.open(name.c_str(), "wb", "the plot file of \"barplot\"")) errmsg("Sorry, can't open file", name, "for plotting");
    // Has to be set after the options and before the first call of tile_width, which depends on
    // it.
    bp.tile_extrax = bp.extrax;
    double tw = tile_width(), th = tile_height();
    out("<?xml version=\"1.0\"?>\n<svg width=\"%.1f\" height=\"%.1f\" xmlns=\"http://www.w3.org/2000/svg\">\n",
        bp.tile_cols == 1 ? tw : tw * bp.tile_cols, bp.tile_rows == 1 ? th : th * bp.tile_rows);
    // Sets the font that later texts inherit. group_switch relies on this group being open.
    out("<g stroke-width=\"2\" stroke=\"black\" font-family=\"Verdana\" font-size=\"%.1f\">\n", bp.legend_font);
    // SVG paints in document order, so all frames are written now and whatever is added later
    // appears on top of them.
    for (int i = 0; i < bp.tile_cols; ++i)
        for (int j = 0; j < bp.tile_rows; ++j) frame(tw * i + bp.extrax, th * j + 50, bp.frame_width, bp.frame_height, bp.background);
    check_writes();
    myp("Opened file %s for plotting %i columns\n", skip_path_in(name.c_str()), bp.numcols);
}

// vuk_main calls this outside its try block, so a failure goes to lost_output and not to errmsg.
void finish_barplot_file()
{
    if (!close_barfile(true)) lost_output("Could not write to SVG file", barfilename);
}

// --- bars ---------------------------------------------------------------------------------------

// The cell of a variable named in lower-case letters (or given by number).
static int giveme_var_num(const char* name)
{
    // A leading digit means a cell number. It has to lie below num_defdvarnames, and it cannot be
    // negative, because a minus sign does not take this branch.
    if (isdigit(static_cast<unsigned char>(name[0]))) {
        int n = atoi(name);
        if (n >= num_defdvarnames) errmsg("No variable", intvert(n), "has been defined");
        return n;
    }
    int cell = find_varname(name);
    if (cell < 0) errmsg("Unrecognized variable name:", name);
    return cell;
}

// With usmin 10 and usmax 110 the scale spans 100, and above_min places a value of 60 at 50 on it.
// A usmin of 0 or less leaves both untouched.
static double scale_max() { return bp.usmin > 0 ? bp.usmax - bp.usmin : bp.usmax; }
static double above_min(double v) { return bp.usmin > 0 ? v - bp.usmin : v; }

// Without a stroke colour the outline is black.
static void rect(double x, double y, double w, double h, rgb fill, const rgb* stroke)
{
    out("<rect x=\"%.1f\" y=\"%.1f\"", x, y);
    out(" width=\"%.1f\" height=\"%.1f\"", w, h);
    if (stroke) out(" style=\"fill:rgb(%i,%i,%i);stroke:rgb(%i,%i,%i);stroke-width:1\"/>\n", fill.r, fill.g, fill.b, stroke->r, stroke->g, stroke->b);
    else out(" style=\"fill:rgb(%i,%i,%i);stroke:black;stroke-width:1\"/>\n", fill.r, fill.g, fill.b);
}

// 0 is stored as -1, the mark for "not set", so "usmax 0" brings back the top taken from the data.
static void usmax_option(double& target)
{
    double v = value_for("user  plot height");
    target = v == 0 ? -1 : v;
}

static void plot_bars()
{
    if (!rdcmd() || !cmdname[0]) errmsg("Option expected for \"barplot plot\"");
    if (!strcmp(cmdname, "empty")) {
        // Skips columns without drawing, one when no number is given. The sum is made in 64 bits
        // and capped, so a huge count cannot overflow colpos.
        long long skip = peep() == ';' ? 1 : to_int32(value_for("number of emtpy slots"));
        bp.colpos = static_cast<int>(std::min<long long>(bp.colpos + skip, INT32_MAX));
        return;
    }
    std::string name = cmdname;
    int cell = giveme_var_num(name.c_str());
    // Without protection there are no sizes to read, and the number of bars is taken from them.
    if (!macprotmod) errmsg("Bar plots need the sizes of arrays (protection mode 1 or 2)");
    // Only the first dimension counts. A variable without dimensions gives a single bar.
    int count = var_ndims(cell) > 0 ? var_sizes(cell)[0] : 1;
    if (count < 1) count = 1;
    // The end of the array is tested before any cell is read. The sum is made in long, so that a
    // cell number near the limit of int does not overflow.
    if (!var_in_store(static_cast<long>(cell) + count - 1)) errmsg("Variable does not exist");
    // "upcolor" holds for one call only, unlike usmax and usmin, which stay in force for later
    // calls.
    bp.upcolor = {-1, -1, -1};
    // Negative means whole bars; a size above 0 draws only a strip at the height of each value.
    double notch = -1;
    rgb color = {0, 0, 255};
    static const char* const names[] = {"notch", "color", "upcolor", "usmax", "usmin"};
    for (int k; (k = next_option(names, 5, "Unrecognized option for \"barplot plot\":")) >= 0;) {
        switch (k) {
        case 0: notch = value_for("notch size"); break;
        case 1: color = color_for(); break;
        case 2: bp.upcolor = color_for(); break;
        case 3: usmax_option(bp.usmax); break;
        case 4: usmax_option(bp.usmin); break;
        }
    }
    // Without usmax the largest element is the top, and never less than 0. fmax passes over NaN
    // elements. Two calls without usmax can therefore be drawn to different scales.
    double top = bp.usmax > 0 ? bp.usmax : 0;
    if (bp.usmax <= 0)
        for (int i = 0; i < count; ++i) top = std::fmax(top, getvar(cell + i));
    double scale = bp.usmin > 0 ? top - bp.usmin : top;
    double w = bp.frame_width, h = bp.frame_height, e = bp.extrax;
    for (int i = 0; i < count; ++i, ++bp.colpos) {
        // Half a separation comes before the first column. With the defaults the first bar starts
        // at 75 + 112.5 = 187.5 and the second 250 further on, at 437.5.
        double xs = bp.tile_x + e + bp.separation / 2 + (bp.separation + bp.colwidth) * bp.colpos;
        // Only the left edge of the bar is compared with the right edge of the frame.
        if (xs > bp.tile_x + e + w) errmsg("Cannot plot requested bar --it's to the right of graph");
        double u = above_min(getvar(cell + i));
        // Values below the bottom of the scale, NaN and infinities draw nothing but still use up
        // their column, because the loop header advances colpos.
        if (!(u >= 0) || !std::isfinite(u)) continue;
        // a scale of 0 (nothing above the bottom) draws zeros as the least bar
        if (scale <= 0 && u > 0) errmsg("Top of scale (\"usmax\") must be above its bottom (\"usmin\")");
        // For a value of 50 on a scale of 100 in a frame 300 high, part is 150. The bar gets one
        // unit more, 151, so that a zero still shows, and starts at y = 50 + 300 - 151 = 199.
        double part = scale > 0 ? u * h / scale : 0;
        double height = part + 1;
        // Fills the space above the value and is drawn before the bar. In the same example it runs
        // from 49 to 200, so the bar covers the join. fmax keeps the height from going negative
        // when a value exceeds usmax.
        if (bp.upcolor.r >= 0) rect(xs, bp.tile_y + 49, bp.colwidth, std::fmax(h - part + 1, 0), bp.upcolor, nullptr);
        // The strip is centred on the top edge of the bar that would have been drawn, half of it
        // above and half below.
        if (notch > 0) rect(xs, bp.tile_y + 50 + h - height - notch / 2, bp.colwidth, notch, color, &color);
        else rect(xs, bp.tile_y + 50 + h - height, bp.colwidth, height, color, nullptr);
    }
}

// --- texts ----------------------------------------------------------------------------------------

static void group_switch(double size, bool with_style)
{
    // Ends the current group and starts the next in one write, which keeps exactly one group open
    // for close_barfile to end. Elements already written keep their font.
    if (with_style)
        out("</g><g stroke-width=\"2\"  stroke=\"black\" font-style=\"%s\" font-family=\"Verdana\" font-size=\"%.1f\">\n",
            bp.italic ? "italic" : "normal", size);
    else out("</g><g stroke-width=\"2\" stroke=\"black\" font-family=\"Verdana\" font-size=\"%.1f\">\n", size);
}

// Takes any number of words, for example a size followed by "italics". A new group is needed only
// when the style or the legend font changed; a new scale font waits for the next "divide", which
// opens a group for its labels.
static void font_option()
{
    int italic = bp.italic;
    double size = bp.legend_font;
    while (rdfilename()) {
        std::string word = cmdname;
        if (isdigit(static_cast<unsigned char>(word[0]))) bp.legend_font = atoi(word.c_str());
        else if (!brevcomp(word.c_str(), "italics")) bp.italic = 1;
        else if (!brevcomp(word.c_str(), "normal")) bp.italic = 0;
        else if (!brevcomp(word.c_str(), "scale")) bp.scale_font = value_for("scale font size");
        else errmsg("For \"barplot font\" use italics, normal, or font size");
    }
    if (italic != bp.italic || size != bp.legend_font) group_switch(bp.legend_font, true);
}

static void title_option()
{
    double offset = 0;
    // The sign is taken off first and applied by hand, so both "+10" and "-10" move the title from
    // its usual place.
    if (gotc('+')) offset = macnu();
    else if (gotc('-')) offset = -macnu();
    std::string text = plot_text_input(BARPLOT_TEXT, "Title too long (max. 1000 characters)", true);
    // a long title is written smaller, so that it ends within its graph
    double x = bp.tile_x + 20 + bp.extrax + offset;
    // The room runs from the start of the text to just inside the right edge of the tile. With the
    // defaults x is 95, which leaves 625 - 2 - 95 = 528.
    double size = font_to_fit(text.c_str(), bp.legend_font, bp.tile_x + tile_width() - EDGE - x);
    out("<text x=\"%.1f\" y=\"%.1f\"%s", x, bp.tile_y + 25, font_attribute(size).c_str());
    out("%s stroke-width=\"1\">%s</text>\n", font_style(), xml_escape(text).c_str());
}

static void reset_option()
{
    static const char* const names[] = {"plot", "width", "shift", "separation", "numcols"};
    for (int k; (k = next_option(names, 5, "Unrecognized option for \"barplot reset\":")) >= 0;) {
        switch (k) {
        // Later bars start again at the first column, over those already drawn there.
        case 0: bp.colpos = 0; break;
        case 1: bp.colwidth = value_for("column width"); break;
        case 2: bp.extrax += macnu(); break;
        // Adds up over calls and moves what is drawn from now on; frames already in the file stay
        // where they are.
        case 3: bp.separation = value_for("column separation"); break;
        case 4:
            bp.numcols = count_for("number of columns", "Number of columns", MAX_COLUMNS);
            // Replaces both the column width and the separation, so values meant to differ have to
            // be given after "numcols".
            column_layout();
            break;
        }
    }
}

// --- legends --------------------------------------------------------------------------------------

namespace {
// One legend element: its text, where it goes, its angle.
struct legend_place {
    // Coordinates are those of the whole file, with the offset of the tile already added. The
    // angle is in degrees, as the SVG rotate transform takes it.
    double x, y, angle;
    bool at;                              // placed by "at"
    double size = 0;                      // font size when smaller than the legends' (0: theirs)
    bool middle = false;                  // x is the middle of the text, not its start
};
}  // namespace

static void legend_element(const legend_place& p, const std::string& text)
{
    // Only unrotated text uses size and middle; the callers work them out for an angle of 0 alone.
    if (p.angle == 0) {
        out("<text x=\"%.1f\" y=\"%.1f\"%s%s", p.x, p.y, p.size > 0 ? font_attribute(p.size).c_str() : "",
            p.middle ? " text-anchor=\"middle\"" : "");
        out("%s stroke-width=\"1\">%s</text>\n", font_style(), xml_escape(text).c_str());
        return;
    }
    // Text turned by a negative angle pivots on the middle of its column, half a column width to
    // the right of its start. Other text, and text placed by "at", pivots on its start.
    double cx = p.angle < 0 && !p.at ? p.x + bp.colwidth / 2 : p.x;
    out("<text x=\"%.1f\" y=\"%.1f\" stroke-width=\"1\"", p.x, p.y);
    out("%s transform=\"rotate(%.1f,%.1f,%.1f )\">%s</text>\n", font_style(), p.angle, cx, p.y, xml_escape(text).c_str());
}

// The same formula as the left edge of a bar in plot_bars, so legend n stands under bar n. The two
// have to be changed together.
static double legend_x(int pos)
{
    return bp.tile_x + bp.extrax + bp.separation / 2 + (bp.separation + bp.colwidth) * pos;
}
// With the defaults this is 300 + 60 + 20 = 380, and number_baseline is 20 lower at 400, so a row
// of texts and a row of numbers can both stand under one graph. "legend move" shifts both.
static double text_baseline() { return bp.tile_y + bp.frame_height + 60 + bp.legend_font + bp.legmove; }
static double number_baseline() { return bp.tile_y + bp.frame_height + 80 + bp.legend_font + bp.legmove; }

// The format has to take exactly one double; longer results are cut to the buffer.
static std::string number_text(const char* format, double v)
{
    char text[VARVAL_MAX];
    snprintf(text, sizeof text, format, v);
    return text;
}

// The font size, at most the legends' font, at which numbers written at xs
// (their middle there, or their start) keep a gap between neighbours and stay
// within from..to. A bound no font can meet (neighbours at one place, a
// number placed outside) is left out.
static double numbers_font(const std::vector<std::string>& texts, const std::vector<double>& xs, bool middle, double from,
                           double to)
{
    constexpr double GAP = 4;
    double size = bp.legend_font;
    // Width is taken to grow in proportion to the font size, so the largest size that fits is the
    // room divided by the width at size 1: a room of 36 for a text 2.4 wide allows 15.
    auto limit = [&](double room, double width) {
        if (room > 0 && width > 0) size = std::fmin(size, room / width);
    };
    size_t n = texts.size();
    std::vector<double> width(n);
    for (size_t i = 0; i < n; ++i) width[i] = text_width(texts[i].c_str(), 1);
    double before = middle ? 0.5 : 0;  // the share of a number left of its place
    // Centred numbers share the gap, half of each; numbers that start at their places need the
    // full width of the left one.
    for (size_t i = 0; i + 1 < n; ++i) limit(xs[i + 1] - xs[i] - GAP, (1 - before) * width[i] + before * width[i + 1]);
    if (n) {
        // The first and last numbers are the ones that can cross the edges, so only they are
        // compared with from and to.
        limit(xs[0] - from, before * width[0]);
        limit(to - xs[n - 1], (1 - before) * width[n - 1]);
    }
    return size;
}

static void legend_range(double angle)
{
    double lo = macnu(), hi = macnu();
    // Written as a negated comparison so that NaN is refused as well.
    if (!(lo < hi)) errmsg("End of range must be larger than beginning");
    // Ten steps unless told otherwise: "/" gives the number of divisions, "=" the size of a step.
    double step = (hi - lo) / 10;
    if (gotc('/')) step = (hi - lo) / int_for("number of divisions for range", true);
    else if (gotc('=')) step = value_for("tick mark extension for range", true);
    // Bounds the loop below before it starts; a NaN quotient also fails the comparison.
    if (!((hi - lo) / step <= MAX_DIVISIONS)) myerr("Too many numbers for a range (more than %i)", MAX_DIVISIONS);
    char format[16];
    // Builds the format from the current precision: 2 decimals give "%.2f".
    snprintf(format, sizeof format, "%%.%if", macfloat_precision);
    legend_place p{0, bp.at_pending ? bp.at_y : number_baseline(), angle, bp.at_pending != 0};
    double left = bp.at_pending ? bp.at_x : bp.tile_x + bp.extrax;
    std::vector<std::string> texts;
    std::vector<double> xs;
    for (int k = 0;; ++k) {
        // Computed from k and not by repeated addition, so rounding errors do not pile up.
        double v = lo + k * step;
        // A value within a billionth of a step of the end is taken as the end, so rounding cannot
        // add a near copy of the last number. The end is written even when the step does not
        // divide the range: 0 to 100 by 30 gives 0, 30, 60, 90, 100.
        bool last = v >= hi - step * 1e-9;
        if (last) v = hi;
        xs.push_back(left + (v - lo) / (hi - lo) * bp.frame_width);
        texts.push_back(number_text(format, v));
        if (last) break;
    }
    // the numbers stand centred on their places, in a font small enough to
    // keep them apart and within the graph (the file, for "at")
    if (angle == 0) {
        p.middle = true;
        double from = bp.at_pending ? 0 : bp.tile_x;
        // The right limit is the width of the whole file for "at", as such a range may lie across
        // tiles.
        double to = bp.at_pending ? tile_width() * bp.tile_cols : bp.tile_x + tile_width();
        p.size = numbers_font(texts, xs, true, from + EDGE, to - EDGE);
    }
    for (size_t k = 0; k < texts.size(); ++k) {
        p.x = xs[k];
        legend_element(p, texts[k]);
    }
    bp.at_pending = 0;
}

static void legend_all(double angle)
{
    double first = 0;
    int every = 1;
    if (gotc('+')) first = macnu();
    if (gotc('/')) every = int_for("division", true);
    // The position of "at" would be ignored here, since the numbers follow the columns.
    if (bp.at_pending) errmsg("Either use \"columns\" or \"at\" --not both");
    // Starts from the first column whatever legends came before, and leaves legpos past the last
    // number written.
    bp.legpos = 0;
    std::vector<std::string> texts;
    std::vector<double> xs;
    // k is 64 bits wide because every can be close to the largest int, and adding it to an int
    // could overflow. With 10 columns and "/3" the numbers 0, 3, 6 and 9 go to those columns; "+1"
    // in front makes them 1, 4, 7 and 10.
    for (long long k = 0; k < bp.numcols; k += every) {
        xs.push_back(legend_x(bp.legpos));
        texts.push_back(number_text("%g", first + static_cast<double>(k)));
        bp.legpos = static_cast<int>(std::min<long long>(bp.legpos + static_cast<long long>(every), INT32_MAX));
    }
    // the numbers start at their columns, in a font small enough to keep
    // them apart and within the graph
    legend_place p{0, number_baseline(), angle, false};
    if (angle == 0) p.size = numbers_font(texts, xs, false, bp.tile_x + EDGE, bp.tile_x + tile_width() - EDGE);
    for (size_t k = 0; k < texts.size(); ++k) {
        p.x = xs[k];
        legend_element(p, texts[k]);
    }
}

static void legend_option()
{
    if (!rdfilename()) errmsg("Option expected for \"barplot legend\"");
    // Recognised only as the first word. The shift adds up over calls, and the legends start again
    // at the first column.
    if (!brevcomp(cmdname, "move")) {
        if (!number_follows()) errmsg("Give value of y-shift");
        bp.legpos = 0;
        bp.legmove += macnu();
        return;
    }
    double angle = 0;
    // "at", "angle" and "yshift" only set values and let the loop go on; "range", "all" or any
    // other text writes the legend and ends it. If the words run out first nothing is written, the
    // angle is lost, and the position of "at" waits for the next legend.
    for (bool word = true; word; word = rdfilename() != 0) {
        std::string w = cmdname;
        const char* s = w.c_str();
        if (!brevcomp(s, "at")) {
            bp.at_x = value_for("x-coord");
            bp.at_y = value_for("y-coord");
            bp.at_pending = 1;
        } else if (!brevcomp(s, "angle")) angle = macnu();
        else if (!brevcomp(s, "yshift")) {
            if (!number_follows()) errmsg("Expected shift of legend for y-axis");
            // Replaces the earlier shift and stays in force. It acts on the y-axis labels of
            // "divide", not on the legend being read.
            bp.yshift = macnu();
        } else if (!brevcomp(s, "range")) {
            legend_range(angle);
            return;
        } else if (!brevcomp(s, "all")) {
            legend_all(angle);
            return;
        } else {
            // The word already read is the beginning of the text, so the rest of the input is
            // joined to it.
            std::string text = w + plot_text_input(BARPLOT_TEXT, "Legend too long (max=1000 characters)", false);
            // The joined text is measured again, as the limit above was applied without the first
            // word.
            if (text.size() >= BARPLOT_TEXT) errmsg("Legend too long (max=1000 characters)");
            legend_place p{legend_x(bp.legpos), text_baseline(), angle, bp.at_pending != 0};
            if (bp.at_pending) p.x = bp.at_x, p.y = bp.at_y;
            legend_element(p, text);
            // A legend placed by "at" uses up its position and takes no column; any other moves on
            // to the next column.
            if (bp.at_pending) bp.at_pending = 0;
            else ++bp.legpos;
            return;
        }
    }
}

// --- divisions ------------------------------------------------------------------------------------

// A label of the y axis: it ends 6 units left of the frame (further left by
// "yshift"), so that no number of decimals runs into the frame.
static void division_label(double y, double v)
{
    // The text is anchored at its end, so this is where the last character stops: 75 - 6 = 69 with
    // the defaults.
    double x = bp.tile_x + bp.extrax - (bp.yshift + 6);
    out("<text x=\"%.1f\"  y=\"%.1f\" stroke-width=\"1\" text-anchor=\"end\"> %.*f </text>\n", x, y, macfloat_precision, v);
}

// Divides by scale_max, so need_scale has to pass first. With usmax 100 and a frame 300 high, 25
// is drawn at 50 + 300 - 75 = 275.
static void division_line(double v, bool label)
{
    double y = bp.tile_y + 50 + bp.frame_height - above_min(v) * bp.frame_height / scale_max();
    double x = bp.tile_x + bp.extrax;
    out("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"grey\" stroke-width=\"1\"/>\n", x, y, x + bp.frame_width, y);
    if (label) division_label(y, v);
}

// The font of the y-axis labels: the scale font, smaller when the widest
// label (the top or the bottom of the scale) would not fit into the margin
// left of the frame.
static double label_font()
{
    double widest = 0;
    for (double v : {bp.usmax, std::fmax(bp.usmin, 0)}) {
        char text[VARVAL_MAX];
        snprintf(text, sizeof text, "%.*f", macfloat_precision, v);
        widest = std::fmax(widest, legend_width(text, 1));
    }
    // Two units more than the 6 between label and frame, which keeps the text off the left edge.
    // With the defaults 67 are left, so a label 4 wide at size 1 gets a font of 16.75. Without any
    // room the scale font is used unchanged.
    double room = bp.extrax - bp.yshift - 8;
    return widest > 0 && room > 0 ? std::fmin(bp.scale_font, room / widest) : bp.scale_font;
}

// Guards the division by scale_max: the top has to be set and lie above the bottom.
static void need_scale()
{
    if (bp.usmax <= 0) errmsg("To set divisions at actual values, you need to first define \"usmax\"");
    if (!(scale_max() > 0)) errmsg("Top of scale (\"usmax\") must be above its bottom (\"usmin\")");
}

static void divide_option()
{
    if (gotc('=')) {
        need_scale();
        // The labels carry no size of their own and take that of the group; the switch after the
        // loop restores the legend font for later texts.
        group_switch(label_font(), false);
        int n = 0;
        // The second test ends the loop when the input runs out without a semicolon.
        while (peep() != ';' && !(peep() == 0 && end_of_input())) {
            double v = macnu();
            // A value above the top is an error, while one below the bottom is passed over and not
            // counted.
            if (v > bp.usmax) myerr("Position of division can't be greater than \"usmax\" (%g)", bp.usmax);
            if (v < bp.usmin) continue;
            if (++n > MAX_DIVISIONS) myerr("Too many divisions (more than %i)", MAX_DIVISIONS);
            division_line(v, true);
        }
        group_switch(bp.legend_font, false);
        return;
    }
    if (gotc('/')) {
        need_scale();
        double step = value_for("division", true);
        // A step beyond the top of the scale draws nothing at all, not even the line at the
        // bottom.
        if (step > bp.usmax) return;
        double from = std::fmax(bp.usmin, 0);
        // Tested before the first line is written, so too small a step leaves the file as it was.
        if (!((bp.usmax - from) / step <= MAX_DIVISIONS)) myerr("Too many divisions (more than %i)", MAX_DIVISIONS);
        group_switch(label_font(), false);
        // Lines start at the bottom of the scale and stop at or below usmax: steps of 30 up to 100
        // give 0, 30, 60 and 90, with none at 100.
        for (int k = 0; from + k * step <= bp.usmax; ++k) division_line(from + k * step, true);
        group_switch(bp.legend_font, false);
        return;
    }
    // A missing number becomes -1 and gets the same message as one below 1.
    double given = peep() == ';' ? -1 : macnu();
    if (!(given >= 1) || !is_whole(given)) errmsg("Must give number of divisions");
    if (given > MAX_DIVISIONS) myerr("Too many divisions (more than %i)", MAX_DIVISIONS);
    int n = static_cast<int>(given);
    double x = bp.tile_x + bp.extrax, h = bp.frame_height;
    // n divisions need n + 1 lines, both edges included: 4 in a frame 300 high are 75 apart. This
    // form works without usmax, and then writes no labels.
    for (int i = 0; i <= n; ++i) {
        double y = bp.tile_y + 50 + h - h * i / n;
        out("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"grey\" stroke-width=\"1\"/>\n", x, y, x + bp.frame_width, y);
    }
    if (bp.usmax <= 0) return;
    group_switch(label_font(), false);
    // The labels share the spacing of the lines above. With usmin 20, usmax 100 and 4 divisions
    // they read 20, 40, 60, 80 and 100.
    for (int i = 0; i <= n; ++i) division_label(bp.tile_y + 50 + h - h * i / n, bp.usmin > 0 ? bp.usmin + scale_max() * i / n : bp.usmax * i / n);
    group_switch(bp.legend_font, false);
}

// --- grid and heat map -------------------------------------------------------------------------------

static void graph_option()
{
    // Columns and rows count from 0, so the first graph is "0 0" and the largest number is one
    // below the size of the grid.
    int c = int_for("graph column"), r = int_for("graph row");
    if (c >= bp.tile_cols) errmsg("Tiled graph has", intvert(bp.tile_cols), "columns");
    if (r >= bp.tile_rows) errmsg("Tiled graph has", intvert(bp.tile_rows), "rows");
    bp.tile_col = c;
    bp.tile_row = r;
    bp.tile_x = tile_width() * c;
    bp.tile_y = tile_height() * r;
    // Bars and legends start again at the first column of the chosen graph; the scale and the
    // fonts carry over from the previous one.
    bp.colpos = bp.legpos = 0;
}

static void heatmap_option()
{
    if (!rdcmd() || !cmdname[0]) errmsg("Variable name expected after \"barplot heat\"");
    std::string name = cmdname;
    int cell = giveme_var_num(name.c_str());
    int dims = var_ndims(cell);
    if (dims != 2) myerr("Option \"barplot heat\" uses 2-dim arrays; %s is %i-dim", name.c_str(), dims);
    int d1 = var_sizes(cell)[0], d2 = var_sizes(cell)[1];
    double w = bp.frame_width, h = bp.frame_height;
    frame(bp.extrax - 2, bp.extray + 48, w + 4, h + 4, {255, 255, 255});
    // The cells fill the frame whatever the size of the array: 10 by 6 in a frame of 500 by 300
    // gives cells of 50 by 50.
    double cw = w / d1, ch = h / d2;
    for (int i = 0; i < d1; ++i) {
        // A cell of the first dimension leads through its chain to the first cell of its row. Both
        // ends of the row are tested before it is read.
        int column = var_chain(cell + i);
        if (!var_in_store(column) || !var_in_store(static_cast<long>(column) + d2 - 1)) errmsg("Variable does not exist");
        double x = bp.tile_x + bp.tile_extrax + i * cw;
        for (int j = 0; j < d2; ++j) {
            // Each element packs a colour as red * 65536 + green * 256 + blue, so 16744448 gives
            // 255, 128, 0. The unsigned type keeps the shifts well defined for negative values.
            uint32_t c = static_cast<uint32_t>(to_int32(getvar(column + j)));
            int r = static_cast<int>((c >> 16) & 255), g = static_cast<int>((c >> 8) & 255), b = static_cast<int>(c & 255);
            // y grows downwards in SVG, so counting from h puts j = 0 in the bottom row. The first
            // dimension runs from left to right.
            out("<rect x=\"%.3f\" y=\"%.3f\" width=\"%.3f\" height=\"%.3f\" style=\"fill:rgb", x, bp.tile_y + 50 + h - (j + 1) * ch, cw, ch);
            // The outline has the colour of the cell, so neighbouring cells meet without a visible
            // line.
            out("(%i,%i,%i);stroke:rgb(%i,%i,%i);stroke-width:1\" />\n", r, g, b, r, g, b);
        }
    }
}

// --- the command ---------------------------------------------------------------------------------

void barplotcom()
{
    if (!domacros) errmsg(cmdname, "legal only when macros are enabled");
    // The position in this list is the case number below. It also settles short forms: "usm" is
    // tried against "usmax" before "usmin".
    static const char* const names[] = {"open", "close", "plot", "usmax", "usmin", "font", "title", "reset", "legend", "divide", "graph", "heatmap"};
    int k = option_word(names, 12);
    if (k == -2) errmsg("Option expected for \"barplot\"");
    if (k < 0) errmsg("Unrecognized option for \"barplot\":", cmdname);
    if (k == 0) {
        open_barplot();
        return;
    }
    // Every option but "open" needs the file, since the layout in bp belongs to it.
    if (!bp.barfile.f) errmsg("Must open barplot file first (with \"barplot open filename\")");
    switch (k) {
    case 1:
        if (!close_barfile(true)) errmsg("Could not write to SVG file", barfilename);
        // Returns at once, because the commit has already reported on the writes and no file is
        // left to test.
        return;
    case 2: plot_bars(); break;
    case 3: usmax_option(bp.usmax); break;
    case 4: usmax_option(bp.usmin); break;
    case 5: font_option(); break;
    case 6: title_option(); break;
    case 7: reset_option(); break;
    case 8: legend_option(); break;
    case 9: divide_option(); break;
    case 10: graph_option(); break;
    case 11: heatmap_option(); break;
    }
    check_writes();
}

#undef BARPLOT_FILE_STATE
