// "lmbox": the configuration of one landmark character at the nodes of one
// tree, drawn into an SVG file as one box per node, one node below the
// other: the node's points after optimization on the tree and, as chosen,
// the ancestor's configuration, the displacements from it, the lines to the
// descendants, user connections, landmark numbers, a frame and a grid.
// Three-dimensional configurations give a row of views of a cube per node.
// The picture is built in memory and written at the end, so that a failed
// command leaves no file cut short.
#include "landmarks/lmbox.h"
#include "data/data.h"
#include "landmarks/landmarks.h"
#include "script/view.h"
#include "optim/map.h"
#include "optim/optmem.h"
#include "optim/packed.h"
#include "script/graph3d.h"
#include "script/graph_state.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/safefile.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/svg.h"
#include "trees/treebuf.h"
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// lmboxcom does not put these back to their defaults at its start, and the option readers below
// assign to them directly. The size and the big frame are fields of box_drawer instead, so those
// two start afresh with each command.
#define LMBOX_STATE(X, A) \
    X(setting, int, display_the_frame, 1)      /* the frame of each box; "lines f" */ \
    X(setting, int, display_the_grid, 0)       /* grid lines; "lines g" */ \
    X(setting, int, show_connectors, 1)        /* 3-D: drop lines to the floor; "lines c" */ \
    X(setting, int, show_apolines, 1)          /* displacements from the ancestor; "lines p" */ \
    X(setting, int, showlines, 1)              /* lines between landmarks; "lines l" */ \
    X(setting, int, show_numbers, 0)           /* landmark numbers; "lines n" */ \
    X(setting, int, show_user_connectors, 0)   /* user connections; "lines s" */ \
    X(setting, int, show_descendant_states, 0) /* lines to the descendants' points; "lines d" */ \
    X(setting, int, show_ances_config, 0)      /* the ancestor's configuration; "lines o" */ \
    X(setting, int, black_and_white, 0)        /* black-and-white pens; "bw" */ \
    X(setting, int, lmbox_tilt_from, 60)       /* tilt of the first and last views; "tilt" */ \
    X(setting, int, lmbox_tilt_to, 60) \
    X(setting, int, lmbox_rot_from, 30)        /* rotation of the first and last views; "rot" */ \
    X(setting, int, lmbox_rot_to, 30) \
    X(setting, int, lmbox_tilt_views, 1)       /* views asked for with the tilt and the rotation */ \
    X(setting, int, lmbox_rot_views, 1)
VUK_FILE_STATE(LMBOX_STATE)

namespace {

// The test is strict and looks at x alone: an x of exactly -1000000 still counts as observed, and
// y and z are not examined.
constexpr double MISSING_X = -1000000.0;

// Collects the SVG elements of all boxes in one string. Where a box goes and how it is scaled
// comes partly from globals: lmboxcom sets curxpos, curypos and the glo... ranges before it calls
// box2d or box3d, and every point drawn passes through screen, which reads them.
struct box_drawer {
    std::string out;
    std::string line_template;
    int pen_x = 0, pen_y = 0;
    // Borrowed from mem_tree, not owned. An entry holds the ancestor of that node, with two
    // exceptions: 0 marks a node below nt that is not in the tree, and the entry at nt itself is
    // the end of the node numbers.
    const short* tree = nullptr;
    int c = 0, first = 0, count = 0;   // the character, its first packed record and its landmarks
    bool is3d = false;
    int size = 120;
    bool bigframe = false;
    // Pixels per data unit. box2d must set it before anything is drawn through screen, which
    // multiplies by it for flat configurations.
    double gfactor = 0;
    // the right and lower ends of what has been drawn: the picture holds them
    int right = 0, bottom = 0;

    void reach(int x, int y)
    {
        right = std::max(right, x);
        bottom = std::max(bottom, y);
    }

    // In a member function the hidden this is argument 1, so the format is argument 2 and the
    // values start at 3. One call can add at most 599 characters.
    void add(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char text[600];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        out += text;
    }

    // Prepares line_template, which line_to and circle then use as a printf format. Pens 4 to 6
    // are whole circle elements with two %i; the others are the tail of a line element whose start
    // holds four. A line pen must therefore go with line_to and pens 4 to 6 with circle, or the
    // arguments would not fit the format.
    void set_pen(int pen)
    {
        static const char* const colour[] = {
            nullptr,
            "stroke-width=\"2\" stroke=\"rgb(0,0,0)\" />",
            "stroke-width=\"1\" stroke=\"rgb(160,160,160)\" />",
            "stroke-width=\"1\" stroke=\"rgb(0,0,0)\" />",
            "<circle cx=\"%i\" cy=\"%i\" r=\"2\" stroke=\"red\" fill=\"red\" />",
            "<circle cx=\"%i\" cy=\"%i\" r=\"2\" stroke=\"gray\" fill=\"gray\" />",
            "<circle cx=\"%i\" cy=\"%i\" r=\"2\" stroke=\"gray\" fill=\"gray\" />",
            "stroke-width=\"1\" stroke=\"rgb(255,0,0)\" />",
            "stroke-width=\"1\" stroke-dasharray=\"2,2\"  stroke=\"gray\" />",
            "stroke-width=\"1\" stroke-dasharray=\"2,2\"  stroke=\"gray\" />",
            "stroke-width=\"1\" stroke=\"rgb(0,0,255)\" />",
            "stroke-width=\"2\" stroke=\"rgb(0,255,0)\" />",
            "stroke-width=\"2\" stroke=\"rgb(100,100,100)\" />",
        };
        // Has the same order and the same placeholders as the colour table, since one pen number
        // indexes either. Entry 0 is a filler: the range test below starts at 1.
        static const char* const mono[] = {
            nullptr,
            "stroke-width=\"3\" stroke=\"rgb(0,0,0)\" />",
            "stroke-width=\"1\" stroke=\"rgb(160,160,160)\" />",
            "stroke-width=\"1\" stroke=\"rgb(0,0,0)\" />",
            "<circle cx=\"%i\" cy=\"%i\" r=\"4\" stroke=\"black\" fill=\"black\" />",
            "<circle cx=\"%i\" cy=\"%i\" r=\"4\" stroke=\"gray\" fill=\"gray\" />",
            "<circle cx=\"%i\" cy=\"%i\" r=\"4\" stroke=\"gray\" fill=\"gray\" />",
            "stroke-width=\"5\" stroke=\"rgb(100,100,100)\" />",
            "stroke-width=\"5\" stroke-dasharray=\"3,2\"  stroke=\"gray\" />",
            "stroke-width=\"5\" stroke-dasharray=\"3,2\"  stroke=\"gray\" />",
            "stroke-width=\"3\" stroke=\"rgb(160,160,160)\" />",
            "stroke-width=\"3\" stroke=\"rgb(160,160,160)\" />",
            "stroke-width=\"2\" stroke=\"rgb(100,100,100)\" />",
        };
        const char* style = pen >= 1 && pen <= 12 ? (black_and_white ? mono : colour)[pen] : "";
        if (pen >= 4 && pen <= 6) line_template = style;
        else line_template = std::string("<line x1=\"%i\" y1=\"%i\" x2=\"%i\" y2=\"%i\" ") + style;
    }

    void move_to(int x, int y)
    {
        pen_x = x;
        pen_y = y;
    }

    // the widest pen is 5 wide; the ends of what is drawn are kept with a
    // pixel to spare
    void line_to(int x, int y)
    {
        char text[600];
        // The pen stays where move_to put it: a second line_to without a move_to would start from
        // the same point again, not from the end of this line.
        snprintf(text, sizeof text, line_template.c_str(), pen_x, pen_y, x, y);
        out += text;
        out += '\n';
        reach(std::max(pen_x, x) + 3, std::max(pen_y, y) + 3);
    }

    void line(int pen, int x1, int y1, int x2, int y2)
    {
        set_pen(pen);
        move_to(x1, y1);
        line_to(x2, y2);
    }

    // Takes only pens 4 to 6, whose templates expect just a centre.
    void circle(int pen, int x, int y)
    {
        set_pen(pen);
        char text[600];
        snprintf(text, sizeof text, line_template.c_str(), x, y);
        out += text;
        out += '\n';
        reach(x + 5, y + 5);   // the largest circle has radius 4
    }

    // A text with its left end and base line at (x, y); its extent is taken
    // generously (0.7 of the font size a character, a quarter below the line).
    void text(int x, int y, int font, const std::string& content)
    {
        // The content is written as it stands, so a caller must escape it first, as lmboxcom does
        // with taxon names.
        add("<text x=\"%i\" y=\"%i\" stroke-width=\"1\" font-family=\"Verdana\" font-size=\"%i\">%s </text>\n", x, y,
            font, content.c_str());
        // For "12" in font 8 the width is 0.7 * 8 * 3 = 16.8, cut to 16 pixels; the third
        // character stands for the blank written after the content. Downwards it gives 8 / 4 + 1 =
        // 3 pixels.
        reach(x + static_cast<int>(0.7 * font * static_cast<double>(content.size() + 1)), y + font / 4 + 1);
    }

    // Here k counts from 0 within the character, and first turns it into an index of landlist.
    // There is no range check, so callers keep k below count.
    const landpoint_rec& rec(int k) const { return landlist[first + k]; }
    land_xyz at(int k, int node) const { return rec(k).coords[node]; }
    static bool missing(const land_xyz& p) { return p.x < MISSING_X; }

    // Screen position of a point of the current box.
    void screen(const land_xyz& p, int& X, int& Y) const
    {
        if (is3d) {
            double sx, sy, depth;
            convert_to_3d(p.x, p.y, p.z, sx, sy, depth);
            X = static_cast<int>(sx);
            Y = static_cast<int>(sy);
            return;
        }
        // (curxpos, curypos) is the centre of the box, and y is turned over because SVG counts it
        // downwards. With size 120, centre (140, 80) and gfactor 12, a point 5 right of gloxmin
        // and 2.5 above gloymin lands at 140 - 60 + 60 = 140 and 80 + 60 - 30 = 110.
        X = static_cast<int>(curxpos - size / 2 + std::floor(gfactor * (p.x - gloxmin)));
        Y = static_cast<int>(curypos + size / 2 - std::floor(gfactor * (p.y - gloymin)));
    }

    void segment(int pen, const land_xyz& a, const land_xyz& b)
    {
        int x1, y1, x2, y2;
        screen(a, x1, y1);
        screen(b, x2, y2);
        line(pen, x1, y1, x2, y2);
    }

    void line3d(int pen, double x1, double y1, double z1, double x2, double y2, double z2)
    {
        segment(pen, {x1, y1, z1}, {x2, y2, z2});
    }

    // The landmarks are not grouped into lines in this program's data: no
    // two landmarks share a line, so none are joined.
    bool same_line_as_previous(int) const { return false; }

    // Node nt is the root: its entry in tree is the end of the node numbers, so it must not be
    // read as an ancestor. Callers test for -1 before they use the result as an index.
    int ancestor_of(int node) const { return node == nt ? -1 : tree[node]; }

    void ancestor_configuration(int anc)
    {
        for (int k = 0; k < count; ++k) {
            int X, Y;
            screen(at(k, anc), X, Y);
            circle(5, X, Y);
            if (showlines && k && same_line_as_previous(k)) segment(8, at(k - 1, anc), at(k, anc));
        }
    }

    void user_connections(int node, int anc)
    {
        const int* pairs = reinterpret_cast<const int*>(connectlist);
        for (int i = 0; i < numuserconnexs; ++i) {
            // The pairs count landmarks over all of landlist, so first is taken off. With first 10
            // and count 4, the pair 12 and 15 becomes 2 and 5; 5 is outside the character and the
            // pair is skipped.
            int a = pairs[2 * i] - first, b = pairs[2 * i + 1] - first;
            if (a < 0 || a >= count || b < 0 || b >= count) continue;
            if (show_ances_config && anc >= 0) segment(8, at(a, anc), at(b, anc));
            land_xyz p = at(a, node), q = at(b, node);
            bool replaced = false;
            // A node below nt may lack an observed point; the ancestor's point then stands in for
            // it, and the connection is drawn with the dashed pen 8 instead of 7. If the ancestor
            // has none either, the pair is left out.
            if (node < nt && anc >= 0 && missing(p)) p = at(a, anc), replaced = true;
            if (node < nt && anc >= 0 && missing(q)) q = at(b, anc), replaced = true;
            if (missing(p) || missing(q)) continue;
            segment(replaced ? 8 : 7, p, q);
        }
    }

    void points(int node, int anc)
    {
        // Marks points borrowed from the ancestor. If landmark 3 is missing at a node below nt and
        // the ancestor has it, m becomes 2, the circle is drawn with the gray pen 5, and m drops
        // to 1; an observed landmark 4 then gets pen 4 again and m returns to 0.
        int m = 0;
        land_xyz previous{};
        for (int k = 0; k < count; ++k) {
            land_xyz p = at(k, node);
            bool own = !missing(p);
            if (node < nt && !own && anc >= 0) {
                p = at(k, anc);
                m = 2;
            }
            if (missing(p)) continue;
            // A borrowed point is the ancestor's own, so its displacement would be a line of no
            // length; it is left out.
            if (show_apolines && anc >= 0 && (node >= nt || own)) segment(10, p, at(k, anc));
            // Descendants are found by scanning all nodes for those whose ancestor is this one.
            // The root is passed over because tree[nt] is not an ancestor, and so are nodes below
            // nt with a 0 entry, which are not in the tree.
            if (show_descendant_states && node >= nt)
                for (int u = 0; u < tree[nt]; ++u)
                    if (u != nt && (u >= nt || tree[u]) && tree[u] == node && !missing(at(k, u)))
                        segment(11, p, at(k, u));
            // Drawn before the circle, because in SVG later elements cover earlier ones.
            if (is3d && show_connectors) line3d(3, p.x, p.y, glozmin, p.x, p.y, p.z);
            int X, Y;
            screen(p, X, Y);
            circle(m == 2 ? 5 : 4, X, Y);
            if (showlines && k && same_line_as_previous(k)) segment(m == 0 ? 7 : 8, previous, p);
            previous = p;
            if (m) --m;
        }
    }

    // Numbers count from 0 within the character. Only the node's own points are numbered: where
    // points has put the ancestor's point in place of a missing one, no number appears.
    void numbers(int node)
    {
        for (int k = 0; k < count; ++k) {
            land_xyz p = at(k, node);
            if (missing(p)) continue;
            int X, Y;
            screen(p, X, Y);
            if (is3d) text(X + 4, Y + 4, 6, std::to_string(k));
            else text(X, Y, 8, std::to_string(k));
        }
    }

    void box2d(int node)
    {
        double rx = gloxmax - gloxmin, ry = gloymax - gloymin;
        // One factor for both axes keeps the shape true. With size 120 and ranges of 10 and 4 it
        // is min(12, 30) = 12, so x fills the box while y takes up the lowest 48 pixels.
        gfactor = std::min(size / rx, size / ry);
        int w = size, h = size;
        // The shift below is meant for the frame and the grid alone. The centre must be back in
        // place before any point is drawn, since screen reads it.
        double saved_x = curxpos, saved_y = curypos;
        if (bigframe) {
            // Widens the frame by one cell to the left and below. With size 120, landcells 10 and
            // x filling the box, w is 132 and the centre moves 6 to the left, so the frame runs
            // from curxpos - 72 to curxpos + 60 while the points stay between -60 and +60.
            int c0 = w / landcells;
            w += c0;
            h += c0;
            curypos += std::floor(gfactor * ry / landcells * 0.5);
            curxpos -= std::floor(gfactor * rx / landcells * 0.5);
        }
        int L = static_cast<int>(curxpos - w / 2), R = static_cast<int>(curxpos + w / 2);
        int T = static_cast<int>(curypos - h / 2), B = static_cast<int>(curypos + h / 2);
        if (display_the_frame) {
            line(1, L, T, R, T);
            line(1, L, T, L, B);
            line(1, R, B, R, T);
            line(1, R, B, L, B);
        }
        // a grid of one cell has no inner lines
        if (display_the_grid && landcells > 1) {
            // With a box of 120 and landcells 7 the spacing is 20, and the inner lines fall at 20
            // to 100; the line at 120 is dropped because it would lie on the frame. In a box with
            // fewer pixels than cells the spacing is 0, and no inner lines are drawn.
            int a = h / (landcells - 1), b = w / (landcells - 1);
            line(3, L, B, L + w, B);
            for (int j = 1; j < landcells && a > 0 && j * a < h; ++j) line(3, L, B - j * a, L + w, B - j * a);
            line(3, L, B, L, B - h);
            for (int i = 1; i < landcells && b > 0 && i * b < w; ++i) line(3, L + i * b, B, L + i * b, B - h);
        }
        curxpos = saved_x;
        curypos = saved_y;
        int anc = ancestor_of(node);
        if (show_ances_config && anc >= 0) ancestor_configuration(anc);
        if (show_user_connectors) user_connections(node, anc);
        points(node, anc);
        if (show_numbers) numbers(node);
    }

    void box3d(int node)
    {
        int w = size, h = size;
        double rx = gloxmax - gloxmin, ry = gloymax - gloymin, rz = glozmax - glozmin;
        gfactor = std::min({h / rx, w / ry, h / rz});
        // Unlike box2d, each axis has its own factor, so all three ranges scale to the full size
        // and the cube has equal sides whatever the proportions of the data.
        gfactorx = w / rx;
        gfactory = h / ry;
        gfactorz = h / rz;
        linexshif = curxpos - w / 2 - 15;
        lineyshif = curypos;
        double x0 = gloxmin, x1 = gloxmax, y0 = gloymin, y1 = gloymax, z0 = glozmin, z1 = glozmax;
        // These three edges meet at the corner (x0, y1, z0). They are drawn first, in the gray pen
        // 2, so that the points come out on top of them; the other nine edges of the cube follow
        // after the points.
        if (display_the_frame) {
            line3d(2, x0, y1, z0, x0, y1, z1);
            line3d(2, x0, y0, z0, x0, y1, z0);
            line3d(2, x0, y1, z0, x1, y1, z0);
        }
        if (display_the_grid && landcells > 0) {
            // The grid lies on the floor, at z0. Here landcells counts whole cells, so 10 cells
            // give 11 lines each way, with both borders included.
            double sx = rx / landcells, sy = ry / landcells;
            for (int i = 0; i <= landcells; ++i) line3d(3, x0 + i * sx, y0, z0, x0 + i * sx, y1, z0);
            for (int i = 0; i <= landcells; ++i) line3d(3, x0, y0 + i * sy, z0, x1, y0 + i * sy, z0);
        }
        int anc = ancestor_of(node);
        if (show_ances_config && anc >= 0) ancestor_configuration(anc);
        points(node, anc);
        if (show_user_connectors) user_connections(node, anc);
        if (show_numbers) numbers(node);
        if (display_the_frame) {
            line3d(1, x0, y0, z0, x1, y0, z0);
            line3d(1, x0, y0, z1, x1, y0, z1);
            line3d(1, x0, y0, z0, x0, y0, z1);
            line3d(1, x1, y1, z0, x1, y1, z1);
            line3d(1, x0, y0, z1, x0, y1, z1);
            line3d(1, x0, y1, z1, x1, y1, z1);
            line3d(1, x1, y0, z0, x1, y0, z1);
            line3d(1, x1, y0, z1, x1, y1, z1);
            line3d(1, x1, y0, z0, x1, y1, z0);
        }
    }
};

// "F[-L][/N]": the first and last angle, clamped into 0..90, and the views.
void read_angles(int& from, int& to, int& views)
{
    auto clamp90 = [](int a) { return a < 0 ? 0 : a > 90 ? 90 : a; };
    // A single angle sets both ends. "60-200/3" gives 60, 90 and 3 views; without "/N" the number
    // of views stays as it was.
    from = to = clamp90(gtnu());
    if (peep() == '-') {
        gtnb();
        to = clamp90(gtnu());
    }
    if (peep() == '/') {
        gtnb();
        views = gtnu();
    }
}

// Reads groups of letters, each led by a sign that holds for the whole group: "+fg-n" turns the
// frame and the grid on and the numbers off. Letters without a meaning are passed over.
void read_lines_option()
{
    while (peep() == '+' || peep() == '-') {
        int on = gtnb() == '+';
        for (;;) {
            int c = gtch();
            if (c <= ' ') break;
            // The character goes back because someone else needs it: a sign starts the next group
            // in the outer loop, while ";" or "=" ends the options in read_box_options.
            if (c == '+' || c == '-' || c == ';' || c == '=') {
                ungtch();
                break;
            }
            switch (tolower(c)) {
            case 'c': show_connectors = on; break;
            case 'g': display_the_grid = on; break;
            case 'f': display_the_frame = on; break;
            case 'p': show_apolines = on; break;
            case 'l': showlines = on; break;
            case 'n': show_numbers = on; break;
            case 's': show_user_connectors = on; break;
            case 'd': show_descendant_states = on; break;
            case 'o':
            case 'a': show_ances_config = on; break;
            default: break;
            }
        }
    }
}

void read_box_options(box_drawer& d)
{
    // The position of a word is its case number in the switch, and the search loop has the count 9
    // written out, so all three must change together. The first word that brevcomp matches wins,
    // so the order also decides between words that both fit.
    static const char* const words[] = {"lines", "bw", "nobw", "bigframe", "color", "nocolor", "size", "tilt", "rot"};
    // Neither end mark is consumed here: lmboxcom still has to see "=" to know that a node list
    // follows.
    while (peep() != ';' && peep() != '=') {
        if (!rdcmd()) errmsg("Unrecognized option:", charvert(peep()));
        std::string word = cmdname;
        int k = -1;
        for (int i = 0; i < 9 && k < 0; ++i)
            if (!brevcomp(word.c_str(), words[i])) k = i;
        switch (k) {
        case 0: read_lines_option(); break;
        case 1: black_and_white = 1; break;
        case 2: black_and_white = 0; break;
        case 3: d.bigframe = true; break;
        case 4: black_and_white = 0; break;
        case 5: black_and_white = 1; break;
        case 6: {
            if (!isdigit(peep())) errmsg("Box size must be > 0 ");
            int n = gtnu();
            // A size of 0 selects the default of 120.
            d.size = n ? n : 120;
            if (d.size > 10000) errmsg("Box size must be at most 10000");
            break;
        }
        case 7: read_angles(lmbox_tilt_from, lmbox_tilt_to, lmbox_tilt_views); break;
        case 8: read_angles(lmbox_rot_from, lmbox_rot_to, lmbox_rot_views); break;
        default: myerr("Unrecognized option: %s", word.c_str());
        }
    }
}

struct view {
    int tilt, rot;
};

// Moves both angles in step from their first to their last values. Tilt 30 to 60 and rotation 0 to
// 90 in 3 views have steps of 15 and 45, giving (30, 0), (45, 45) and (60, 90). The division is
// whole, so the last view may fall short of the end angle.
std::vector<view> views_to_draw()
{
    int N = std::max(lmbox_tilt_views, lmbox_rot_views);
    // The larger count serves both angles and is stored back into both settings.
    lmbox_tilt_views = lmbox_rot_views = N;
    int rstep = N >= 2 ? (lmbox_rot_to - lmbox_rot_from) / (N - 1) : 0;
    int tstep = N >= 2 ? (lmbox_tilt_to - lmbox_tilt_from) / (N - 1) : 0;
    // A step of at least 1 lets the test in the loop end the series when nothing varies: with tilt
    // 60 to 60, rotation 30 to 30 and 5 views, the second round has 61 and 31, both past their
    // ends, and only one view remains.
    if (!rstep) rstep = 1;
    if (!tstep) tstep = 1;
    std::vector<view> v;
    int t = lmbox_tilt_from, r = lmbox_rot_from;
    for (int i = 0; i < N; ++i) {
        if (t > lmbox_tilt_to && r > lmbox_rot_to) break;
        v.push_back({t, r});
        t += tstep;
        r += rstep;
    }
    return v;
}

} // namespace

void lmboxcom()
{
    nodaterror("drawing landmarks");
    notreeerror();
    if (!rdfilename()) errmsg("Must specify name of SVG file after \"&\"");
    // Copied because the option reader uses cmdname again for each option word, and the file name
    // is needed up to the last line.
    std::string name = cmdname;
    if (name.size() > 159) errmsg("SVG file names can have at most 159 characters");
    if (!isdigit(peep())) errmsg("Must give tree number");
    int t = gtnu();
    isatree(t);
    if (!isdigit(peep())) errmsg("Must give character number");
    int c = gtnu();
    isachar(c);
    // goestoland leads from a character number to its place among the landmark characters, and a
    // negative entry marks any other kind. The table may be absent altogether, so the pointer is
    // tested first. The later indexing of landstartpoint, gnumrecs and landims rests on this
    // check.
    if (!goestoland || goestoland[c] < 0) myerr("Char. %i is not a landmark", c);
    optmem();
    box_drawer d;
    read_box_options(d);
    const short* tree = mem_tree[t];
    int end = tree[nt];
    // With no "=" list every node gets a box.
    std::vector<scope_flags_rec> chosen(static_cast<size_t>(end), 1);
    if (peep() == '=') {
        gtnb();
        std::vector<scope_flags_rec> listed(static_cast<size_t>(end), 0);
        if (read_scope(listed.data(), 0, end, "node", taxname)) {
            bool any = false;
            for (auto f : listed) any = any || f > 0;
            // A list that selects no node is ignored, leaving all nodes chosen.
            if (any)
                for (int v = 0; v < end; ++v) chosen[static_cast<size_t>(v)] = listed[static_cast<size_t>(v)] > 0;
        }
    }
    // Nodes below nt that are not in this tree are struck out even if they were listed.
    for (int v = 0; v < end; ++v)
        if (v < nt && !tree[v]) chosen[static_cast<size_t>(v)] = 0;
    {
        // No character is marked in this vector; c alone is then switched on, so that the pass
        // works on the character to be drawn. The braces end the life of the helper object
        // straight after the pass, and the vector is declared first so that it outlives the object
        // holding its pointer.
        std::vector<scope_flags_rec> one(static_cast<size_t>(nc), 0);
        only_chosen_active hide(one.data());
        charcodes[c].active = 1;
        packdownpass(tree);
    }
    d.tree = tree;
    d.c = c;
    d.first = landstartpoint[goestoland[c]];
    d.count = gnumrecs[goestoland[c]];
    d.is3d = landims[goestoland[c]] == 3;
    std::vector<view> views = views_to_draw();
    int V = static_cast<int>(views.size());
    // The ranges start reversed, so the first observed point replaces both ends. They are taken
    // over all nodes below nt that are in the tree, not just the chosen ones, so every box has the
    // same scale and the boxes can be compared.
    gloxmin = gloymin = glozmin = 100000000;
    gloxmax = gloymax = glozmax = -100000000;
    for (int x = 0; x < nt; ++x) {
        if (!tree[x]) continue;
        for (int k = 0; k < d.count; ++k) {
            land_xyz p = d.at(k, x);
            if (p.x < MISSING_X) continue;
            gloxmin = std::min(gloxmin, p.x), gloxmax = std::max(gloxmax, p.x);
            gloymin = std::min(gloymin, p.y), gloymax = std::max(gloymax, p.y);
            glozmin = std::min(glozmin, p.z), glozmax = std::max(glozmax, p.z);
        }
    }
    // no observed point, or all equal along an axis: a unit range
    if (gloxmax < gloxmin) gloxmin = gloymin = glozmin = 0, gloxmax = gloymax = glozmax = 1;
    // box2d and box3d divide by these ranges, so none may be 0. If every x is 5, the range becomes
    // 5 to 6 and the points lie on the left edge.
    if (gloxmax == gloxmin) gloxmax = gloxmin + 1;
    if (gloymax == gloymin) gloymax = gloymin + 1;
    if (glozmax == glozmin) glozmax = glozmin + 1;
    int s = d.size, n = 0;
    for (auto f : chosen) n += f > 0;
    curypos = 10;
    for (int v = 0; v < end; ++v) {
        if (!chosen[static_cast<size_t>(v)]) continue;
        if (v < nt) d.text(25, static_cast<int>(curypos) + s / 3, 12, xml_escape(taxname[v]));
        else d.text(25, static_cast<int>(curypos) + s / 3, 12, "HTU " + std::to_string(v));
        if (d.is3d) {
            // curypos is moved to the position of the box before drawing and past it afterwards.
            // The two moves together must match the row height reckoned below the loop.
            curypos += s + s / 2 + 10;
            curxpos = s + s / 2 + 30;
        } else {
            curypos += s / 2 + 10;
            curxpos = s + 20;
        }
        for (const view& w : views) {
            // Both globals have to be set before change_tilt_rot, which takes no arguments, and
            // before box3d converts any point.
            tilt = w.tilt;
            rot = w.rot;
            if (d.is3d) {
                change_tilt_rot();
                d.box3d(v);
            } else d.box2d(v);
            curxpos += s + s / 2 + 30;
            // A flat configuration looks the same from every angle, so the list of views serves
            // only to draw it once.
            if (!d.is3d) break;
        }
        if (d.is3d) curypos += s + 10;
        else {
            curypos += s / 2 + 20;
            if (d.bigframe) curypos += s / landcells;
        }
    }
    // the layout's size: a row per node as far as the rows go down, grown to
    // hold whatever was drawn beyond it (the views of a cube can reach below
    // their row)
    int width = d.is3d ? (2 * s + s / 2 + 30) * (V + 1) + 10 : 2 * s + 20;
    // The same sum as the moves of curypos in the loop. With size 120 a row of cubes takes 190 +
    // 130 = 320 = 240 + 60 + 20, and a flat row without the big frame 70 + 80 = 150 = 120 + 30.
    int row = d.is3d ? 2 * s + s / 2 + 20 : s + 30 + (d.bigframe ? s / landcells : 0);
    int height = row * n + 10;
    width = std::max(width, d.right);
    height = std::max(height, d.bottom);
    char head[300];
    snprintf(head, sizeof head,
             "<?xml version=\"1.0\"?>\n<svg width=\"%i\" height=\"%i\" xmlns=\"http://www.w3.org/2000/svg\">\n"
             "<g stroke-width=\"%i\" stroke=\"black\" font-family=\"Verdana\" font-size=\"%i\">\n",
             width, height, 2, 8);
    // The head states the width and height, which are known only once everything is drawn, so it
    // is put in front of the finished elements. The group it opens is closed by the next line.
    d.out.insert(0, head);
    d.add("</g>\n</svg>\n");
    safe_output f;
    refuse_held(name.c_str());
    if (!f.open(name.c_str(), "w", "the file of \"lmbox\"")) errmsg("Cannot open file", name.c_str());
    fwrite(d.out.data(), 1, d.out.size(), f.f);
    if (!f.commit()) errmsg("Could not write to SVG file", name.c_str());
    myp("Saved landmark boxes to %s\n", name.c_str());
}

#undef LMBOX_STATE
