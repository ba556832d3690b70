// "travtree": runs a block of commands for every node on a route through a
// tree (a clade upward or downward, the nodes below a node, the path between
// two nodes, the descendants of a node), with the node's number in a
// variable. The route is taken from a copy of the tree, so the block may
// change the tree. The levels it shares with "combine" and "iterrecs", and
// "skipdes", are script/recslevels.cpp.
#include "script/travtree.h"
#include "data/data_state.h"
#include "script/expr.h"
#include "script/macro.h"
#include "script/recslevels.h"
#include "script/vars.h"
#include "shell/arena.h"
#include "shell/blocks.h"
#include "shell/bodies.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cctype>
#include <cstring>

constexpr int TRAVEL_BLOCK = 1;           // the runner's kind
constexpr char TRAVEL_MARK = 2;           // first byte of a stored traversal block

[[noreturn]] static void no_node(int node, int tree) { myerr("No node %i in tree %i", node, tree); }

static int read_node(const short* tree, int t)
{
    int n = imacnu();
    if (n < 0 || n >= nodz || n >= tree[nt] || (n != nt && !tree[n])) no_node(n, t);
    return n;
}

static route read_route(bool& terms)
{
    terms = false;
    rdcmd();
    static const char* const words[] = {"up", "down", "below", "path", "des"};
    int kind = -1;
    for (int i = 0; i < 5; ++i)
        if (!strcmp(cmdname, words[i])) kind = i;
    if (kind < 0) myerr("Unexpected string in travtree: %s (expecting up, down, below, des, or path)", cmdname);
    if (kind == 0 && !isdigit(peep())) {
        rdcmd();
        if (strcmp(cmdname, "terms")) myerr("Unexpected string in travtree: %s", cmdname);
        terms = true;
    }
    return static_cast<route>(kind);
}

// The variable that receives the node numbers: a name counts from its own
// first cell, a number is shifted by the private-variable offset.
static int read_node_variable()
{
    if (peep() == ';') errmsg("Sorry, expected a variable name/number");
    show_matched_varname = 1;
    int v = imacnu();
    if (v < 0) errmsg("Sorry, expected a variable name/number");
    if (!matched_varname) v = shifted_cell(v);
    safevarnum(v);
    return check_dims(v, 0);
}

// The path from a to b: a and its ancestors below their common ancestor c,
// then c, then the nodes from c up to b.
static int path_list(short* list, const short* tree, int a, int b)
{
    low_mark mark;
    unsigned char* above_a = zlo_alloc<unsigned char>(static_cast<uint32_t>(nodz));
    for (int v = a;; v = tree[v]) {
        above_a[v] = 1;
        if (v == nt) break;
    }
    int c = b;
    while (!above_a[c]) c = tree[c];
    int n = 0;
    for (int v = a; v != c; v = tree[v]) list[n++] = static_cast<short>(v);
    list[n++] = static_cast<short>(c);
    int from_b = n;
    for (int v = b; v != c; v = tree[v]) list[n++] = static_cast<short>(v);
    // the part from b was collected downward: turn it
    for (int i = from_b, j = n - 1; i < j; ++i, --j) {
        short t = list[i];
        list[i] = list[j];
        list[j] = t;
    }
    return n;
}

static int descendants_list(short* list, const short* tree, int node)
{
    if (node < nt) {
        list[0] = static_cast<short>(node);
        return 1;
    }
    mksis(tree);
    if (honor_node_numbering) {
        rotabra(tree);
        order_heavy_first(tree[nt]);
    }
    int n = 0;
    for (int d = lef[node]; d >= 0; d = sis[d]) list[n++] = static_cast<short>(d);
    return n;
}

int travel_list(short* list, const short* tree, route kind, int node, int node2, bool terms)
{
    int n = 0;
    switch (kind) {
    case route::up:
        n = mklist(list, tree, terms ? 0 : nt, node);
        break;
    case route::down:
        n = mklist(list, tree, nt, node);
        break;
    case route::below:
        for (int v = node;; v = tree[v]) {
            list[n++] = static_cast<short>(v);
            if (v == nt) break;
        }
        break;
    case route::path:
        n = path_list(list, tree, node, node2);
        break;
    case route::des:
        n = descendants_list(list, tree, node);
        break;
    }
    return n;
}

static void report_start(int t, int node, int cell)
{
    if (!macroreport) return;
    if (usvarname && usvarname[cell]) myp("Doing tree %i, node %i, and var. %s\n", t, node, usvarname[cell]);
    else myp("Doing tree %i, node %i, and var. %i (unnamed)\n", t, node, cell);
}

void travtreecom()
{
    script_checks();
    int input_level = giveme_curproc_level();
    int c = peep();
    if (c == '+' || c == '-') {
        gtnb();
        honor_node_numbering = c == '+';
        myp("%ssing the same sequence for plotting and traversing trees\n", c == '+' ? "U" : "Not u");
        return;
    }
    if (recs_limit_form("tree-traversing")) return;
    bool terms;
    route kind = read_route(terms);
    int t = imacnu();
    isatree(t);
    const short* source = mem_tree[t];
    int node = read_node(source, t);
    // the block runs on the nodes of a tree of the data
    body_scope body(body_runs_on_data);
    int node2 = kind == route::path ? read_node(source, t) : node;
    int level = open_recs_level();
    bool skip_first = false;
    if (peep() == '-') {
        gtnb();
        skip_first = true;
    }
    int cell = read_node_variable();
    curse_recs_nodes[level] = nodz;
    short* list = recs_take<short>(nodz);
    unsigned char* skips = recs_take<unsigned char>(nodz);
    short* tree = curse_recs_tree[level] = recs_take<short>(nodz);
    memcpy(tree, source, sizeof(short) * static_cast<size_t>(nodz));
    copy_recs_block(level, TRAVEL_MARK, {"travtree", "endtrav", "Cannot nest travtree (change mxproc)", nullptr},
                    input_level);
    report_start(t, node, cell);
    curse_recs_varstart[level] = cell;
    int n = travel_list(list, tree, kind, node, node2, terms);
    unsigned char* skips_were = gskipdades;
    gkeep_reconstructing = 1;
    for (int i = 0; i < n && gkeep_reconstructing; ++i) {
        int at = kind == route::down ? n - 1 - i : i;
        if (skip_first && !at) continue;
        int v = list[at];
        if (kind == route::up && v != nt && skips[tree[v]]) {
            skips[v] = 1;
            continue;
        }
        putvar(cell, v);
        gskipdades = skips;
        fake_cmd_loop_allrecons(TRAVEL_BLOCK);
    }
    gskipdades = skips_were;
    close_recs_level(level);
}
