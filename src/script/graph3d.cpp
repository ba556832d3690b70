// "var|" and "set )": 3-D views of three arrays written into the plot file
// of "var!", and the rotation of x, y, z arrays with the same matrices. The
// view angles are view.h's; the primitives script/plotfile.cpp's;
// the user items and limit brackets script/graphs.cpp's.
#include "script/graph3d.h"
#include "script/view.h"
#include "optim/sorttrees.h"
#include "script/expr.h"
#include "script/graphs.h"
#include "script/plotarrays.h"
#include "script/plotfile.h"
#include "script/vars.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

// --- projection -----------------------------------------------------------------------------

void set_tiltrot(int t, int r)
{
    // A negative angle leaves the stored one as it is, so draw_views can pass on the -1 of an
    // absent tilt or rotation unchanged. Only the angles are stored here; set_view_box calls
    // change_tilt_rot before anything is projected.
    if (t >= 0) tilt = t;
    if (r >= 0) rot = r;
}

static void rotate(const double p[3], double& a, double& b, double& c)
{
    // The point goes through xrotmat first and yrotmat second; the order matters because rotations
    // about different axes do not commute. The third component is negated, so both the depth used
    // for sorting and the z written by "set )" carry that sign.
    double q[3];
    for (int i = 0; i < 3; ++i) q[i] = xrotmat[i][0] * p[0] + xrotmat[i][1] * p[1] + xrotmat[i][2] * p[2];
    a = yrotmat[0][0] * q[0] + yrotmat[0][1] * q[1] + yrotmat[0][2] * q[2];
    b = yrotmat[1][0] * q[0] + yrotmat[1][1] * q[1] + yrotmat[1][2] * q[2];
    c = -(yrotmat[2][0] * q[0] + yrotmat[2][1] * q[1] + yrotmat[2][2] * q[2]);
}

void convert_to_3d(double x, double y, double z, double& sx, double& sy, double& depth)
{
    // An x below -1000000 marks a point that is not to be projected. Only sx is set then; sy and
    // depth keep what the caller put there, which is why callers start their variables at 0.
    if (x < -1000000) {
        sx = -1000001;
        return;
    }
    // Y is measured down from gloymax, x and z up from their minima. The corner (gloxmin, gloymax,
    // glozmin) therefore becomes the origin, is untouched by the rotation and lands exactly on
    // (linexshif, lineyshif).
    const double p[3] = {(x - gloxmin) * gfactorx, (gloymax - y) * gfactory, (z - glozmin) * gfactorz};
    rotate(p, sx, sy, depth);
    sx += linexshif;
    sy += lineyshif;
}

void single_point_rotation(double x, double y, double z, double& rx, double& ry, double& rz)
{
    // Same matrices as convert_to_3d but without limits, scale or shift, so the results stay in
    // the units of the data.
    const double p[3] = {x, y, z};
    rotate(p, rx, ry, rz);
}

// A projected coordinate as the whole pixel the box lines take.
static long long pixel(double v)
{
    // Converting a NaN or an out-of-range double to an integer is undefined in C++, hence the 0
    // for non-finite values and the clamp below. The fraction is cut off toward zero: 12.9 gives
    // 12.
    if (!std::isfinite(v)) return 0;
    return static_cast<long long>(std::clamp(v, -1e15, 1e15));
}

// --- the box ---------------------------------------------------------------------------------

namespace {
struct point3 {
    double x, y, z;
};
// Each ending supplies the pen and also closes the element that box_line opens, so the final "/>"
// has to stay.
const char* const back_edge = "stroke-width=\"2\" stroke=\"rgb(100,100,100)\" />";
const char* const grid_line = "stroke-width=\"1\" stroke=\"rgb(0,0,0)\" />";
const char* const major_line = "stroke-width=\"2\" stroke=\"rgb(0,0,0)\" />";
}  // namespace

static void box_line(point3 a, point3 b, const char* ending)
{
    double ax = 0, ay = 0, bx = 0, by = 0, d = 0;
    convert_to_3d(a.x, a.y, a.z, ax, ay, d);
    convert_to_3d(b.x, b.y, b.z, bx, by, d);
    plot_out("<line x1=\"%lld\" y1=\"%lld\" x2=\"%lld\" y2=\"%lld\" %s\n", pixel(ax), pixel(ay), pixel(bx), pixel(by), ending);
}

static void SVG_color_polygon(const point3* points, int n, int r, int g, int b)
{
    plot_out("<polygon points=\"");
    for (int i = 0; i < n; ++i) {
        double x = 0, y = 0, d = 0;
        convert_to_3d(points[i].x, points[i].y, points[i].z, x, y, d);
        // Only the points after the first get a leading space, which separates the pairs of the
        // points attribute.
        plot_out(i ? " %lld,%lld" : "%lld,%lld", pixel(x), pixel(y));
    }
    plot_out("\" fill=\"rgb(%i,%i,%i)\" stroke=\"rgb(100,100,100)\" stroke-width=\"2\" />\n", r, g, b);
}

static void assemble_cube(int floor)
{
    double x0 = gloxmin, x1 = gloxmax, y0 = gloymin, y1 = gloymax, z0 = glozmin, z1 = glozmax;
    box_line({x1, y1, z0}, {x1, y1, z1}, back_edge);
    box_line({x0, y1, z0}, {x1, y1, z0}, back_edge);
    box_line({x1, y0, z0}, {x1, y1, z0}, back_edge);
    // Without a floor the box stays transparent and only its edges and grid lines are seen.
    if (!floor) return;
    int r = 200, g = 200, b = 200;
    if (floor == 2) {
        // The colour is packed with red in the lowest byte, then green, then blue.
        uint32_t c = graph_usercolor_background;
        r = static_cast<int>(c & 255), g = static_cast<int>((c >> 8) & 255), b = static_cast<int>((c >> 16) & 255);
    }
    // The three filled faces are the ones that meet at the corner (x0, y1, z0); grid_lines draws
    // on the same three. They are painted before the data, because later SVG elements cover
    // earlier ones.
    const point3 ground[4] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}};
    SVG_color_polygon(ground, 4, r, g, b);
    const point3 side[4] = {{x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}};
    // Capping at 235 before adding 20 keeps the sum within 255. The default grey 200 gives 220 for
    // this face and 230 for the back one, so the faces can be told apart.
    SVG_color_polygon(side, 4, std::min(r, 235) + 20, std::min(g, 235) + 20, std::min(b, 235) + 20);
    auto lighter = [](int c) { return c < 225 ? c + 30 : 255; };
    const point3 back[4] = {{x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}};
    SVG_color_polygon(back, 4, lighter(r), lighter(g), lighter(b));
}

namespace {
// A corner of the box, or a legend anchored at one: where it goes on the
// screen at the scale 1 (the box one pixel a side, no shift) and the room it
// takes around the anchor at the scale of the view.
struct view_item {
    double ux, uy;                        // screen position at the scale 1
    double left, right, up, down;         // room beside the anchor, pixels
};
}  // namespace

// The five axis legends of a view: the point of the box each stands at, its
// offset at the font size 26 (offsets grow with the font) and its text.
static int view_legends(point3 at[5], double off[5][2], char text[5][160])
{
    // With a return of 0 the three arrays are left unfilled, so callers must not read past the
    // returned count.
    if (SVG_skip_auto_legends || SVG_mainfonsiz <= 0) return 0;
    double x0 = gloxmin, x1 = gloxmax, y0 = gloymin, y1 = gloymax, z0 = glozmin, z1 = glozmax;
    const point3 points[5] = {{x1, y0, z0}, {x0, y1, z1}, {(x0 + x1) / 2, y0, z0}, {x1, (y0 + y1) / 2, z0}, {x0, y0, (z0 + z1) / 2}};
    // SVG's y grows downward: an offset of 30 puts a legend below its anchor, -10 above it.
    // Offsets and points go together by index.
    const double offsets[5][2] = {{-120, 30}, {-100, -10}, {-30, 30}, {30, 10}, {-40, 0}};
    snprintf(text[0], 160, "%.4f,%.4f,%.4f", svglrgx, svgsmly, svgsmlz);
    snprintf(text[1], 160, "%.4f,%.4f,%.4f", svgsmlx, svglrgy, svglrgz);
    snprintf(text[2], 160, "X");
    snprintf(text[3], 160, "Y");
    snprintf(text[4], 160, "Z");
    for (int i = 0; i < 5; ++i) at[i] = points[i], off[i][0] = offsets[i][0], off[i][1] = offsets[i][1];
    return 5;
}

// The widest and highest the items reach at scale a, as max - min.
static void view_extent(const std::vector<view_item>& items, double a, double& w, double& h)
{
    double lo_x = 1e300, hi_x = -1e300, lo_y = 1e300, hi_y = -1e300;
    for (const view_item& it : items) {
        // Only the anchor position grows with a; the room beside it is in fixed pixels. Two items
        // at ux 0 and 1 with 6 pixels on either side reach from -6 to 106 at scale 100, a width of
        // 112.
        lo_x = std::min(lo_x, a * it.ux - it.left), hi_x = std::max(hi_x, a * it.ux + it.right);
        lo_y = std::min(lo_y, a * it.uy - it.up), hi_y = std::max(hi_y, a * it.uy + it.down);
    }
    w = hi_x - lo_x;
    h = hi_y - lo_y;
}

// Cell, box and scale of one view; equal limits are widened (in the request
// too). The box, its symbols and its legends are scaled and centred to fit the
// drawing area of the current cell (the W by H area of a two-dimensional
// plot), so that no view reaches beyond its cell or the canvas; the legend
// font shrinks with the cell (a corner legend at most 3/5 of its width).
static double view_font = 26;             // font size of the legends of the view set last

static void set_view_box()
{
    // Equal limits would make the factors below divide by zero. A constant x of 5 is shown on the
    // range 5 to 6.
    if (svglrgx == svgsmlx) svglrgx = svgsmlx + 1;
    if (svglrgy == svgsmly) svglrgy = svgsmly + 1;
    if (svglrgz == svgsmlz) svglrgz = svgsmlz + 1;
    gloxmin = svgsmlx, gloxmax = svglrgx, gloymin = svgsmly, gloymax = svglrgy, glozmin = svgsmlz, glozmax = svglrgz;
    // The matrices must match the current tilt and rot before the first projection below, since
    // set_tiltrot has only stored the angles.
    change_tilt_rot();
    double w = svg_plot_width, h = svg_plot_height;
    // First the box is set to one pixel a side with no shift, so that convert_to_3d yields the
    // unit positions view_item needs. The final factors and shifts replace these at the end.
    gfactorx = 1 / (gloxmax - gloxmin);
    gfactory = 1 / (gloymax - gloymin);
    gfactorz = 1 / (glozmax - glozmin);
    linexshif = lineyshif = 0;
    auto unit = [](point3 p, double& x, double& y) {
        double d = 0;
        convert_to_3d(p.x, p.y, p.z, x, y, d);
    };
    std::vector<view_item> corners;
    // Room for half a symbol and a little more around each corner, so that a point lying on the
    // limits is not cut off at the cell's edge.
    double pad = svgpensize + 1.0;
    for (int i = 0; i < 8; ++i) {
        view_item it{};
        // The three bits of i choose the maximum or minimum of x, y and z, which runs through the
        // eight corners.
        unit({i & 1 ? gloxmax : gloxmin, i & 2 ? gloymax : gloymin, i & 4 ? glozmax : glozmin}, it.ux, it.uy);
        it.left = it.right = it.up = it.down = pad;
        corners.push_back(it);
    }
    point3 at[5];
    double off[5][2];
    char text[5][160];
    int n = view_legends(at, off, text);
    std::vector<view_item> items;
    double ew = 0, eh = 0;
    // a corner legend takes at most 3/5 of the cell's width
    double widest = 0;
    // Legend widths are measured at font size 1 and taken to grow in proportion. With a cell 500
    // wide and a widest text of 15, the font is limited to 0.6 * 500 / 15 = 20.
    for (int i = 0; i < n; ++i) widest = std::max(widest, legend_width(text[i], 1));
    view_font = SVG_mainfonsiz;
    if (widest > 0) view_font = std::min(view_font, 0.6 * w / widest);
    // Each round rebuilds the items from the bare corners, because the room of the legends depends
    // on the font being tried. Shrinking stops below size 1, so the loop ends even for a cell too
    // small for its legends.
    for (;; view_font *= 0.9) {
        items = corners;
        double k = view_font / 26;
        for (int i = 0; i < n; ++i) {
            view_item it{};
            unit(at[i], it.ux, it.uy);
            // The text starts at the anchor plus its offset, so an offset of -120 gives 120 * k of
            // room on the left and the text width less 120 * k on the right. Either may be
            // negative when the text lies wholly to one side.
            it.left = -off[i][0] * k, it.right = off[i][0] * k + legend_width(text[i], view_font);
            // The offset leads to the text's baseline; the letters are taken to reach 0.8 of the
            // font size above it and 0.25 below.
            it.up = -off[i][1] * k + 0.8 * view_font, it.down = off[i][1] * k + 0.25 * view_font;
            items.push_back(it);
        }
        // At scale 0 the anchors coincide and only the fixed room counts. The search below starts
        // from this scale, so it has to fit before a larger one is sought.
        view_extent(items, 0, ew, eh);
        if ((ew <= w && eh <= h) || view_font < 1) break;
    }
    // the largest scale at which everything fits, by halving the interval
    double lo = 0, hi = 4 * std::max(w, h) + 1;
    // Width and height are each a maximum minus a minimum of straight lines in the scale, so once
    // scale 0 fits, the scales that fit form one unbroken interval from 0. That is what makes
    // halving valid; lo is kept on the fitting side.
    for (int i = 0; i < 60; ++i) {
        double mid = (lo + hi) / 2;
        view_extent(items, mid, ew, eh);
        if (ew <= w && eh <= h) lo = mid;
        else hi = mid;
    }
    double a = lo;
    double lo_x = 1e300, lo_y = 1e300;
    for (const view_item& it : items) lo_x = std::min(lo_x, a * it.ux - it.left), lo_y = std::min(lo_y, a * it.uy - it.up);
    view_extent(items, a, ew, eh);
    // One scale serves all three axes after each is divided by its own range, so the box is drawn
    // as a cube whatever the limits are.
    gfactorx = a / (gloxmax - gloxmin);
    gfactory = a / (gloymax - gloymin);
    gfactorz = a / (glozmax - glozmin);
    // Moves the leftmost reach of the items to the cell's left edge plus half of the unused width.
    // The next line does the same for the height.
    linexshif = plot_cell_x0() + (w - ew) / 2 - lo_x;
    lineyshif = plot_cell_y0() + (h - eh) / 2 - lo_y;
    curxpos = linexshif;
    curypos = lineyshif;
}

static void grid_lines()
{
    double x0 = gloxmin, x1 = gloxmax, y0 = gloymin, y1 = gloymax, z0 = glozmin, z1 = glozmax;
    auto lines = [](double division, int sub, double lo, double hi, auto draw) {
        // Written as a negated test so that a NaN division is refused as well as zero and negative
        // ones.
        if (!(division > 0)) return;
        // Lines are drawn strictly between the limits, as the edges mark those. From 0 to 10 with
        // division 2.5 they fall at 2.5, 5 and 7.5; with a subdivision of 2 the one at 5 is heavy.
        // Each position is computed from lo afresh, so rounding errors do not add up.
        for (int k = 1; lo + k * division < hi; ++k) draw(lo + k * division, sub && k % sub == 0 ? major_line : grid_line);
    };
    lines(xdivisionis, xsubdivisionis, x0, x1, [&](double v, const char* e) {
        box_line({v, y0, z0}, {v, y1, z0}, e);
        box_line({v, y1, z0}, {v, y1, z1}, e);
    });
    lines(ydivisionis, ysubdivisionis, y0, y1, [&](double v, const char* e) {
        box_line({x0, v, z0}, {x1, v, z0}, e);
        box_line({x0, v, z0}, {x0, v, z1}, e);
    });
    lines(zdivisionis, zsubdivisionis, z0, z1, [&](double v, const char* e) {
        box_line({x0, y1, v}, {x1, y1, v}, e);
        box_line({x0, y0, v}, {x0, y1, v}, e);
    });
}

static void front_edges()
{
    double x0 = gloxmin, x1 = gloxmax, y0 = gloymin, y1 = gloymax, z0 = glozmin, z1 = glozmax;
    // The nine edges that do not touch the corner (x0, y1, z0), where the filled faces meet. They
    // are drawn after the data so that symbols do not hide them.
    const point3 ends[9][2] = {{{x0, y0, z0}, {x1, y0, z0}}, {{x0, y0, z1}, {x1, y0, z1}}, {{x0, y0, z0}, {x0, y0, z1}},
                               {{x1, y0, z0}, {x1, y0, z1}}, {{x0, y1, z1}, {x1, y1, z1}}, {{x1, y1, z0}, {x1, y1, z1}},
                               {{x0, y0, z1}, {x0, y1, z1}}, {{x1, y0, z1}, {x1, y1, z1}}, {{x1, y0, z0}, {x1, y1, z0}}};
    for (const auto& e : ends) box_line(e[0], e[1], major_line);
}

static void axis_legends_3d()
{
    point3 at[5];
    double off[5][2];
    char text[5][160];
    int n = view_legends(at, off, text);
    // The factor must come from the same view_font that set_view_box reserved room for, otherwise
    // the legends would leave the cell. This function therefore relies on set_view_box having run
    // for the present view.
    double k = view_font / 26;
    plot_out("<g stroke-width=\"1\" stroke=\"black\" font-family=\"Verdana\" font-size=\"%.1f\">\n", n ? view_font : SVG_mainfonsiz);
    for (int i = 0; i < n; ++i) {
        double x = 0, y = 0, d = 0;
        convert_to_3d(at[i].x, at[i].y, at[i].z, x, y, d);
        plot_out("<text x=\"%.1f\" y=\"%.1f\" stroke-width=\"1\">%s</text>\n", x + off[i][0] * k, y + off[i][1] * k, text[i]);
    }
    plot_out("</g>\n");
}

static bool within_box(double x, double y, double z)
{
    // The limits themselves count as inside. A NaN coordinate fails its comparisons, so such a
    // point is rejected here without a separate test.
    return gloxmin <= x && x <= gloxmax && gloymin <= y && y <= gloymax && glozmin <= z && z <= glozmax;
}

static void user_line_3d(int i)
{
    double ax = 0, ay = 0, bx = 0, by = 0, d = 0;
    convert_to_3d(graph_userlines_from_x[i], graph_userlines_from_y[i], graph_userlines_from_z[i], ax, ay, d);
    convert_to_3d(graph_userlines_to_x[i], graph_userlines_to_y[i], graph_userlines_to_z[i], bx, by, d);
    plot_SVG_SetUserlinePen(i);
    plot_SVG_MoveToEx(ax, ay);
    plot_SVG_LineTo(bx, by);
}

static void point_of(int i, double& x, double& y, double& z)
{
    x = getvar(svgx + i);
    y = getvar(svgy + i);
    z = getvar(svgz + i);
}

static void SVG_plot_correlation_3d(int floor)
{
    // This must come first, as it sets the limits, scale and shifts that every projection below
    // reads. From then on the order of output decides what covers what: faces, grid, data, user
    // lines, front edges, legends.
    set_view_box();
    legisat = -1;
    assemble_cube(floor);
    grid_lines();
    // Symbol 3 is the line joining successive points and needs a pen; the other symbols are drawn
    // through the circle template.
    auto set_template = [](int symbol, int size, int r, int g, int b) {
        if (symbol == 3) plot_SVG_Set_Connecting_Pen(size, r, g, b);
        else plot_SVG_SetCircle(symbol, size, r, g, b);
    };
    set_template(svg_usesquares, svgpensize, plottercolorR, plottercolorG, plottercolorB);
    int n = static_cast<int>(svgmindi);
    low_mark mark;
    double* depth = lo_alloc<double>(static_cast<uint32_t>(n));
    int* order = lo_alloc<int>(static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i) {
        double x, y, z, sx = 0, sy = 0;
        point_of(i, x, y, z);
        convert_to_3d(x, y, z, sx, sy, depth[i]);
        // A NaN has no place in an ordering and could upset the sort.
        if (!std::isfinite(depth[i])) depth[i] = 0;
    }
    mysorter(depth, order, n);
    double f = svg_plot_width / 2000.0, g = svg_plot_height / 2000.0;
    for (int at = 0; at < n; ++at) {
        // Points are visited in the sorted order, while k stays the index in the arrays, by which
        // the formats and the following point are found.
        int k = order[at];
        double x, y, z;
        point_of(k, x, y, z);
        if (!within_box(x, y, z)) continue;
        // Formats are taken in steps: the request's own, then the point's entry in indpen, then a
        // colour array, then a size array, each overriding the earlier ones.
        int symbol = svg_usesquares, size = svgpensize, r = plottercolorR, gr = plottercolorG, b = plottercolorB;
        if (indpen) {
            const indpen_rec& p = indpen[k];
            size = p.size, r = p.r, gr = p.g, b = p.b, symbol = p.symbol;
        }
        if (indpenRGB >= 0) symbol = set_ray_color_code(k, r, gr, b);
        if (indpensiz >= 0) size = set_ray_symbol_size(k);
        // The template set before the loop is enough when all points share one format, so it is
        // renewed only when formats can vary from point to point.
        if (indpen || indpenRGB >= 0 || indpensiz >= 0) set_template(symbol, size, r, gr, b);
        double sx = 0, sy = 0, d = 0;
        convert_to_3d(x, y, z, sx, sy, d);
        if (symbol != 3) {
            // legisat holds the point's number only while its symbol or segment is written and
            // returns to -1, so that the elements that follow are not tied to this point.
            legisat = k + SVG_x_ray_shift;
            plot_SVG_Circle(sx, sy);
            legisat = -1;
            continue;
        }
        // A segment runs to the next point of the arrays, not the next in depth, so the last point
        // has none. When either end lies outside the box the whole segment is left out rather than
        // clipped.
        if (k == n - 1) continue;
        double xj, yj, zj;
        point_of(k + 1, xj, yj, zj);
        if (!within_box(xj, yj, zj)) continue;
        double ox, oy, ex = 0, ey = 0;
        connecting_offsets(xj - x, yj - y, f, g, ox, oy);
        convert_to_3d(xj, yj, zj, ex, ey, d);
        legisat = k + SVG_x_ray_shift;
        plot_SVG_MoveToEx(sx, sy);
        plot_SVG_LineTo(ex + ox, ey - oy);
        legisat = -1;
    }
    for (int i = 0; i < num_graph_userlines; ++i) user_line_3d(i);
    front_edges();
    axis_legends_3d();
}

static void svg_plot_user_lines_3d()
{
    // The box and legends are not drawn in this view, but room is still reserved for them. With
    // the same limits, angles, font and pen size its items therefore fall where they would in the
    // full plot. Items with any end outside the limits are skipped whole.
    set_view_box();
    legisat = -1;
    for (int i = 0; i < num_graph_userlines; ++i)
        if (within_box(graph_userlines_from_x[i], graph_userlines_from_y[i], graph_userlines_from_z[i]) &&
            within_box(graph_userlines_to_x[i], graph_userlines_to_y[i], graph_userlines_to_z[i]))
            user_line_3d(i);
    for (int i = 0; i < num_graph_usertext; ++i) {
        const graph_usertext_rec& t = graph_usertext[i];
        if (!within_box(t.x, t.y, t.z)) continue;
        double x = 0, y = 0, d = 0;
        convert_to_3d(t.x, t.y, t.z, x, y, d);
        plot_text_insert(t, x, y, true);
    }
}

// --- "var|" ------------------------------------------------------------------------------------

namespace {
// The angles of "(T1-T2,R1-R2)"; -1 where absent.
struct view_angles {
    int t1 = -1, t2 = -1, r1 = -1, r2 = -1;
};
}  // namespace

static int angle(int limit, const char* too_big)
{
    int v = gtnu();
    if (v > limit) errmsg(too_big);
    return v;
}

static view_angles read_angles()
{
    view_angles a;
    // The parenthesis is optional, and without it the four angles stay -1. "(30-60,45)" gives t1 =
    // 30, t2 = 60 and r1 = r2 = 45, while "(,20)" sets the rotation only.
    if (!gotc('(')) return a;
    if (isdigit(peep())) {
        a.t1 = a.t2 = angle(90, "Give tilt, 0-90");
        if (gotc('-')) a.t2 = angle(90, "Give tilt, 0-90");
    }
    if (gotc(',')) {
        if (isdigit(peep())) {
            a.r1 = a.r2 = angle(90, "Give rotation, 0-90");
            if (gotc('-')) a.r2 = angle(90, "Give rotation, 0-90");
        }
    }
    if (gtnb() != ')') errmsg("Values for tilt,rot must end with closing parenthesis");
    return a;
}

// One axis of "var|": an optional width (not used) and an optional bracket.
static bool read_axis_3d(int bit, double& lo, double& hi, double& division, int& subdivision)
{
    // The digit test comes first so that the number is read only when there is one. The width has
    // to be consumed before the bracket is looked for, although its value is dropped.
    bool width = isdigit(peep()) && gtnu() >= 0;
    bool bracket = read_axis_bracket(bit, lo, hi, division, subdivision);
    if (!width && !bracket) errmsg("Must indicate either a width (can be 0)\nor user limits (within square brackets)");
    return bracket;
}

// The size, symbol and ':' N of the series after the arrays; the request's
// symbol, size and colour end as the last series (or the table holds them).
static void read_series(int n)
{
    // The position of the opening character is the symbol number, and the same position in close
    // and wrong gives its partner and message. "(" is 0, "[" 1, "{" 2 and "/" 3, the connecting
    // line.
    static const char open[] = "([{/", close[] = ")]}/";
    static const char* const wrong[] = {"Expected closing parenthesis for RGB color", "Expected closing brackets for RGB color",
                                        "Expected closing braces for RGB color", "Expected closing slash for RGB color"};
    int done = 0;                         // points given formats by ':' series
    bool pending = false;
    while (peep() != ';' && !(peep() == 0 && end_of_input())) {
        int size = 5;
        if (gotc('<')) indpensiz = get_onedim_array(n);
        else size = checked_symbol_size(imacnu());
        int symbol = 0, r = 0, g = 0, b = 0;
        int c = peep();
        // The test of c is needed because strchr also finds the terminating zero of open.
        const char* at = c ? strchr(open, c) : nullptr;
        if (at) {
            gtnb();
            symbol = static_cast<int>(at - open);
            if (gotc('<')) indpenRGB = get_onedim_array(n);
            else {
                r = std::max(imacnu(), 0), g = std::max(imacnu(), 0), b = std::max(imacnu(), 0);
            }
            if (gtnb() != close[symbol]) errmsg(wrong[symbol]);
        }
        svgpensize = size, svg_usesquares = symbol;
        plottercolorR = r, plottercolorG = g, plottercolorB = b;
        pending = true;
        // A series without ":" stays pending: another series after it replaces it, and if it is
        // the last it covers the points not yet formatted.
        if (!gotc(':')) continue;
        // The count is a cumulative end, not a length. For 10 points, "5:4 8:7 3" gives size 5 to
        // points 0-3, size 8 to 4-6 and size 3 to 7-9. An end not beyond done changes no point.
        int upto = imacnu();
        if (upto < 1 || upto > n) myerr("Give number of cells (0<n<%i) to apply size/color/shape", n);
        if (!indpen) {
            indpen = lo_alloc<indpen_rec>(static_cast<uint32_t>(n));
            // Points that no series reaches keep this default: size 5, black, symbol 0.
            for (int i = 0; i < n; ++i) indpen[i] = indpen_rec{5, 0, 0, 0, 0};
        }
        for (int i = done; i < upto; ++i)
            indpen[i] = indpen_rec{size, static_cast<unsigned char>(r & 255), static_cast<unsigned char>(g & 255),
                                   static_cast<unsigned char>(b & 255), static_cast<unsigned char>(symbol)};
        done = std::max(done, upto);
        pending = false;
    }
    if (indpen && pending)
        for (int i = done; i < n; ++i)
            indpen[i] = indpen_rec{svgpensize, static_cast<unsigned char>(plottercolorR & 255),
                                   static_cast<unsigned char>(plottercolorG & 255), static_cast<unsigned char>(plottercolorB & 255),
                                   static_cast<unsigned char>(svg_usesquares)};
    if (indpensiz >= 0) check_symbol_sizes(n);
}

static void draw_view(bool lines_only, int floor)
{
    if (lines_only) svg_plot_user_lines_3d();
    else SVG_plot_correlation_3d(floor);
}

static void draw_views(const view_angles& a, bool lines_only, int floor)
{
    // With neither angle given, the view uses the tilt and rotation left by earlier commands.
    if (a.t1 < 0 && a.r1 < 0) {
        draw_view(lines_only, floor);
        return;
    }
    // An absent pair is -1 twice and so counts as equal; set_tiltrot then leaves that angle alone.
    if (a.t1 == a.t2 && a.r1 == a.r2) {
        set_tiltrot(a.t1, a.r1);
        draw_view(lines_only, floor);
        return;
    }
    // For a grid of views an absent angle is replaced by the current one at both ends, because the
    // steps below need real start values.
    int t1 = a.t1 < 0 ? tilt : a.t1, t2 = a.t1 < 0 ? tilt : a.t2;
    int r1 = a.r1 < 0 ? rot : a.r1, r2 = a.r1 < 0 ? rot : a.r2;
    // The free cells run from the current one to the last column and row, and the loops below fill
    // them all.
    int cols = svg_num_columns - svg_at_column, rows = svg_num_rows - svg_at_row;
    if (r1 != r2 && cols < 2)
        errmsg("To plot multiple rotations, must have at \n   least 2 free columns in graph.\n   Use \"var\\Wid Hei/SepxColsxRows\" before "
               "opening SVG file\n   (see \"help var;\" for details).");
    if (t1 != t2 && rows < 2)
        errmsg("To plot multiple tilts, must have at \n   least 2 free rows in graph.\n   Use \"var\\Wid Hei/SepxColsxRows\" before "
               "opening SVG file\n   (see \"help var;\" for details).");
    auto step_of = [](int span, int cells) {
        int s = cells > 1 ? span / (cells - 1) : 0;
        return s >= 1 ? s + 1 : s - 1;
    };
    int dt = step_of(t2 - t1, rows), dr = step_of(r2 - r1, cols);
    keep_setting<int> column(svg_at_column), row(svg_at_row);
    int first_col = svg_at_column, first_row = svg_at_row;
    for (int i = 0; i < rows; ++i) {
        svg_at_row = first_row + i;
        for (int j = 0; j < cols; ++j) {
            svg_at_column = first_col + j;
            // The steps can run past the end of the scale. From 0 to 90 over four columns the step
            // is 31, so the angles are 0, 31, 62 and 93, the last being held at 90.
            set_tiltrot(std::clamp(t1 + i * dt, 0, 90), std::clamp(r1 + j * dr, 0, 90));
            draw_view(lines_only, floor);
        }
    }
}

void graphcom_3d()
{
    gtnb();
    view_angles a = read_angles();
    if (!have_svg_file) errmsg("3D plots can only be done when SVG files open");
    int floor = 0;
    bool lines_only = false;
    int c = peep();
    if (c == '+') {
        gtnb();
        floor = 1;
    } else if (c == '*') {
        gtnb();
        read_background_color("Floor color must end with with ')'");
        floor = 2;
    } else if (c == '-') {
        gtnb();
        lines_only = true;
    }
    if (macprotmod != 2) errmsg("Graphs require protection mode 2");
    low_mark mark;
    // User items are read before the check that follows, which depends on their counts.
    read_user_items(3);
    if (lines_only && !num_graph_userlines && !num_graph_usertext)
        errmsg("The '-' option indicates plotting only user lines,\nbut no user lines were defined!");
    SVG_skip_auto_legends = 0;
    xdivisionis = ydivisionis = zdivisionis = 0;
    xsubdivisionis = ysubdivisionis = zsubdivisionis = 0;
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    bool given[3];
    given[0] = read_axis_3d(1, lo[0], hi[0], xdivisionis, xsubdivisionis);
    given[1] = read_axis_3d(2, lo[1], hi[1], ydivisionis, ysubdivisionis);
    given[2] = read_axis_3d(4, lo[2], hi[2], zdivisionis, zsubdivisionis);
    check_divisions(xdivisionis, lo[0], hi[0], 'X');
    check_divisions(ydivisionis, lo[1], hi[1], 'Y');
    check_divisions(zdivisionis, lo[2], hi[2], 'Z');
    // the symbol, size and colour of this call alone: those of "var+" stay
    keep_setting<int> symbol(svg_usesquares, 0), red(plottercolorR, 0), green(plottercolorG, 0), blue(plottercolorB, 0);
    keep_setting<indpen_rec*> table(indpen, nullptr);
    // -1 means that no array supplies the colours or sizes; read_series may replace it, and later
    // tests ask for >= 0.
    indpensiz = indpenRGB = -1;
    svgpensize = 5;
    if (lines_only) {
        // There are no arrays here to take limits from, so each axis needs its bracket.
        if (!given[0] || !given[1] || !given[2])
            errmsg("For plotting lines only, you need to indicate graph min/max explicitly (with [])");
        svgsmlx = lo[0], svglrgx = hi[0], svgsmly = lo[1], svglrgy = hi[1], svgsmlz = lo[2], svglrgz = hi[2];
        draw_views(a, true, floor);
        check_plot_writes();
        return;
    }
    if (peep() == ';') return;
    array_span xa, ya, za;
    int n;
    get_three_arrays(xa, ya, za, n);
    read_series(n);
    double mn[3] = {20000000, 20000000, 20000000}, mx[3] = {-20000000, -20000000, -20000000};
    for (int i = 0; i < n; ++i) {
        double v[3] = {getvar(xa.start + i), getvar(ya.start + i), getvar(za.start + i)};
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) continue;
        // A point outside a given range must not stretch the automatic limits of the other axes.
        // With x limited to 0-10, a point at x = 12 and y = 900 is ignored. The x and y tests
        // apply only when just one of those two ranges is given; the z test applies whenever z has
        // one.
        if (given[0] && !given[1] && (v[0] < lo[0] || v[0] > hi[0])) continue;
        if (given[1] && !given[0] && (v[1] < lo[1] || v[1] > hi[1])) continue;
        if (given[2] && (v[2] < lo[2] || v[2] > hi[2])) continue;
        for (int k = 0; k < 3; ++k) mn[k] = std::fmin(mn[k], v[k]), mx[k] = std::fmax(mx[k], v[k]);
    }
    // Limits in brackets win over the range found in the data.
    for (int k = 0; k < 3; ++k)
        if (given[k]) mn[k] = lo[k], mx[k] = hi[k];
    svgsmlx = mn[0], svglrgx = mx[0], svgsmly = mn[1], svglrgy = mx[1], svgsmlz = mn[2], svglrgz = mx[2];
    svgx = xa.start, svgy = ya.start, svgz = za.start;
    svgdojustone = 0;
    svgmindi = n;
    draw_views(a, false, floor);
    check_plot_writes();
}

// --- "set )" ------------------------------------------------------------------------------------

void rotate_3d_variable()
{
    matrix_span m = read_var_matrix("Only x,y,z arrays can be rotated");
    if (m.dims != 2 || m.rows != 3) errmsg("Only x,y,z arrays can be rotated");
    int t = imacnu();
    if (t < 0) errmsg("Change in tilt must be >= 0");
    int r = imacnu();
    if (r < 0) errmsg("Change in rotation must be >= 0");
    // The angles replace the current ones and are kept afterwards, so a later "var|" without
    // angles shows its view with them.
    tilt = t;
    rot = r;
    change_tilt_rot();
    int rows[3];
    for (int l = 0; l < 3; ++l) rows[l] = matrix_row(m, l);
    double low[3] = {1e31, 1e31, 1e31};
    for (int i = 0; i < m.cols; ++i) {
        double p[3];
        // Each result depends on all three coordinates, so they are read together before any of
        // the cells is overwritten.
        single_point_rotation(getvar(rows[0] + i), getvar(rows[1] + i), getvar(rows[2] + i), p[0], p[1], p[2]);
        for (int l = 0; l < 3; ++l) {
            // std::min keeps low when p is NaN, so missing values do not spoil the minimum.
            low[l] = std::min(low[l], p[l]);
            putvar(rows[l] + i, p[l]);
        }
    }
    // A second pass is needed because the minima are known only after the whole matrix has been
    // rotated. Each row is shifted to start at 0: -2, 1, 4 becomes 0, 3, 6.
    for (int i = 0; i < m.cols; ++i)
        for (int l = 0; l < 3; ++l) putvar(rows[l] + i, getvar(rows[l] + i) - low[l]);
}
