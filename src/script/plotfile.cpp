// The plot file of "var!" and the drawing primitives of the graphs. A style
// (pen or symbol) is chosen first and every element drawn takes it, as the
// points, lines and user lines of a plot are written one after another.
// Texts from the user are XML-escaped. Writes are checked once per command
// (check_plot_writes) and when the file is closed.
#include "script/plotfile.h"
#include "script/expr.h"
#include "script/vars.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/tokens.h"
#include "shell/output.h"
#include "trees/svg.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
enum class style { line, symbol };
}

#define PLOTFILE_FILE_STATE(X, A) \
    X(state, style, pen_style, style::line)                  /* what the next element draws */ \
    A(state, char, line_tail, [128], {})                     /* stroke attributes of the line pen */ \
    X(state, int, pen_symbol, 0)                             /* symbol of the symbol pen */ \
    X(state, int, pen_size, 5)                               /* its size s */ \
    X(state, int, pen_r, 0)                                  /* its colour */ \
    X(state, int, pen_g, 0)                                                                            \
    X(state, int, pen_b, 0)
VUK_FILE_STATE(PLOTFILE_FILE_STATE)

// --- the file -------------------------------------------------------------------------------

void plot_out(const char* format, ...)
{
    if (!svg_fp.f) return;
    va_list ap;
    va_start(ap, format);
    vfprintf(svg_fp.f, format, ap);
    va_end(ap);
}

bool svg_writes_ok(FILE* f) { return !ferror(f) && !fflush(f); }

// Closes the file: a finished one is renamed over its name (true when that
// worked), an unfinished one removed, so the name keeps the file it had.
static bool drop_plot_file(bool finished)
{
    bool ok = finished ? svg_fp.commit() : (svg_fp.discard(), false);
    have_svg_file = 0;
    return ok;
}

void check_plot_writes()
{
    if (!svg_fp.f || svg_writes_ok(svg_fp.f)) return;
    drop_plot_file(false);
    errmsg("Could not write to SVG file", svg_filename, "(the file is closed)");
}

void close_SVG_diagram()
{
    if (!svg_fp.f) return;
    plot_out("</g>\n</svg>\n");
    if (!drop_plot_file(true)) errmsg("Could not write to SVG file", svg_filename);
}

void open_plot_file(const char* name, const char* title)
{
    // another writer's file is refused before the open plot is closed
    refuse_held(name, svg_fp.hold);
    close_SVG_diagram();
    if (!svg_fp.open(name, "wb", "the plot file of \"var!\"")) errmsg("Can't open", name, "for saving SVG plot");
    have_svg_file = 1;
    snprintf(svg_filename, sizeof svg_filename, "%s", name);
    svg_at_column = svg_at_row = 0;
    double w = svg_num_columns * (svg_plot_width + 2.0 * svg_graphsep) + 2.0 * svg_graphsep;
    double h = svg_num_rows * (svg_plot_height + 2.0 * svg_graphsep) + svg_graphsep;
    plot_out("<?xml version=\"1.0\"?>\n<svg width=\"%.0f\" height=\"%.0f\" xmlns=\"http://www.w3.org/2000/svg\">\n", w, h);
    plot_out("<g stroke-width=\"%i\" stroke=\"black\" font-family=\"Verdana\" font-size=\"26\">\n", 2);
    if (*title)
        plot_out("<text x=\"%i\" y=\"%i\" stroke-width=\"2\"%s>%s</text>\n", 20, 30, plot_title_font(title, 20, 0).c_str(),
                 xml_escape(title).c_str());
    check_plot_writes();
    myp("Saving plots as SVG to file %s\n", name);
}

void finish_plot_file()
{
    if (!svg_fp.f) return;
    plot_out("</g>\n</svg>\n");
    if (!drop_plot_file(true)) lost_output("Could not write to SVG file", svg_filename);
}

std::string plot_text_input(size_t max, const char* too_long, bool skip_blanks)
{
    std::string text;
    int c = skip_blanks ? gtnb() : gtch();
    while (c != ';' && !(c == 0 && end_of_input())) {
        if (text.size() >= max) errmsg(too_long);
        text += static_cast<char>(c);
        c = gtch();
    }
    return text;
}

double legend_width(const char* text, double font) { return 0.62 * font * static_cast<double>(strlen(text)); }

// Advances of the printable ASCII characters from the blank on, in
// thousandths of the font size.
static const short ascii_advance[] = {
    352, 401, 460, 837, 637, 1076, 779, 275, 454, 454, 636, 838, 364, 454, 364, 454,
    636, 636, 636, 636, 636, 636, 637, 637, 636, 636, 454, 454, 838, 838, 838, 545,
    1000, 711, 686, 698, 771, 632, 575, 775, 751, 421, 455, 693, 557, 863, 748, 787,
    603, 787, 695, 684, 616, 732, 684, 989, 685, 615, 685, 454, 454, 454, 838, 636,
    636, 613, 635, 550, 635, 616, 353, 635, 634, 278, 344, 592, 278, 974, 634, 611,
    635, 635, 427, 521, 394, 634, 592, 818, 592, 592, 525, 637, 454, 637, 838,
};

double text_width(const char* text, double font)
{
    long sum = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p >= ' ' && *p < 127) sum += ascii_advance[*p - ' '];
        else if (*p >= 0xc0) sum += 1000;  // the first byte of a character beyond ASCII
    }
    return font * static_cast<double>(sum) / 1000;
}

std::string plot_title_font(const char* title, double x, int column)
{
    // the column ends where the margin of the next one begins; 2 pixels are
    // kept for the outline of the letters
    double end = (column + 1) * (svg_plot_width + 2.0 * svg_graphsep);
    double f = font_to_fit(title, 26, end - x - 2);
    return f >= 26 ? std::string() : font_size_attribute(f);
}

std::string font_size_attribute(double size)
{
    char text[48];
    snprintf(text, sizeof text, " font-size=\"%.1f\"", size);
    return text;
}

double font_to_fit(const char* text, double font, double room)
{
    double w = text_width(text, 1);
    return w > 0 && room > 0 && w * font > room ? room / w : font;
}

// --- the cell -------------------------------------------------------------------------------

double plot_cell_x0() { return svg_graphsep + svg_at_column * (svg_plot_width + 2.0 * svg_graphsep) + 15; }
double plot_cell_y0() { return svg_graphsep + svg_at_row * (svg_plot_height + 2.0 * svg_graphsep); }

// --- pens and symbols -------------------------------------------------------------------------

static void line_pen(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void line_pen(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsnprintf(line_tail, sizeof line_tail, format, ap);
    va_end(ap);
    pen_style = style::line;
}

static void black_pen() { line_pen("stroke-width=\"1\" stroke=\"rgb(0,0,0)\" />"); }

void plot_SVG_SetPen()
{
    if (svg_user_line_thickness < 0) black_pen();
    else line_pen("stroke-width=\"%.2f\" stroke=\"rgb(0,0,0)\" />", svg_user_line_thickness);
}

void plot_SVG_SetUserlinePen(int i)
{
    uint32_t c = graph_userlines_RGB[i];
    if (graph_userlines_width[i] > 0)
        line_pen("stroke-width=\"%.2f\" stroke=\"rgb(%i,%i,%i)\" />", graph_userlines_width[i], static_cast<int>(c & 255),
                 static_cast<int>((c >> 8) & 255), static_cast<int>((c >> 16) & 255));
    else black_pen();
}

void plot_SVG_Set_Connecting_Pen(int width, int r, int g, int b)
{
    line_pen("stroke-width=\"%i\" stroke=\"rgb(%i,%i,%i)\" />", width, r, g, b);
}

void plot_SVG_SetCircle(int symbol, int size, int r, int g, int b)
{
    pen_style = style::symbol;
    pen_symbol = symbol;
    pen_size = size;
    pen_r = r;
    pen_g = g;
    pen_b = b;
}

// The number of the point or segment, at (x, y) less the label offsets.
static void point_number(double x, double y)
{
    if (SVG_legfonsiz <= 0 || legisat < 0) return;
    plot_out("</g><g stroke-width=\"2\" stroke=\"black\" font-family=\"Verdana\" font-size=\"%.1f\">", SVG_legfonsiz);
    plot_out("<text x=\"%.1f\"  y=\"%.1f\" stroke-width=\"1\">%i</text>\n", x + SVG_leg_xshif, y - SVG_leg_yshif, legisat);
}

void plot_SVG_Circle(double x, double y)
{
    int s = pen_size;
    if (pen_symbol == 0) {
        plot_out("<circle cx=\"%.3f\" cy=\"%.3f\" r=\"%i\" fill=\"rgb(%i,%i,%i)\" />\n", x, y, s, pen_r, pen_g, pen_b);
        point_number(x, y);
        return;
    }
    // squares and diamonds centred on the point; other symbols drawn as
    // symbols are diamonds with their corner on the point
    bool centred = pen_symbol <= 2;
    double cx = centred ? x - s : x, cy = centred ? y - s : y;
    if (pen_symbol == 1)
        plot_out("<rect x=\"%.3f\" y=\"%.3f\" width=\"%i\" height=\"%i\" style=\"fill:rgb(%i,%i,%i);stroke:black;stroke-width:1\" />\n",
                 cx, cy, 2 * s, 2 * s, pen_r, pen_g, pen_b);
    else
        plot_out("<rect x=\"%.3f\" y=\"%.3f\" width=\"%i\" height=\"%i\" style=\"fill:rgb(%i,%i,%i);stroke:black;stroke-width:1\" "
                 "transform=\"rotate(45 %.3f,%.3f)\" />\n",
                 cx, cy, 2 * s, 2 * s, pen_r, pen_g, pen_b, cx + s, cy + s);
    point_number(cx, cy);
}

void plot_SVG_MoveToEx(double x, double y)
{
    plot_pen_x = x;
    plot_pen_y = y;
}

void plot_SVG_LineTo(double x, double y)
{
    if (svg_user_line_thickness == 0) return;
    plot_out("<line x1=\"%.3f\" y1=\"%.3f\" x2=\"%.3f\" y2=\"%.3f\" %s\n", plot_pen_x, plot_pen_y, x, y, line_tail);
    point_number(plot_pen_x, plot_pen_y);
}

void plot_text_insert(const graph_usertext_rec& t, double x, double y, bool with_font)
{
    if (with_font) plot_out("<text font-size=\"%.1f\" ", SVG_mainfonsiz);
    else plot_out("<text ");
    plot_out("x=\"%.1f\" y=\"%.1f\" stroke-width=\"%.2f\" style=\"stroke:rgb(%i,%i,%i)\"", x, y, t.width,
             static_cast<int>(t.color & 255), static_cast<int>((t.color >> 8) & 255), static_cast<int>((t.color >> 16) & 255));
    plot_out(" transform=\"rotate(%.1f,%.1f,%.1f )\">%s</text>\n", t.angle, x, y, xml_escape(t.text ? t.text : "").c_str());
}

// --- per-point formats ----------------------------------------------------------------------------

int set_ray_color_code(int i, int& r, int& g, int& b)
{
    uint32_t code = static_cast<uint32_t>(to_int32(getvar(indpenRGB + i)));
    r = static_cast<int>((code >> 16) & 255);
    g = static_cast<int>((code >> 8) & 255);
    b = static_cast<int>(code & 255);
    int n = static_cast<signed char>(code >> 24);
    return n ? n - 1 : svg_usesquares;
}

int set_ray_symbol_size(int i) { return to_int32(getvar(indpensiz + i)); }

int checked_symbol_size(int size)
{
    if (size < 0) errmsg("Symbol size must be 0 or more");
    if (size > MAX_SYMBOL_SIZE) myerr("Symbol size must be at most %i", MAX_SYMBOL_SIZE);
    return size;
}

void check_symbol_sizes(int n)
{
    for (int i = 0; i < n; ++i) {
        int size = set_ray_symbol_size(i);
        if (size < 0) myerr("Symbol sizes must be 0 or more (check cell %i)", i);
        if (size > MAX_SYMBOL_SIZE) myerr("Symbol sizes must be at most %i (check cell %i)", MAX_SYMBOL_SIZE, i);
    }
}

#undef PLOTFILE_FILE_STATE
