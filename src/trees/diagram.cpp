// Text tree diagrams (normal, narrow and true symmetric), the node-message
// store and its helpers, and "lintrees".
// Storing diagrams as tags is the tag store's (multvaltree); which clades are
// shown shrunk (one row, ">>> " and the group's name) the shrink module says.
#include "trees/diagram.h"
#include "data/data.h"
#include "data/nstates.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/history.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/screen.h"
#include "shell/settings.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "trees/shrink.h"
#include "trees/treebuf.h"
#include "trees/tags.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {
struct glyph_set {
    const char* cross;
    const char* uptee;
    const char* horiz;
    const char* lefttee;
    const char* topcorner;
    const char* botcorner;
    const char* righttee;
    const char* vert;
};
const glyph_set ascii_glyphs = {"+", "-", "-", "|", ",", "`", "|", "|"};
const glyph_set box_glyphs = {"\xC5", "\xC1", "\xC4", "\xB4", "\xDA", "\xC0", "\xC3", "\xB3"};
}  // namespace

#define DIAGRAM_FILE_STATE(X, A) \
    X(data, const short*, dtree, nullptr)                    /* the tree being drawn */ \
    X(state, const glyph_set*, glyphs, &ascii_glyphs)        /* branch glyphs in force */ \
    X(state, int, drawing_shrinks, 0)                        /* shrinkthenod holds the marks of the tree drawn */
VUK_FILE_STATE(DIAGRAM_FILE_STATE)

void allocate_shrinkthenod() { shrinkthenod = lo_alloc<short>(static_cast<uint32_t>(nodz)); }

void tplotmem()
{
    if (!nodmsg) return;
    for (int j = 0; j < nodz; ++j)
        if (nodmsg[j]) nodmsg[j][0] = 0;
}

void reset_nodmsg()
{
    if (saved_nodmsg) nodmsg = saved_nodmsg;
    if (saved_taxname) taxname = saved_taxname;
}

int height_of_msg(const char* text)
{
    int lines = 1;
    for (const char* p = text; *p; ++p) {
        if (*p != '\\') continue;
        const char* q = p + 1;
        while (*q == ' ') ++q;
        if (*q) ++lines;
    }
    return lines;
}

// Appends the text of a state set of character c as writestates shows a cell,
// through taxon 0's cell, which is put back afterwards.
void inttostates(uint32_t set, int c)
{
    uint32_t saved = cellof(0, c);
    setcell(0, c, set);
    try {
        writestates(c, 0);
    } catch (...) {
        setcell(0, c, saved);
        throw;
    }
    setcell(0, c, saved);
}

// --- drawing order ----------------------------------------------------------------------------

// The chain of descendants of a node, in the order lef/sis give.
static int chain_of(int node, short* out)
{
    int n = 0;
    for (int d = lef[node]; d >= 0; d = sis[d]) out[n++] = static_cast<short>(d);
    return n;
}

static void relink(int node, const short* kids, int n)
{
    lef[node] = n ? kids[0] : -1;
    for (int i = 0; i < n; ++i) sis[kids[i]] = i + 1 < n ? kids[i + 1] : -1;
}

void rotabra(const short* tree)
{
    nodsizes(tree, taxnum);
    char* mark = losegis();
    short* kids = lo_alloc<short>(static_cast<uint32_t>(nodz));
    int top = tree[nt];
    for (int u = nt; u < top; ++u) {
        int n = chain_of(u, kids);
        if (n < 2) continue;
        std::stable_sort(kids, kids + n, [](short a, short b) { return taxnum[a] < taxnum[b]; });
        relink(u, kids, n);
    }
    loset(mark);
}

void order_heavy_first(int count)
{
    if (!heavy_first) return;
    char* mark = losegis();
    short* kids = lo_alloc<short>(static_cast<uint32_t>(nodz));
    for (int u = nt; u < count; ++u) {
        int n = chain_of(u, kids);
        if (n < 3 || taxnum[kids[0]] >= taxnum[kids[n - 2]]) continue;
        short second_last = kids[n - 2];
        for (int i = n - 2; i > 0; --i) kids[i] = kids[i - 1];
        kids[0] = second_last;
        relink(u, kids, n);
    }
    loset(mark);
}

// A node drawn as one row for its shrunken group.
static bool shrunk(int u) { return drawing_shrinks && u > nt && shrinkthenod[u] >= 0; }

void calculatelineofs(int node)
{
    int u = node;
    for (;;) {
        if (u >= nt && (u == node || !shrunk(u))) {
            lineof[u] = static_cast<short>(imat);
            u = lef[u];
            continue;
        }
        lineof[u] = static_cast<short>(imat++);
        if (u == node) break;
        while (u != node && sis[u] < 0) u = dtree[u];
        if (u == node) break;
        u = sis[u];
    }
}

void lineofs_with_shrinks(const short* tree, int node)
{
    dtree = tree;
    drawing_shrinks = shrinks_in_use() && find_nodes_to_shrink(tree) > 0;
    imat = 0;
    calculatelineofs(node);
    drawing_shrinks = 0;
}

// --- composing rows ---------------------------------------------------------------------------

namespace {
struct layout {
    const short* tree;
    int top;                              // nodes of the drawing are below this
    int* pos;                             // text row of each node
    short* last;                          // last descendant of each internal node
    short* rowterm;                       // terminal (or group drawn as one) of each terminal row
    char* inside;                         // per node: lies inside a clade drawn shrunk
    int rows;                             // terminal rows
    int drawn;                            // the node whose subtree is drawn
};
}  // namespace

static const char* msg_of(int u) { return nodmsg && nodmsg[u] ? nodmsg[u] : ""; }

static int branch_width(int x)
{
    if (!narrow_tree) return 2;
    return x < nt || shrunk(x) ? 1 : 0;
}

static void horizontals(std::string& row, int n)
{
    for (int i = 0; i < n; ++i) row += glyphs->horiz;
}

// The nodes from the drawn node down to u, into path; returns the last level.
static int path_to(const layout& L, int u, short* path)
{
    int k = 0;
    for (int v = u;; v = L.tree[v]) {
        if (v >= L.top || v < 0) {
            joinem("\n\n\aCannot print message for node ", intvert(v));
            errmsg(nullptr);
        }
        path[k++] = static_cast<short>(v);
        if (v == L.drawn) break;
    }
    std::reverse(path, path + k);
    return k - 1;
}

void spew_long(const std::string& text)
{
    for (size_t at = 0; at < text.size(); at += 1024) {
        std::string piece = text.substr(at, 1024);
        tojoin(piece.c_str());
        spewjn();
    }
}

// Sends a composed row: a row without a terminal loses its trailing blanks;
// a terminal's row ends with the terminal's name.
static void send_row(std::string& row, int terminal, bool bare)
{
    if (bare) {
        while (!row.empty() && row.back() == ' ') row.pop_back();
        spew_long(row);
        newln();
        return;
    }
    if (terminal >= nt) {
        horizontals(row, 2);
        row += ">>> ";
        row += tshrink[shrinkthenod[terminal]].name;
        spew_long(row);
        joinem("\n");
        return;
    }
    row += ' ';
    spew_long(row);
    if (breakable) breakable = 1;
    joinem(taxname_out(terminal), max_namesize_on_output < 0 ? " \n" : "\n");
    if (breakable) breakable = 2;
}

// The glyph on text row r where the branches of a node meet: rp is the node's
// row, r1 and rm those of its first and last descendants, rx that of the
// descendant on the path (x_last: it is the last). Null outside r1..rm.
static const char* junction(int r, int rp, int r1, int rm, int rx, bool x_last)
{
    if (r < r1 || r > rm) return nullptr;
    if (r == rp) return rm == r ? glyphs->uptee : (!x_last && rx == r ? glyphs->cross : glyphs->lefttee);
    if (r == r1) return glyphs->topcorner;
    if (r == rm) return glyphs->botcorner;
    if (rx == r) return glyphs->righttee;
    return glyphs->vert;
}

// One text row r through the path to its terminal; a connector row stops at the
// terminal's parent.
static void compose_row(const layout& L, int r, const short* path, int k, bool connector)
{
    std::string row;
    int v = path[0];
    int stem = narrow_tree ? 0 : 2;
    const char* m = msg_of(v);
    if (r == L.pos[v]) {
        row += glyphs->righttee;
        horizontals(row, stem);
        row += m;
    } else {
        row.append(static_cast<size_t>(1 + stem) + strlen(m), ' ');
    }
    for (int i = 0; i < k; ++i) {
        int p = path[i], x = path[i + 1];
        int d1 = lef[p], dm = L.last[p];
        bool stop = connector && i == k - 1;
        const char* g = junction(r, L.pos[p], L.pos[d1], L.pos[dm], L.pos[x], x == dm);
        row += g ? g : stop ? "" : " ";
        if (stop) break;
        int b = branch_width(x);
        m = msg_of(x);
        if (r == L.pos[x]) {
            horizontals(row, b);
            row += m;
        } else {
            row.append(static_cast<size_t>(b) + strlen(m), ' ');
        }
    }
    send_row(row, path[k], connector);
}

// Rows, node rows and positions of the subtree of v (after the sister lists are in drawing order).
static layout lay_out(const short* tree, int v)
{
    layout L{};
    L.tree = tree;
    L.top = tree[nt];
    L.drawn = v;
    L.pos = lo_alloc<int>(static_cast<uint32_t>(nodz));
    L.last = lo_alloc<short>(static_cast<uint32_t>(nodz));
    for (int u = nt; u < L.top; ++u) {
        L.last[u] = -1;
        for (int d = lef[u]; d >= 0; d = sis[d]) L.last[u] = static_cast<short>(d);
    }
    imat = 0;
    calculatelineofs(v);
    L.rows = imat;
    L.rowterm = lo_alloc<short>(static_cast<uint32_t>(L.rows + 1));
    short* list = lo_alloc<short>(static_cast<uint32_t>(nodz));
    int n = mklist(list, tree, 0, v);
    L.inside = zlo_alloc<char>(static_cast<uint32_t>(nodz));
    for (int i = 0; i < n; ++i) {
        int u = list[i];
        if (u != v) L.inside[u] = static_cast<char>(L.inside[tree[u]] || (tree[u] != v && shrunk(tree[u])));
    }
    for (int i = n - 1; i >= 0; --i) {
        int u = list[i];
        if (L.inside[u]) continue;
        if (u < nt || (u != v && shrunk(u))) {
            doat[u] = lineof[u];
            L.rowterm[lineof[u]] = static_cast<short>(u);
        } else {
            doat[u] = static_cast<short>((doat[lef[u]] + doat[L.last[u]] + 1) / 2);
        }
    }
    for (int i = 0; i < n; ++i) {
        int u = list[i];
        if (L.inside[u]) continue;
        L.pos[u] = dotruesymtrees ? (u < nt ? 2 * doat[u] + 1 : 2 * doat[u]) : doat[u];
    }
    return L;
}

static void begin_drawing(const short* tree)
{
    glyphs = linux_trees ? &ascii_glyphs : &box_glyphs;
    if (breakable) breakable = 2;
    newln();
    spewem(treetitle);
    dtree = tree;
    largest_node = tree[nt];
    mksis(tree);
    rotabra(tree);
    order_heavy_first(largest_node);
    drawing_shrinks = shrinks_in_use() && find_nodes_to_shrink(tree) > 0;
}

static void end_drawing()
{
    drawing_shrinks = 0;
    if (breakable) {
        breakable = 1;
        intrupt(1);
    }
}

// --- multi-line node messages ----------------------------------------------------------------

namespace {
// The lines of every node's message, the width of its column, and the text row
// of every terminal row once the extra rows are in.
struct multiline {
    const layout* L;
    std::vector<std::vector<std::string>> lines;
    std::vector<int> width;
    std::vector<int> textrow;             // per terminal row
    std::vector<int> extra;               // extra rows after each terminal row

    int row_of(int u) const { return textrow[static_cast<size_t>(doat[u])]; }
    // the piece of u's column on text row r below u's own row
    void below(std::string& row, int u, int r) const
    {
        const auto& ls = lines[static_cast<size_t>(u)];
        int k = r - row_of(u);
        size_t w = static_cast<size_t>(width[static_cast<size_t>(u)]);
        std::string piece = k >= 1 && k < static_cast<int>(ls.size()) ? ls[static_cast<size_t>(k)] : "";
        piece.resize(w, ' ');
        row += piece;
    }
    // u's column on its own row: the first line, then horizontals
    void own(std::string& row, int u) const
    {
        const std::string& first = lines[static_cast<size_t>(u)][0];
        row += first;
        horizontals(row, width[static_cast<size_t>(u)] - static_cast<int>(first.size()));
    }
};
}  // namespace

// Lines separated by backslashes; a final backslash and trailing blanks are
// ignored; every line is cut to max_multline_tag_width when that is set.
static std::vector<std::string> message_lines(const char* text)
{
    std::vector<std::string> out(1);
    for (const char* p = text; *p; ++p) {
        if (*p == '\\') out.emplace_back();
        else out.back() += *p;
    }
    while (out.size() > 1 && out.back().find_first_not_of(' ') == std::string::npos) out.pop_back();
    if (max_multline_tag_width > 0)
        for (auto& l : out)
            if (static_cast<int>(l.size()) > max_multline_tag_width) l.resize(static_cast<size_t>(max_multline_tag_width));
    return out;
}

// Message lines of every node, and the extra rows needed after the last row of
// a subtree whose rows below a node cannot hold that node's further lines.
static void lay_out_lines(const layout& L, multiline& M)
{
    M.L = &L;
    M.lines.assign(static_cast<size_t>(nodz), {});
    M.width.assign(static_cast<size_t>(nodz), 0);
    short* list = lo_alloc<short>(static_cast<uint32_t>(nodz));
    int n = mklist(list, L.tree, 0, L.drawn);
    std::vector<int> lastrow(static_cast<size_t>(nodz), 0);
    std::vector<std::vector<int>> ending(static_cast<size_t>(L.rows));
    for (int i = n - 1; i >= 0; --i) {
        int u = list[i];
        if (L.inside[u]) continue;
        size_t su = static_cast<size_t>(u);
        M.lines[su] = message_lines(msg_of(u));
        int w = 0;
        for (const auto& l : M.lines[su]) w = std::max(w, static_cast<int>(l.size()));
        if (u < nt && w && static_cast<int>(M.lines[su][0].size()) == w) ++w;
        M.width[su] = w;
        lastrow[su] = u < nt || (u != L.drawn && shrunk(u)) ? doat[u] : lastrow[static_cast<size_t>(L.last[u])];
        if (M.lines[su].size() > 1) ending[static_cast<size_t>(lastrow[su])].push_back(u);
    }
    M.extra.assign(static_cast<size_t>(L.rows), 0);
    M.textrow.assign(static_cast<size_t>(L.rows), 0);
    int at = 0;
    for (int t = 0; t < L.rows; ++t) {
        M.textrow[static_cast<size_t>(t)] = at;
        for (int u : ending[static_cast<size_t>(t)]) {
            int room = at - M.row_of(u);
            int need = static_cast<int>(M.lines[static_cast<size_t>(u)].size()) - 1;
            M.extra[static_cast<size_t>(t)] = std::max(M.extra[static_cast<size_t>(t)], need - room);
        }
        at += 1 + M.extra[static_cast<size_t>(t)];
    }
}

// Text row r through the path to a terminal: the terminal's own row, or (extra)
// one of the rows inserted after it, which hold only verticals and message lines.
static void compose_multiline_row(const multiline& M, int r, const short* path, int k, bool extra)
{
    const layout& L = *M.L;
    std::string row;
    int v = path[0];
    int stem = narrow_tree ? 0 : 2;
    if (r == M.row_of(v)) {
        row += glyphs->righttee;
        horizontals(row, stem);
        M.own(row, v);
    } else {
        row.append(static_cast<size_t>(1 + stem), ' ');
        M.below(row, v, r);
    }
    for (int i = 0; i < k; ++i) {
        int p = path[i], x = path[i + 1];
        int d1 = lef[p], dm = L.last[p];
        int rx = M.row_of(x);
        const char* g = junction(r, M.row_of(p), M.row_of(d1), M.row_of(dm), rx, x == dm);
        row += g ? g : " ";
        int b = branch_width(x);
        if (r == rx) {
            horizontals(row, b);
            M.own(row, x);
        } else {
            row.append(static_cast<size_t>(b), ' ');
            M.below(row, x, r);
        }
    }
    send_row(row, path[k], extra);
}

int alt_drawtree(const short* tree, int node)
{
    if (multvaltree(tree)) return 1;
    char* mark = losegis();
    int saved_sym = dotruesymtrees;
    dotruesymtrees = 0;                   // no true symmetric form with multi-line messages
    try {
        begin_drawing(tree);
        layout L = lay_out(tree, node);
        multiline M;
        lay_out_lines(L, M);
        short* path = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
        for (int r = 0; r < L.rows; ++r) {
            int k = path_to(L, L.rowterm[r], path);
            int t = M.textrow[static_cast<size_t>(r)];
            compose_multiline_row(M, t, path, k, false);
            for (int e = 1; e <= M.extra[static_cast<size_t>(r)]; ++e) compose_multiline_row(M, t + e, path, k, true);
        }
    } catch (...) {
        dotruesymtrees = saved_sym;
        throw;
    }
    dotruesymtrees = saved_sym;
    loset(mark);
    end_drawing();
    return 1;
}

int drawtree(const short* tree, int node)
{
    if (new_line_for_tags) return alt_drawtree(tree, node);
    if (multvaltree(tree)) return 1;
    char* mark = losegis();
    begin_drawing(tree);
    layout L = lay_out(tree, node);
    short* path = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    for (int r = 0; r < L.rows; ++r) {
        int k = path_to(L, L.rowterm[r], path);
        if (dotruesymtrees) compose_row(L, 2 * r, path, k, true);
        compose_row(L, dotruesymtrees ? 2 * r + 1 : r, path, k, false);
    }
    loset(mark);
    end_drawing();
    return 1;
}

void lintreescom()
{
    int c = peep();
    if (c == '=' || c == '-') {
        onoff_whole(&linux_trees, "LINUX trees");
        return;
    }
    if (c == '*') {
        gtnb();
        recall_commands = 1;
        update_screen();
    }
}

#undef DIAGRAM_FILE_STATE
