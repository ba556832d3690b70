// SVG diagrams of the tag tree ("ttags &"): the layout (one row per terminal,
// shrunken groups as one row, multi-line labels), the black and the colour
// drawings, and the additions of "&+" to a file kept open with "xysave".
// Every text taken from names, tags and captions is XML-escaped; only
// "&+ write" copies its input into the file as it stands.
#include "trees/svg.h"
#include "data/data.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/diagram.h"
#include "trees/shrink.h"
#include "trees/tags.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {
// Indexed by color_code::index. A tag of one digit picks entries 0 to 9, so "3/90" draws in cyan;
// entry 10 serves other non-RGB codes and entry 11 an empty tag.
const char* const svg_color_codes[12] = {"red",    "blue",   "green",  "cyan",      "brown", "pink",
                                         "orange", "purple", "magenta", "goldenrod", "gray",  "black"};

// The colour code at the start of a tag (colour mode).
struct color_code {
    // When this is set, r, g, b and width describe the branch and index is not used; otherwise
    // only index counts.
    bool rgb = false;                     // an (R,G,B...) group
    int r = 0, g = 0, b = 0;
    int width = 0;                        // T, or svg_thickness
    bool dashed = false;
    double length = -1;                   // L of ":L", -1 without
    int index = 11;                       // colour number when not rgb
    // White is a special case in the colour drawing: such a branch becomes an outlined box, and
    // its text is written in black. Values above 255 count as white too.
    bool white() const { return rgb && r >= 255 && g >= 255 && b >= 255; }
};

// Everything one drawing needs; arrays are per node slot.
struct drawing {
    // Parent of each node, the same array as txtr. Slot nt holds one past the last internal node,
    // which svg_calctree copies to top, so internal nodes run from nt to top - 1.
    const short* tree = nullptr;
    int top = 0;                          // the root entry of the tag tree
    // Pixel positions, branch lengths in pixels and number of label lines. blen keeps the length
    // asked for, even where x is computed with the larger minimum svg_bleng.
    std::vector<int> x, y, blen, lines;
    std::vector<char> inside;             // inside a shrunken clade (not its head)
    std::vector<short> head;              // group number of a shrunken clade's head, else -1
    std::vector<color_code> code;
    bool multiline = false;               // truly_multiline_tree
    // Set as soon as one node carries an RGB code with a length. The minimum svg_bleng is then
    // dropped for the whole tree, not just for that node.
    bool user_lengths = false;
};
}  // namespace

#define SVG_FILE_STATE(X, A) \
    X(state, int, nowaty, 0)                                 /* lowest y used so far by the multi-line layout */ \
    X(state, int, xpad, 0)                                   /* pad of the label line measured last */
VUK_FILE_STATE(SVG_FILE_STATE)

void (*svg_coordinates_variable)() = nullptr;
// read_options tests both pointers before it sets store_positions, so write_tags_svg calls this
// one without a test of its own. Any other caller that sets store_positions must make sure of it
// too.
void (*svg_store_coordinates)(const int* xs, const int* ys) = nullptr;

// Works byte by byte, so multi-byte characters pass through unchanged. Apply it once only: "a<b"
// gives "a&lt;b", and a second pass would turn that into "a&amp;lt;b".
std::string xml_escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// For names that may be null, which come out as an empty string.
static std::string esc(const char* text) { return xml_escape(text ? text : ""); }

// Taxa and internal nodes share one index range here. Callers dereference the result without
// testing it.
static const char* tag_of(int u) { return txtrmsg[u]; }

// --- colour codes ------------------------------------------------------------------------------

// Reads up to four integers at p, each followed by an optional ",", and leaves p
// after the last one read; with comma_needed the list ends at the first number
// not followed by ",". Returns how many were read.
static int read_ints(const char*& p, int vals[4], bool comma_needed)
{
    int n = 0;
    while (n < 4) {
        char* end;
        long v = strtol(p, &end, 10);
        // strtol leaves end at p when it finds no number, which ends the list without counting
        // anything.
        if (end == p) break;
        vals[n++] = static_cast<int>(v);
        p = end;
        // The number just read is already counted when the list stops here. "10,20 30" gives 2
        // numbers with comma_needed and 3 without it, since strtol skips the blank.
        if (*p == ',') ++p;
        else if (comma_needed) break;
    }
    return n;
}

// Reads an (R,G,B[,T][:L]) group (p after the "("); fewer than three numbers
// give black.
static void parse_rgb(const char* p, color_code& k)
{
    // Width starts at the current svg_thickness and the colour at black, and the numbers found
    // below replace them. For example "-10,20,30,4:2)" gives a dashed line, colour 10,20,30, width
    // 4 and length 2.
    k.rgb = true;
    k.width = svg_thickness;
    // The minus sign is consumed here as the mark for dashes, so the first number is not read as
    // negative.
    if (*p == '-') {
        k.dashed = true;
        ++p;
    }
    int vals[4] = {0, 0, 0, 0};
    int n = read_ints(p, vals, true);
    while (*p && *p != ')' && *p != ':') ++p;
    // The loop above skips whatever follows the numbers. It also stops at the end of the string,
    // because the groups from plus_color arrive without their closing parenthesis.
    if (*p == ':') {
        ++p;
        std::string digits;
        while (isdigit(static_cast<unsigned char>(*p)) || *p == '.') digits += *p++;
        // Only digits and points are collected, so a length with a sign leaves length at -1, which
        // means that none was given.
        if (!digits.empty()) k.length = atof(digits.c_str());
    }
    // With one or two numbers the colour stays black as a whole; a partial colour is not taken
    // over.
    if (n >= 3) {
        k.r = vals[0];
        k.g = vals[1];
        k.b = vals[2];
    }
    if (n >= 4) k.width = vals[3];
}

// The part before the first slash decides the colour: "3/90" gives number 3, "/90" and "12/90"
// give number 10, and an empty tag gives 11. A tag that opens with a parenthesis is left to
// parse_rgb.
static color_code code_of(const char* tag)
{
    color_code k;
    k.width = svg_thickness;
    if (tag[0] == '(') {
        parse_rgb(tag + 1, k);
        return k;
    }
    const char* slash = strchr(tag, '/');
    size_t len = slash ? static_cast<size_t>(slash - tag) : strlen(tag);
    if (len == 0) k.index = slash ? 10 : 11;
    else if (len == 1 && isdigit(static_cast<unsigned char>(tag[0]))) k.index = tag[0] - '0';
    else k.index = 10;
    return k;
}

// --- label text --------------------------------------------------------------------------------

// The lines of a label, cut at max_multline_tag_width when multi-line layout
// applies; lines after the last one holding text are dropped.
static std::vector<std::string> label_lines(const char* text, bool multiline)
{
    // Starting with one line means the result is never empty, even for empty text, so callers can
    // take size() - 1 as the number of steps down to the last line.
    std::vector<std::string> out(1);
    for (const char* p = text; *p; ++p) {
        if (*p == '\\') out.emplace_back();
        else out.back() += *p;
    }
    while (out.size() > 1 && out.back().find_first_not_of(' ') == std::string::npos) out.pop_back();
    // The limit counts bytes of the raw line, including a colour prefix in braces. Blank lines
    // between others were kept above, so the lines below them hold their place.
    if (multiline && max_multline_tag_width > 0)
        for (auto& l : out)
            if (static_cast<int>(l.size()) > max_multline_tag_width) l.resize(static_cast<size_t>(max_multline_tag_width));
    return out;
}

// A {R,G,B[,W]} prefix of a label line: the colour (and stroke) it sets, and
// the text after "}".
static std::string line_color(const std::string& line, int rgb[3], int& stroke)
{
    // rgb and stroke are changed only when a complete prefix is present. "{255,0,0,2}95" sets red
    // and stroke 2 and returns "95"; without a closing brace the line comes back whole and is
    // shown as text.
    if (line.empty() || line[0] != '{') return line;
    size_t close = line.find('}');
    if (close == std::string::npos) return line;
    int vals[4] = {0, 0, 0, 0};
    const char* p = line.c_str() + 1;
    int n = read_ints(p, vals, false);
    // A prefix with fewer than three numbers sets black rather than keeping the colour that was in
    // force.
    rgb[0] = n >= 3 ? vals[0] : 0;
    rgb[1] = n >= 3 ? vals[1] : 0;
    rgb[2] = n >= 3 ? vals[2] : 0;
    if (n >= 4) stroke = vals[3];
    return line.substr(close + 1);
}

// The end of the current label line, adding the line's pad to xpad.
static const char* svg_end_of_text(const char* p)
{
    // xpad corrects the character count for wide and narrow letters, and callers must zero it
    // before each line. "MiA" adds 3, takes off 1 and adds 2, leaving 4. The return value points
    // at the backslash or at the final null.
    for (; *p && *p != '\\'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (isdigit(c)) xpad += 1;
        else if (c == 'm' || c == 'w' || c == 'M' || c == 'W' || c == '<' || c == '>') xpad += 3;
        else if (c == 'f' || c == 'i' || c == 'j' || c == 'l') xpad -= 1;
        else if (isupper(c) && c != 'I') xpad += 2;
    }
    return p;
}

// Width of a label in character units.
int svg_msg_width(const char* text, bool multiline)
{
    // Takes the widest line of the label. A leading colour group in parentheses and a prefix in
    // braces are passed over, since neither is printed.
    const char* p = text;
    if (*p == '(') {
        while (*p && *p != ')') ++p;
        if (*p) ++p;
    }
    int width = 0;
    while (*p) {
        const char* start = p;
        if (*start == '{') {
            const char* close = strchr(start, '}');
            if (close) start = close + 1;
        }
        xpad = 0;
        const char* end = svg_end_of_text(start);
        int len = static_cast<int>(end - start);
        if (multiline && max_multline_tag_width > 0 && len > max_multline_tag_width) {
            // The first measurement covered the whole line, so the pad is counted again for just
            // the part that will be shown.
            xpad = 0;
            std::string cut(start, static_cast<size_t>(max_multline_tag_width));
            svg_end_of_text(cut.c_str());
            len = max_multline_tag_width;
        }
        // Short lines get a larger share of the pad than long ones. For "99" xpad is 2, len 2 and
        // pad 1, which makes a width of 4.
        int pad = len < 7 ? xpad / 2 : len <= 10 ? xpad / 3 : xpad / 4;
        if (len + pad > width) width = len + 2 * pad;
        // Steps over the backslash to the next line, or stays on the final null so that the loop
        // ends.
        p = *end ? end + 1 : end;
    }
    return width;
}

// Turns character units into pixels, plus an eighth as slack. The integer division comes first: at
// font size 10 a unit is 40 / 7 = 5 pixels, so width 4 gives 5 * 4 + 2 = 22, then 22 + 2 = 24.
static int branch_for_width(int w)
{
    int W = (4 * svg_fontsize / 7) * w + 2;
    return W + W / 8;
}

// --- layout ------------------------------------------------------------------------------------

static bool present(const drawing& D, int u) { return u >= nt ? u < D.top : D.tree[u] != 0; }

// Valid only after svg_calctree has filled inside. The writers use this test so that nodes hidden
// in a shrunken clade produce no output.
static bool drawn(const drawing& D, int u) { return present(D, u) && !D.inside[static_cast<size_t>(u)]; }

// A terminal of the drawing: a taxon or the head of a shrunken clade.
static bool leaf(const drawing& D, int u) { return u < nt || D.head[static_cast<size_t>(u)] >= 0; }

// lef gives the first child and sis the next sibling, with a negative value as the end. mksis must
// have run for the current tree.
static void children(int u, std::vector<int>& out)
{
    out.clear();
    for (int d = lef[u]; d >= 0; d = sis[d]) out.push_back(d);
}

// The first child of the heavy first, with the last child moved to the front
// when the first is smaller.
static void heavy_to_front(const drawing& D)
{
    std::vector<int> kids;
    for (int u = nt; u < D.top; ++u) {
        children(u, kids);
        // Nodes with fewer than three children keep their order, as do those whose first child is
        // at least as large as the last.
        if (kids.size() < 3 || taxnum[kids.front()] >= taxnum[kids.back()]) continue;
        int last = kids.back();
        kids.pop_back();
        kids.insert(kids.begin(), last);
        lef[u] = static_cast<short>(kids[0]);
        // Relinks the whole sibling chain: children 4, 5, 6 become 6, 4, 5, with -1 after 5. Only
        // lef and sis change, and the parent entries in txtr stay as they are.
        for (size_t i = 0; i < kids.size(); ++i) sis[kids[i]] = static_cast<short>(i + 1 < kids.size() ? kids[i + 1] : -1);
    }
}

// Shifts a subtree as one piece. It stops at a shrunken clade's head, as the nodes inside it are
// not drawn.
static void move_down(drawing& D, int u, int dy)
{
    D.y[static_cast<size_t>(u)] += dy;
    if (leaf(D, u)) return;
    for (int d = lef[u]; d >= 0; d = sis[d]) move_down(D, d, dy);
}

namespace {
// Places nodes when labels differ in height. fill must run first, to note for each node the
// terminal just above its subtree; curse then assigns y from the tips to the root. pos is
// multitag_position: 1 puts labels above the branch, 2 below it and 3 centred on it.
struct multi_layout {
    drawing& D;
    std::vector<int> lastinsis;
    int pos;

    // Follows the last child at each level, which gives the lowest terminal of the subtree in
    // drawing order.
    int last_terminal(int u) const
    {
        while (!leaf(D, u)) {
            int d = lef[u];
            while (sis[d] >= 0) d = sis[d];
            u = d;
        }
        return u;
    }
    // The first child inherits the terminal above its parent, and each later child gets the last
    // terminal of the sibling before it. With taxa A, B, C under one node, B gets A and C gets B.
    // -1 means that nothing is above.
    void fill(int u, int above)
    {
        lastinsis[static_cast<size_t>(u)] = above;
        if (leaf(D, u)) return;
        int prev = above;
        for (int d = lef[u]; d >= 0; d = sis[d]) {
            fill(d, prev);
            prev = last_terminal(d);
        }
    }
    int curse(int u)
    {
        size_t su = static_cast<size_t>(u);
        // nowaty is read before the children are placed, so a is the highest position open to this
        // node's own label, not one below its subtree.
        int a = nowaty, sum = 0;
        if (!leaf(D, u))
            for (int d = lef[u]; d >= 0; d = sis[d]) sum += curse(d);
        int txt = svg_txtsep;
        if (pos == 1 && lastinsis[su] >= 0) a = std::max(a, D.y[static_cast<size_t>(lastinsis[su])] + txt);
        int E = txt * D.lines[su];
        // Makes room for the part of the label that reaches above the branch: half of it when
        // centred, all of it when it stands above, none when it hangs below.
        if (pos == 3) a += E / 2;
        else if (pos == 1) a += E;
        if (leaf(D, u)) {
            D.y[su] = a;
        } else {
            int f = D.y[static_cast<size_t>(lef[u])], l = f;
            for (int d = lef[u]; d >= 0; d = sis[d]) l = D.y[static_cast<size_t>(d)];
            int y = f + (l - f) / 2;
            D.y[su] = y;
            // A parent is centred between its first and last child. If its own label needs more
            // room above than that leaves, the whole subtree moves down, which keeps the parent
            // centred.
            if (y < a) move_down(D, u, a - y);
        }
        // Reserves the separation and the part of the label below the branch. With separation 16,
        // two lines and position 3, the first tip lands at 16 and nowaty becomes 48; a second such
        // tip lands at 64, 48 pixels lower.
        nowaty = std::max(nowaty, D.y[su] + txt + (pos == 3 ? E / 2 : pos == 2 ? E : 0));
        return std::max({sum, E, svg_bspan});
    }
};
}  // namespace

// Fills the drawing from the current tag tree in a fixed order: child links and rows, shrunken
// groups, label heights, branch lengths, x from the root outwards, then y from the tips inwards.
// The globals svg_as_colors and svg_user_shift_plot must already be set for this diagram.
static void svg_calctree(drawing& D)
{
    recalctree = 0;
    D.tree = txtr;
    D.top = txtr[nt];
    size_t n = static_cast<size_t>(nodz);
    D.x.assign(n, 0);
    D.y.assign(n, 0);
    D.blen.assign(n, 0);
    D.lines.assign(n, 1);
    D.inside.assign(n, 0);
    D.head.assign(n, -1);
    D.code.assign(n, color_code{});
    // Builds lef and sis, which the steps below read. Reordering of children has to be finished
    // before lineofs_with_shrinks hands out the rows.
    mksis(txtr);
    rotabra(txtr);
    if (heavy_first) heavy_to_front(D);
    lineofs_with_shrinks(txtr, nt);
    // The loop starts after nt, so the root itself is not treated as a shrunken group.
    if (shrinks_in_use())
        for (int u = nt + 1; u < D.top; ++u) D.head[static_cast<size_t>(u)] = shrinkthenod[u];
    // Scratch memory from the arena, released by the caller with loset. The results live in the
    // vectors of the drawing and outlast it.
    short* list = lo_alloc<short>(static_cast<uint32_t>(nodz));
    int count = mklist(list, txtr, 0, nt);
    for (int i = 0; i < count; ++i) {
        int u = list[i];
        if (u == nt) continue;
        int p = txtr[u];
        // Being hidden passes down from parent to child, which works because the list holds
        // parents before their children. The head of a group is not marked itself, only what lies
        // below it.
        D.inside[static_cast<size_t>(u)] = static_cast<char>(D.inside[static_cast<size_t>(p)] || D.head[static_cast<size_t>(p)] >= 0);
    }
    bool multi_tags = false;
    int first_lines = -1;
    for (int u = 0; u < D.top; ++u) {
        if (!present(D, u)) continue;
        size_t su = static_cast<size_t>(u);
        D.lines[su] = std::max(1, height_of_msg(tag_of(u)));
        // The multi-line layout is wanted only when label heights differ. If each label has two
        // lines, for example, the plain layout with equal rows is kept.
        if (first_lines < 0) first_lines = D.lines[su];
        else if (D.lines[su] != first_lines) multi_tags = true;
    }
    D.multiline = new_line_for_tags && multitag_position && multi_tags;
    // branch lengths
    for (int u = 0; u < D.top; ++u) {
        if (!present(D, u)) continue;
        size_t su = static_cast<size_t>(u);
        const char* tag = tag_of(u);
        // In the black drawing the whole tag is printed and measured. In colour mode the part
        // before the slash is a colour code, so only the text after it takes up room.
        if (!svg_as_colors) {
            D.blen[su] = branch_for_width(svg_msg_width(tag, D.multiline));
            continue;
        }
        D.code[su] = code_of(tag);
        const char* slash = strchr(tag, '/');
        if (D.code[su].rgb && D.code[su].length >= 0) {
            // User lengths are multiples of svg_bleng: length 1.5 with svg_bleng 30 gives 45
            // pixels.
            D.blen[su] = static_cast<int>(D.code[su].length * svg_bleng);
            D.user_lengths = true;
        } else if (slash) {
            D.blen[su] = branch_for_width(svg_msg_width(slash + 1, D.multiline));
        } else {
            // A short stub for a node without label text. It shows at this length only when user
            // lengths are in force, or when svg_bleng is smaller still; otherwise the minimum
            // below applies.
            D.blen[su] = 8;
        }
    }
    // x: the sum of the branches from the root
    for (int i = 0; i < count; ++i) {
        int u = list[i];
        if (u == nt) continue;
        int len = D.blen[static_cast<size_t>(u)];
        // Only the local length is raised, and blen stays as it was. The parent's x is ready here
        // because the list runs from the root outwards.
        if (!D.user_lengths && len < svg_bleng) len = svg_bleng;
        D.x[static_cast<size_t>(u)] = D.x[static_cast<size_t>(txtr[u])] + len;
    }
    // y
    if (D.multiline) {
        multi_layout M{D, std::vector<int>(n, -1), multitag_position};
        M.fill(nt, -1);
        // nowaty is file state and still holds the value from an earlier diagram, so it has to
        // start again from zero.
        nowaty = 0;
        M.curse(nt);
    } else {
        // Finds the topmost row in use, so that the first drawn terminal gets y 0 whatever row
        // number it has.
        int least = -1;
        for (int u = 0; u < D.top; ++u)
            if (drawn(D, u) && leaf(D, u) && (least < 0 || lineof[u] < least)) least = lineof[u];
        // Running the list backwards reaches children before their parent, whose y is the middle
        // of its first and last child. Rows 0 and 3 with svg_bspan 20 give 0 and 60, so the parent
        // stands at 30.
        for (int i = count - 1; i >= 0; --i) {
            int u = list[i];
            size_t su = static_cast<size_t>(u);
            if (D.inside[su]) continue;
            if (leaf(D, u)) {
                D.y[su] = (lineof[u] - least) * svg_bspan;
                continue;
            }
            int f = lef[u], l = f;
            for (int d = lef[u]; d >= 0; d = sis[d]) l = d;
            D.y[su] = (D.y[static_cast<size_t>(f)] + D.y[static_cast<size_t>(l)]) / 2;
        }
    }
    // The root's own branch is drawn to the left of the root, so everything moves right by its
    // length, leaving 5 pixels of margin plus the user's shift. The 25 added to y is the top
    // margin.
    int dx = D.blen[static_cast<size_t>(nt)] + 5 + svg_user_shift_plot;
    for (size_t u = 0; u < n; ++u) {
        D.x[u] += dx;
        D.y[u] += 25;
    }
}

// --- writing ---------------------------------------------------------------------------------

static void out(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Needs an open SVG_fp. Write errors are not reported here but stay with the stream, and are found
// when the file is committed or, with xysave, by the ferror test in write_tags_svg.
static void out(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(SVG_fp.f, format, args);
    va_end(args);
}

// Gives pixels per character unit by which the root's label is moved, a negative number of about
// two thirds of the font size. The multiplication and shift divide by three, rounding just below:
// size 10 gives q = 6 and -7, while size 12 gives q = 7, not 8, and -8.
static int root_label_factor()
{
    int F = svg_fontsize;
    int64_t product = static_cast<int64_t>(2 * F) * 1431655765LL;
    int q = static_cast<int>(product >> 32);
    return (q - 2 * F) / 2;
}

// The highest (smallest y) and lowest child of an internal node.
static void extreme_children(const drawing& D, int u, int& high, int& low)
{
    high = low = lef[u];
    for (int d = lef[u]; d >= 0; d = sis[d]) {
        // The strict test here and the >= below settle ties: of two children at the same y, the
        // first becomes high and the last low, so the two stay distinct. The node must have at
        // least one child.
        if (D.y[static_cast<size_t>(d)] < D.y[static_cast<size_t>(high)]) high = d;
        if (D.y[static_cast<size_t>(d)] >= D.y[static_cast<size_t>(low)]) low = d;
    }
}

static int child_count(int u)
{
    int n = 0;
    for (int d = lef[u]; d >= 0; d = sis[d]) ++n;
    return n;
}

// The y of the first line of a label whose node stands at y.
static int first_line_y(const drawing& D, int u, int y)
{
    int h = D.lines[static_cast<size_t>(u)];
    int first = y + svg_txtsep / 2 - svg_legup - svg_thickness;
    // Without multi-line layout the first line keeps its place whatever the number of lines, and
    // further lines run downwards from it.
    if (!D.multiline) return first;
    switch (multitag_position) {
    // Moves a centred label up by half of its extra lines: three lines with separation 16 start 16
    // pixels higher, so the middle one stands where a single line would.
    case 3: first -= svg_txtsep * (h - 1) / 2; break;
    case 2: first = y + 4 * svg_txtsep / 3; break;
    // Places the label so that its last line ends just above the branch: after legup is added back
    // below, the baseline of that line is y - svg_thickness.
    case 1: first = y + svg_txtsep - svg_legup - svg_thickness - svg_txtsep * h; break;
    default: break;
    }
    return first + svg_legup;
}

static int label_x(const drawing& D, int u, const char* text, int offset)
{
    // The root has no parent to start from, so its label is moved left of the node in proportion
    // to its width. Other labels begin at the parent's end of the branch.
    int x = u == nt ? D.x[static_cast<size_t>(nt)] + root_label_factor() * svg_msg_width(text, D.multiline)
                    : D.x[static_cast<size_t>(D.tree[u])] + offset;
    return x + global_SVG_label_shift;
}

// Labels stand on a white background, so that branches do not run through
// them. It is a rectangle per line sized from the text, not a filter: a
// viewer renders a filter per element into a surface of its own, which makes
// a diagram of a few hundred labels take minutes to render.
static int text_width(const std::string& text, int font)
{
    // widths in hundredths of the font size, near those of Verdana
    int hundredths = 0;
    // An estimate, as the fonts of the viewer are not known here. "Ab1" at size 12 gives 72 + 60 +
    // 64 = 196 hundredths, so 23 pixels. Each byte of a multi-byte character counts as one letter.
    for (unsigned char c : text) {
        if (strchr("fijlrtI.,:;'!|()[] ", c)) hundredths += 36;
        else if (strchr("mwMW", c)) hundredths += 96;
        else if (isupper(c)) hundredths += 72;
        else if (isdigit(c)) hundredths += 64;
        else hundredths += 60;
    }
    return hundredths * font / 100;
}

// Must be called before the text it belongs to: SVG paints in file order, and a later rectangle
// would cover the words.
static void label_background(int x, int y, const std::string& text, int stroke)
{
    if (text.empty()) return;
    // from the top of capitals to the bottom of descenders (3/4 and 1/5 of
    // the font size about the baseline), widened by the text's stroke
    int font = svg_fontsize, up = 3 * font / 4 + (stroke + 1) / 2, down = font / 5 + (stroke + 1) / 2;
    // y is the baseline of the text, so the box starts above it. With font size 20 and stroke 1 it
    // reaches 16 pixels up and 5 down, 21 in all.
    out("<rect x=\"%i\" y=\"%i\" width=\"%i\" height=\"%i\" fill=\"white\" stroke=\"none\"/>\n", x, y - up,
        text_width(text, font) + stroke, up + down);
}

enum class label_style { black, rgb, named };

// The lines of one label: black, in the node's RGB colour (with {R,G,B[,W]}
// prefixes per line), or in a named colour.
static void write_label(const drawing& D, int u, const char* text, int y, int offset, label_style style)
{
    if (!*text) return;
    int x = label_x(D, u, text, offset);
    int ly = first_line_y(D, u, y);
    const color_code& k = D.code[static_cast<size_t>(u)];
    // White would not show on the white background, so such a node's label starts in black. The
    // array outlives the loop: a colour set by a prefix holds for the following lines until
    // another prefix changes it.
    int rgb[3] = {k.white() ? 0 : k.r, k.white() ? 0 : k.g, k.white() ? 0 : k.b};
    for (const std::string& line : label_lines(text, D.multiline)) {
        if (style == label_style::black) {
            label_background(x, ly, line, svg_penwidth);
            out("<text x=\"%i\" y=\"%i\" stroke-width=\"%i\">%s</text>\n", x, ly, svg_penwidth, xml_escape(line).c_str());
        } else if (style == label_style::rgb) {
            // Unlike the colour, the stroke starts again at svg_penwidth on each line, so a width
            // in a prefix counts for that line only.
            int stroke = svg_penwidth;
            std::string shown = line_color(line, rgb, stroke);
            label_background(x, ly, shown, stroke);
            out("<text x=\"%i\" y=\"%i\" style=\"stroke:rgb(%i,%i,%i)\" stroke-width=\"%i\">%s</text>\n", x, ly, rgb[0],
                rgb[1], rgb[2], stroke, xml_escape(shown).c_str());
        } else {
            label_background(x, ly, line, svg_penwidth);
            out("<text x=\"%i\" y=\"%i\" style=\"stroke:%s\" stroke-width=\"%i\">%s</text>\n", x, ly, svg_color_codes[k.index],
                svg_penwidth, xml_escape(line).c_str());
        }
        ly += svg_txtsep;
    }
}

// Call only for the head of a shrunken group, as head is used as an index. The result is already
// escaped and must not be escaped again.
static std::string group_name(const drawing& D, int u) { return esc(tshrink[D.head[static_cast<size_t>(u)]].name); }

// Ends the group that holds branches and names and opens one with the font of the labels. One
// group is open before and after, which finish_tags_file relies on.
static void label_group(const svg_options& o)
{
    out("</g>\n<g stroke-width=\"%i\" stroke=\"black\" font-family=\"Verdana\" font-style=\"%s\" font-size=\"%i\">\n",
        svg_thickness, o.bitalics ? "italic" : "regular", svg_fontsize);
}

// The labels come last so that their white backgrounds lie over the branches already drawn.
static void write_black(const drawing& D, const svg_options& o)
{
    for (int u = D.top - 1; u >= 0; --u) {
        if (!drawn(D, u)) continue;
        size_t su = static_cast<size_t>(u);
        // The root branch has no parent to reach, so it runs left by its own length.
        int to = u == nt ? D.x[su] - D.blen[su] : D.x[static_cast<size_t>(D.tree[u])];
        out("<line x1=\"%i\" y1=\"%i\" x2=\"%i\" y2=\"%i\" />\n", D.x[su], D.y[su], to, D.y[su]);
    }
    for (int u = D.top - 1; u >= nt; --u) {
        if (!drawn(D, u) || leaf(D, u)) continue;
        int high, low;
        // The vertical bar spans the outermost children, so one line serves any number of them.
        extreme_children(D, u, high, low);
        int x = D.x[static_cast<size_t>(u)] + svg_thickness / 2;
        out("<line x1=\"%i\" y1=\"%i\" x2=\"%i\" y2=\"%i\" />\n", x, D.y[static_cast<size_t>(high)], x,
            D.y[static_cast<size_t>(low)]);
    }
    // Gap between the tip and its name, growing with thick branches: 6 pixels for thickness 3, 8
    // for thickness 5.
    int d = svg_thickness < 4 ? 6 : svg_thickness + 3;
    for (int t = nt - 1; t >= 0; --t) {
        if (!drawn(D, t)) continue;
        out("<text x=\"%i\" y=\"%i\" stroke-width=\"%i\">%s</text>\n", D.x[static_cast<size_t>(t)] + d,
            D.y[static_cast<size_t>(t)] + svg_fontsize / 5, svg_penwidth, esc(taxname_out(t)).c_str());
    }
    for (int u = D.top - 1; u > nt; --u) {
        if (!drawn(D, u) || D.head[static_cast<size_t>(u)] < 0) continue;
        out("<text x=\"%i\" y=\"%i\" stroke-width=\"%i\">[%s]</text>\n", D.x[static_cast<size_t>(u)] + 4,
            D.y[static_cast<size_t>(u)] + svg_fontsize / 5, svg_penwidth, group_name(D, u).c_str());
    }
    label_group(o);
    // Lifts the labels clear of the branch line, by 3 pixels or by the thickness from 4 upwards.
    int e = svg_thickness < 4 ? 3 : svg_thickness;
    for (int u = D.top - 1; u >= 0; --u)
        if (drawn(D, u)) write_label(D, u, tag_of(u), D.y[static_cast<size_t>(u)] - e, d, label_style::black);
}

// --- colour drawing --------------------------------------------------------------------------

static void rgb_line(int x1, int y1, int x2, int y2, const color_code& k, int width, bool two_blanks)
{
    // Changes only the spacing in the file: vertical lines are written with two blanks and
    // horizontal ones with one. The picture is the same.
    const char* gap = two_blanks ? "  " : " ";
    if (k.dashed)
        out("<line x1=\"%i\" y1=\"%i\" x2=\"%i\" y2=\"%i\"%sstroke=\"rgb(%i,%i,%i)\" style=\"stroke-dasharray:5 3\" "
            "stroke-width=\"%i\"/>\n",
            x1, y1, x2, y2, gap, k.r, k.g, k.b, width);
    else
        out("<line x1=\"%i\" y1=\"%i\" x2=\"%i\" y2=\"%i\"%sstroke=\"rgb(%i,%i,%i)\" stroke-width=\"%i\"/>\n", x1, y1, x2,
            y2, gap, k.r, k.g, k.b, width);
}

static void named_line(int x1, int y1, int x2, int y2, const color_code& k, bool two_blanks)
{
    // No stroke-width is written, so the line takes svg_thickness from the enclosing group.
    out("<line x1=\"%i\" y1=\"%i\" x2=\"%i\" y2=\"%i\"%sstroke=\"%s\"/>\n", x1, y1, x2, y2, two_blanks ? "  " : " ",
        svg_color_codes[k.index]);
}

// A white branch would be invisible as a line, so it is drawn as a white box with a black outline.
// With eraser the outline is white too, which removes black edges where two boxes meet.
static void box(int x, int y, int w, int h, bool eraser)
{
    out("<rect x=\"%i\" y=\"%i\" width=\"%i\" height=\"%i\" style=\"fill:rgb(255,255,255);stroke:%s;stroke-width:1\"/>\n", x,
        y, w, h, eraser ? "white" : "black");
}

// Draws vertical bars first, then horizontal branches, then white boxes that open the joints
// between outlined branches, and finally the names and labels. Each step paints over the ones
// before it, so the order matters.
static void write_colors(const drawing& D, const svg_options& o)
{
    const auto& K = D.code;
    auto Y = [&](int u) { return D.y[static_cast<size_t>(u)]; };
    auto X = [&](int u) { return D.x[static_cast<size_t>(u)]; };
    int o2 = svg_thickness / 2 - 1;
    for (int u = D.top - 1; u >= nt; --u) {
        if (!drawn(D, u) || leaf(D, u)) continue;
        int high, low;
        extreme_children(D, u, high, low);
        int x = X(u) + o2;
        // With two children each half of the bar takes the colour of the child it leads to. With
        // more children such a split is not possible, and the bar takes the node's own colour.
        if (child_count(u) == 2) {
            for (int half = 0; half < 2; ++half) {
                int c = half == 0 ? low : high;
                const color_code& k = K[static_cast<size_t>(c)];
                int T = k.width;
                if (k.rgb && !k.white()) {
                    // The bar runs on by half its width so that the corner with the horizontal
                    // branch is filled: width 6 and a child at 100 end it at 103.
                    int end = half == 0 ? Y(low) + T / 2 : Y(high) - T / 2;
                    rgb_line(x, Y(u), x, end, k, T, true);
                } else if (k.rgb) {
                    int top = half == 0 ? Y(u) - T / 2 : Y(high) - T / 2;
                    int bottom = half == 0 ? Y(low) + T / 2 : Y(u) - T / 2;
                    box(X(u) + o2 - T / 2, top, T, bottom - top, false);
                } else if (half == 0) {
                    named_line(x, Y(u), x, Y(low), k, true);
                } else {
                    named_line(x, Y(high), x, Y(u), k, true);
                }
            }
            continue;
        }
        const color_code& k = K[static_cast<size_t>(u)];
        const color_code& kl = K[static_cast<size_t>(low)];
        int T = k.width;
        // The overrun at the lower end follows the width of the lowest child's branch, since that
        // is the line it has to meet.
        int end = k.rgb ? Y(low) + (kl.rgb ? kl.width : svg_thickness) / 2 : Y(low);
        if (k.rgb && !k.white()) rgb_line(x, Y(high), x, end, k, T, true);
        else if (k.rgb) box(X(u) + o2 - T / 2, Y(high) - T / 2, T, end - (Y(high) - T / 2), false);
        else named_line(x, Y(high), x, end, k, true);
    }
    bool erase = false;
    for (int u = D.top - 1; u >= 0; --u) {
        if (!drawn(D, u)) continue;
        const color_code& k = K[static_cast<size_t>(u)];
        int T = k.width;
        int to = u == nt ? X(u) - D.blen[static_cast<size_t>(u)] : X(D.tree[u]);
        if (k.rgb && !k.white()) {
            rgb_line(X(u), Y(u), to, Y(u), k, T, false);
        } else if (k.rgb) {
            if (u == nt) {
                box(X(u) - D.blen[static_cast<size_t>(u)], Y(u) - T / 2, D.blen[static_cast<size_t>(u)] + T - 1, T, false);
            } else {
                // The box of an internal node is longer by its own width, so that it reaches
                // across the vertical bar beside it. A terminal has no bar to cross.
                int w = X(u) - X(D.tree[u]) - 1 + (leaf(D, u) ? 0 : T);
                box(X(D.tree[u]), Y(u) - T / 2, w, T, false);
                int p = D.tree[u], high, low;
                extreme_children(D, p, high, low);
                // Outlines meet only where a white box joins a bar, so the erasing pass runs only
                // if at least one such joint was found.
                if (K[static_cast<size_t>(p)].rgb && (u == high || u == low)) erase = true;
                if (!leaf(D, u) && child_count(u) == 2) erase = true;
            }
        } else {
            named_line(X(u), Y(u), to, Y(u), k, false);
        }
    }
    if (erase) {
        for (int u = D.top - 1; u >= nt; --u) {
            if (!drawn(D, u) || leaf(D, u)) continue;
            int high, low;
            extreme_children(D, u, high, low);
            const color_code& kh = K[static_cast<size_t>(high)];
            const color_code& kl = K[static_cast<size_t>(low)];
            const color_code& k = K[static_cast<size_t>(u)];
            // The eraser starts one pixel to the right of the bar's box and is T - 2 wide, so the
            // black side edges stay and just the lines across the joint vanish. It relies on the
            // node lying midway between its two children.
            if (child_count(u) == 2 && kl.white()) {
                int T = kl.width;
                box(X(u) + svg_thickness / 2 - T / 2, Y(u) + 1, T - 2, Y(u) - Y(high) - T / 2 + 3, true);
            } else if (child_count(u) == 2 && kh.white()) {
                int T = kh.width;
                box(X(u) + svg_thickness / 2 - T / 2, Y(high) - 1, T - 2, Y(u) - Y(high), true);
            } else if (child_count(u) != 2 && k.white()) {
                int T = k.width, t = kl.rgb ? kl.width : svg_thickness;
                box(X(u) + svg_thickness / 2 - T / 2, Y(high) + 1, T - 2, Y(low) - Y(high) + t / 2 - 2, true);
            }
        }
    }
    int d = svg_thickness < 6 ? 6 : svg_thickness / 2 + 1;
    // Expects text that is already escaped and writes it as it stands, so that the brackets round
    // a group name can be added by the caller.
    auto colored_text = [&](int u, int x, int y, const std::string& text) {
        const color_code& k = K[static_cast<size_t>(u)];
        if (k.rgb) {
            bool w = k.white();
            out("<text x=\"%i\" y=\"%i\" style=\"stroke:rgb(%i,%i,%i)\" stroke-width=\"%i\">%s</text>\n", x, y, w ? 0 : k.r,
                w ? 0 : k.g, w ? 0 : k.b, svg_penwidth, text.c_str());
        } else {
            out("<text x=\"%i\" y=\"%i\" style=\"stroke:%s\" stroke-width=\"%i\">%s</text>\n", x, y, svg_color_codes[k.index],
                svg_penwidth, text.c_str());
        }
    };
    for (int t = nt - 1; t >= 0; --t)
        if (drawn(D, t)) colored_text(t, X(t) + d, Y(t) + svg_fontsize / 5, esc(taxname_out(t)));
    for (int u = D.top - 1; u > nt; --u)
        if (drawn(D, u) && D.head[static_cast<size_t>(u)] >= 0) {
            std::string text(1, '[');
            text.append(group_name(D, u));
            text.push_back(']');
            colored_text(u, X(u) + 4, Y(u) + svg_fontsize / 5, text);
        }
    label_group(o);
    int e = svg_thickness < 6 ? 3 : svg_thickness / 2 + 2;
    for (int u = D.top - 1; u >= 0; --u) {
        if (!drawn(D, u)) continue;
        const char* slash = strchr(tag_of(u), '/');
        // A tag without a slash is only a colour code and has nothing to print.
        if (!slash) continue;
        const color_code& k = K[static_cast<size_t>(u)];
        if (k.rgb) {
            e = k.width < 6 ? 3 : k.width / 2 + 2;
            write_label(D, u, slash + 1, Y(u) - e, d, label_style::rgb);
        } else {
            write_label(D, u, slash + 1, Y(u) - e, d, label_style::named);
        }
    }
}

static void write_document(const drawing& D, const svg_options& o)
{
    // The canvas holds what is drawn: the names run to the right of the
    // tips; below, the lowest name or label line, a margin, and room for the
    // caption 15 pixels above the bottom edge.
    uint64_t W = 0;
    int bottom = 0;
    for (int u = 0; u < D.top; ++u) {
        if (!drawn(D, u)) continue;
        int y = D.y[static_cast<size_t>(u)];
        const char* tag = tag_of(u);
        // Measures the same part of the tag that write_colors prints, which keeps colour codes out
        // of the height.
        if (svg_as_colors) tag = strchr(tag, '/') ? strchr(tag, '/') + 1 : "";
        if (*tag) {
            int lines = static_cast<int>(label_lines(tag, D.multiline).size());
            // The baseline of the last line plus a quarter of the font size for letters that reach
            // below it.
            bottom = std::max(bottom, first_line_y(D, u, y) + (lines - 1) * svg_txtsep + svg_fontsize / 4);
        }
        if (!leaf(D, u)) continue;
        bottom = std::max(bottom, y + std::max(svg_fontsize, svg_taxfontsize));
        // The 2 allows for the brackets written round the name of a shrunken group.
        size_t len = u < nt ? strlen(taxname_out(u)) : strlen(tshrink[D.head[static_cast<size_t>(u)]].name) + 2;
        // Counts a full font size per byte plus 5 percent, a generous estimate: 10 characters at
        // size 12 reserve 126 pixels.
        uint64_t N = static_cast<uint64_t>(len) * static_cast<uint64_t>(svg_fontsize) * 105 / 100;
        W = std::max(W, static_cast<uint64_t>(D.x[static_cast<size_t>(u)]) + N);
    }
    W += 20;
    uint64_t H = static_cast<uint64_t>(bottom) + 20 + (o.caption.empty() ? 0 : 15);
    out("<?xml version=\"1.0\"?>\n<svg width=\"%i\" height=\"%i\" xmlns=\"http://www.w3.org/2000/svg\">\n",
        static_cast<int>(W), static_cast<int>(H));
    // This group stays open on return: label_group ends it and opens the next, and
    // finish_tags_file closes that one.
    out("<g stroke-width=\"%i\" stroke=\"black\" font-family=\"Verdana\"%s font-size=\"%i\">\n", svg_thickness,
        o.italics ? " font-style=\"italic\"" : "", svg_taxfontsize);
    if (!o.caption.empty())
        out("<text x=\"%i\" y=\"%i\" stroke-width=\"%i\">%s</text>\n", 10, static_cast<int>(H) - 15, svg_penwidth,
            xml_escape(o.caption).c_str());
    if (svg_as_colors) write_colors(D, o);
    else write_black(D, o);
}

// Ends the open file and renames it over its name; false when a write or the
// rename failed (the name then keeps its old file).
static bool finish_tags_file()
{
    // With no diagram open there is nothing to do, and that counts as success, so callers may
    // close at any time.
    if (!SVG_fp.f) return true;
    // The closing tags are written only now, because additions with "&+" have to land inside the
    // svg element.
    out("</g>\n</svg>\n");
    return SVG_fp.commit();
}

static void close_tags_file()
{
    // The name is copied first so that the message can show it whatever commit does to SVG_fp.
    std::string name = SVG_fp.name;
    if (!finish_tags_file()) errmsg("Could not write to SVG file", name.c_str());
}

// Ends the file just as close_tags_file does, but reports a failure through lost_output instead of
// errmsg.
void close_tags_as_svg()
{
    std::string name = SVG_fp.name;
    if (!finish_tags_file()) lost_output("Could not write to SVG file", name);
}

// --- options -------------------------------------------------------------------------------

static int number_at_least(int least, const char* message)
{
    int n = gtnu();
    if (n < least) errmsg(message);
    return n;
}

static int signed_number(int least, const char* message)
{
    // The sign is taken off first, so least applies to the size of the number: "-5" passes a least
    // of 1 and gives -5, while 0 is refused.
    bool minus = gotc('-');
    int n = gtnu();
    if (n < least) errmsg(message);
    return minus ? -n : n;
}

namespace {
// The style settings the option words of "ttags &" set: read into a copy,
// they become the settings in force only when the diagram is drawn.
struct svg_style {
    // The members start from the settings in force when the object is made, so options that are
    // not named keep their values.
    int bleng = svg_bleng, thickness = svg_thickness, bspan = svg_bspan, txtsep = svg_txtsep, legup = svg_legup,
        fontsize = svg_fontsize, taxfontsize = svg_taxfontsize, penwidth = svg_penwidth;
    void apply() const
    {
        svg_bleng = bleng;
        svg_thickness = thickness;
        svg_bspan = bspan;
        svg_txtsep = txtsep;
        svg_legup = legup;
        svg_fontsize = fontsize;
        svg_taxfontsize = taxfontsize;
        svg_penwidth = penwidth;
    }
};

// The settings as they were, put back when the diagram fails.
struct svg_style_kept {
    // Copies the settings when it is constructed, so the object must exist before style.apply() is
    // called.
    svg_style kept;
    int unwinding = std::uncaught_exceptions();
    ~svg_style_kept()
    {
        // More exceptions in flight than at construction means that the scope is being left by an
        // error. After a normal return the new settings stay in force.
        if (std::uncaught_exceptions() > unwinding) kept.apply();
    }
};
}  // namespace

static void read_options(svg_options& o, svg_style& style)
{
    static const char* const names[] = {"colors", "xysave",   "blength", "legshift", "shift",     "thickness",
                                        "bheight", "txtsep",  "legup",   "fontsize", "italics",   "bitalics",
                                        "tfontsize", "bfontsize", "penwidth", "caption"};
    for (;;) {
        int c = peep();
        if (c == ';' || c == EOF || !c) return;
        rdcmd();
        if (!cmdname[0]) {
            // No word could be read, so the offending character itself is taken and shown in the
            // message.
            char word[2] = {static_cast<char>(gtnb()), 0};
            errmsg("Unrecognized option for \"ttag\":", word);
        }
        int which = -1;
        // The first name for which brevcomp returns 0 wins, so the order of the list decides when
        // a word fits several. The position is also the case number below: a new option needs its
        // name, its case and a larger bound.
        for (int i = 0; i < 16 && which < 0; ++i)
            if (!brevcomp(cmdname, names[i])) which = i;
        switch (which) {
        case 0: o.colors = true; break;
        case 1:
            // the node positions go to a variable of the scripting language;
            // without it the word is passed over. The file stays open for "&+".
            if (domacros && svg_coordinates_variable && svg_store_coordinates) {
                svg_coordinates_variable();
                // The positions do not exist before the layout, so only a flag is set here, and
                // write_tags_svg stores them later.
                o.store_positions = true;
            } else {
                getdastr();
            }
            o.xysave = true;
            break;
        case 2: style.bleng = number_at_least(1, "String \"blength\" must be followed by branch length (in pixels)"); break;
        case 3: o.legshift = signed_number(1, "String \"legshift\" must be followed by pixel value"); break;
        case 4: o.shift = number_at_least(1, "String \"shift\" must be followed by pixel value"); break;
        case 5:
            style.thickness = number_at_least(1, "String \"thickness\" must be followed by branch thickness (in pixels)");
            break;
        case 6: style.bspan = number_at_least(1, "String \"bheight\" must be followed by branch height (in pixels)"); break;
        case 7: style.txtsep = number_at_least(0, "String \"txtsep\" must be followed by text separation"); break;
        case 8: style.legup = signed_number(0, "String \"legup\" must be followed by legend up-shift"); break;
        case 9:
            // Sets both sizes, so a tfontsize or bfontsize has effect only when it comes after
            // this word.
            style.fontsize = style.taxfontsize =
                number_at_least(0, "String \"fontsize\" must be followed by font size");
            break;
        case 10: o.italics = true; break;
        case 11: o.bitalics = true; break;
        case 12: style.taxfontsize = number_at_least(0, "String \"tfontsize\" must be followed by font size"); break;
        case 13: style.fontsize = number_at_least(0, "String \"bfontsize\" must be followed by font size"); break;
        case 14: style.penwidth = number_at_least(1, "String \"penwidth\" must be followed by font thickness"); break;
        case 15: {
            std::string text;
            // The caption runs up to the semicolon, so it has to be the last option; words after
            // it become part of its text.
            for (int ch = gtch(); ch != ';' && ch != EOF && ch; ch = gtch()) {
                text += static_cast<char>(ch);
                if (text.size() > 1000) errmsg("Legend too long (max.=1000 characters)");
            }
            // Gives the terminator back so that the check for left-over words still finds the end
            // of the command.
            ungtch();
            size_t start = text.find_first_not_of(' ');
            o.caption = start == std::string::npos ? "" : text.substr(start);
            return;
        }
        default: errmsg("Unrecognized option for \"ttag\":", cmdname);
        }
    }
}

// --- additions ("&+") ----------------------------------------------------------------------

static double real_number()
{
    bool minus = gotc('-');
    double v = gtdouble();
    return minus ? -v : v;
}

// A "(...)" colour group from the input (without its parentheses), or the
// default when none follows.
static std::string plus_color(const char* dflt)
{
    int c = peep();
    // The default is used only when the command ends here. Anything else must open a group with a
    // parenthesis.
    if (c == ';' || c == EOF || !c) return dflt;
    if (gtnb() != '(') errmsg("Indicate color in parentheses (as for tags)");
    std::string group;
    for (int ch = gtch(); ch != ')'; ch = gtch()) {
        // errmsg must not return here, as the loop would otherwise go on reading at the end of the
        // input.
        if (ch == EOF || !ch || ch == ';') errmsg("Indicate color in parentheses (as for tags)");
        group += static_cast<char>(ch);
        if (group.size() >= 255) errmsg("Color code too long (max. 255 characters)");
    }
    return group;
}

// Reads "&N" (the byte N) or ".," (";") after the character c; else c itself.
static int decoded(int c)
{
    if (c == '&') {
        int code = 0, digits = 0;
        // Lets a semicolon be written although it ends the command: "&59" gives ";". The character
        // after the digits goes back to the input, and numbers beyond a byte keep their low eight
        // bits, so "&300" gives 44.
        for (int d = gtch(); isdigit(d); d = gtch(), ++digits) code = code * 10 + (d - '0');
        ungtch();
        if (digits) return code & 0xff;
    }
    // "a.,b" gives "a;b". A point followed by anything else stays a point, and the next character
    // is read again.
    if (c == '.') {
        if (gtch() == ',') return ';';
        ungtch();
    }
    return c;
}

static void plus_write()
{
    int c = gtch();
    // Drops the single blank or control character that separates the word from the text; further
    // blanks belong to the text. The test for c >= 0 keeps the end of input from being taken for a
    // separator.
    if (!(c == ' ' || (c >= 0 && c < ' '))) ungtch();
    for (c = gtch(); c != ';' && c != EOF && c; c = gtch()) fputc(decoded(c), SVG_fp.f);
    ungtch();
}

static void plus_text()
{
    // all of the text is read before anything is set or written
    double x = real_number(), y = real_number();
    int next = peep();
    // In a text group the fourth number is the font size and the number after the colon the stroke
    // width, so the default is black at size 12 with stroke 2.
    std::string group = next == '(' ? plus_color("") : "0,0,0,12:2";
    std::string text;
    // Skips the blanks before the text and gives back its first character, which the loop below
    // then reads with decoding.
    gtnb();
    ungtch();
    for (int c = gtch(); c != ';' && c != EOF && c; c = gtch()) {
        text += static_cast<char>(decoded(c));
        if (text.size() > 1024) errmsg("Text to write too long (max. 1024)");
    }
    ungtch();
    global_SVG_label_shift = 0;
    // parse_rgb takes svg_thickness as the width when the fourth number is missing, so a group of
    // three numbers writes at svg_fontsize. With svg_bleng at 1 the stroke below is the number as
    // typed.
    svg_thickness = svg_fontsize;
    svg_bleng = 1;
    color_code k;
    parse_rgb(group.c_str(), k);
    int S = k.width;
    size_t colon = group.find(':');
    int W = colon == std::string::npos ? 2 : atoi(group.c_str() + colon + 1) * svg_bleng;
    if (W < 0) W = 2;
    // Font size and stroke are set on a group, so the open one is closed and a new one started.
    // The count of open groups stays at one, as finish_tags_file needs.
    out("</g>\n<g stroke-width=\"%i\" stroke=\"black\" font-family=\"Verdana\" font-size=\"%i\">\n", W, S);
    int ly = static_cast<int>(y) + svg_txtsep / 2 - svg_legup - svg_thickness;
    int rgb[3] = {k.r, k.g, k.b};
    for (const std::string& line : label_lines(text.c_str(), false)) {
        int stroke = svg_penwidth;
        std::string shown = line_color(line, rgb, stroke);
        label_background(static_cast<int>(x), ly, shown, stroke);
        out("<text x=\"%i\" y=\"%i\" style=\"stroke:rgb(%i,%i,%i)\" stroke-width=\"%i\">%s</text>\n", static_cast<int>(x),
            ly, rgb[0], rgb[1], rgb[2], stroke, xml_escape(shown).c_str());
        ly += svg_txtsep;
    }
}

static void plus_line()
{
    double x1 = real_number(), y1 = real_number(), x2 = real_number(), y2 = real_number();
    std::string group = plus_color("0,0,0,1");
    // Checked before any output, so that a command with words left over adds nothing to the open
    // file.
    refuse_words_left();
    color_code k;
    parse_rgb(group.c_str(), k);
    const char* dash = k.dashed ? " style=\"stroke-dasharray:5 3\"" : "";
    out("<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"  stroke=\"rgb(%i,%i,%i)\"%s stroke-width=\"%i\"/>\n", x1, y1, x2,
        y2, k.r, k.g, k.b, dash, k.width);
}

static void plus_rect()
{
    double x1 = real_number(), y1 = real_number(), x2 = real_number(), y2 = real_number();
    std::string line = plus_color("0,0,0,1");
    bool has_fill = peep() == '(';
    std::string fill = has_fill ? plus_color("") : "";
    refuse_words_left();
    color_code kl;
    parse_rgb(line.c_str(), kl);
    // Set only after the outline has been parsed: a fill without a fourth number now gets width 0,
    // which is read as no opacity given.
    svg_thickness = 0;
    bool filled = false;
    color_code kf;
    int opacity = 0;
    if (has_fill) {
        parse_rgb(fill.c_str(), kf);
        // A fill group starting with -1 asks for no fill. The string is read again because
        // parse_rgb takes the minus sign as the mark for dashes.
        filled = strtol(fill.c_str(), nullptr, 10) != -1;
        opacity = kf.width;
        int n = 0;
        for (char ch : fill)
            if (ch == ',') ++n;
        if (n < 3) opacity = 0;
    }
    // The corners may be given in any order, while SVG needs the upper left one and sizes that are
    // not negative.
    double x = std::min(x1, x2), y = std::min(y1, y2), w = std::max(x1, x2) - x, h = std::max(y1, y2) - y;
    if (filled)
        out("<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" style=\"fill:rgb(%i,%i,%i);stroke:", x, y, w, h, kf.r,
            kf.g, kf.b);
    else
        out("<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" style=\"fill:none;stroke:", x, y, w, h);
    out("rgb(%i,%i,%i);stroke-width:%.2f", kl.r, kl.g, kl.b, static_cast<double>(kl.width));
    if (kl.dashed) out(";stroke-dasharray:5 3");
    out("\"");
    // Opacity is a percentage: 50 writes 0.500. With 0 the attribute is left out, and the fill is
    // solid.
    if (filled && opacity) out(" fill-opacity=\"%.3f\" ", opacity / 100.0);
    out(" />\n");
}

static void add_text_to_tags_as_svg()
{
    rdcmd();
    if (!cmdname[0]) errmsg("Expected option (\"write\", \"line\" , \"text\", \"rect\")");
    if (!brevcomp(cmdname, "write")) plus_write();
    else if (!brevcomp(cmdname, "text")) plus_text();
    else if (!brevcomp(cmdname, "line")) plus_line();
    else if (!brevcomp(cmdname, "rect")) plus_rect();
}

void write_tags_svg(const char* name, const svg_options& o)
{
    if (!txtdatin) errmsg("No tree-tags defined!");
    // another writer's file is refused before the open diagram is closed
    refuse_held(name, SVG_fp.hold);
    // SVG_fp holds one file at a time, so a diagram left open by xysave is completed before the
    // new one starts.
    close_tags_file();
    // These three globals steer svg_calctree and the writers, so they are set before the layout
    // begins.
    svg_as_colors = o.colors;
    svg_user_shift_plot = o.shift;
    global_SVG_label_shift = o.legshift;
    char* mark = losegis();
    drawing D;
    svg_calctree(D);
    loset(mark);
    // The positions already include the margins and the shift, so they are the pixel coordinates
    // of the drawing and can be used directly with "&+".
    if (o.store_positions) svg_store_coordinates(D.x.data(), D.y.data());
    if (!SVG_fp.open(name, "wb", "the tag diagram file of \"ttags &\"")) errmsg("Cannot open file", name);
    write_document(D, o);
    if (!o.xysave) close_tags_file();
    else if (ferror(SVG_fp.f) || fflush(SVG_fp.f)) {
        SVG_fp.discard();
        errmsg("Could not write to SVG file", name);
    }
}

void save_tags_as_svg()
{
    if (!txtdatin) errmsg("No tree-tags defined!");
    if (peep() == '+') {
        gtch();
        if (!SVG_fp.f)
            errmsg("To use \"ttag &+\" you must have saved coordinates\n(with xysave) in a previous call to \"ttag &\"");
        add_text_to_tags_as_svg();
        return;
    }
    // The name and every option are read before anything changes: a bad
    // option leaves the file of an earlier diagram open, the file named as it
    // was and the style settings as they were. The settings read hold from
    // the drawing on, unless it fails.
    if (!rdfilename()) {
        refuse_words_left();
        close_tags_file();
        return;
    }
    // rdcmd puts each option word into cmdname, so the file name is copied before the options are
    // read.
    std::string name = cmdname;
    svg_options o;
    svg_style style;
    read_options(o, style);
    refuse_words_left();
    close_tags_file();
    // Must come before apply, as it records the settings to go back to. It covers write_tags_svg
    // too, so a failure while drawing also restores them.
    svg_style_kept kept;
    style.apply();
    write_tags_svg(name.c_str(), o);
}

void save_tags_as_svg_file(const std::string& name, int thickness, int fontsize)
{
    svg_options o;
    o.colors = true;
    // Thickness and font size are set directly, without svg_style_kept, so they remain in force
    // after the call.
    svg_thickness = thickness;
    svg_fontsize = svg_taxfontsize = fontsize;
    write_tags_svg(name.c_str(), o);
}

#undef SVG_FILE_STATE
