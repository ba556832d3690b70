// "chkmoves": how freely each clade of a tree moves under TBR without making
// the tree worse (equally good moves, the farthest of them, the deepest
// rerooting), listed or drawn on the tree, optionally placing the taxa of the
// most mobile clades in a taxon group. The floating-taxa move checker of the
// swapper counts the moves; this file sets the swap up and reports.
#include "search/swap/chkmoves.h"
#include "data/data.h"
#include "data/scopes.h"
#include "optim/collapse.h"
#include "search/pack/search_state.h"
#include "search/swap/collapsers.h"
#include "search/swap/swappers.h"
#include "shell/arena.h"
#include "shell/commands.h"
#include "shell/keep.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

enum move_key { KEY_MOVES, KEY_DISTANCE, KEY_REROOT };

// What the moves of one node are known by: its clade's values, and the node
// itself as a terminal below it and the steps up from that terminal, since
// internal nodes are numbered differently in the search and in the data.
struct node_moves {
    int terminal;
    int steps;
    flo_rec rec;
};

struct report_options {
    int key = KEY_MOVES;
    bool diagram = false;
    bool largest = false;                 // "\N": the N largest values, else "/N": values of N or more
    int limit = 1;
    int group = -1;
    bool add = true;                      // ">" adds to the group, "<" removes from it
};

int key_value(const flo_rec& r, int key)
{
    return key == KEY_DISTANCE ? r.longest_move : key == KEY_REROOT ? r.deepest_reroot : r.moves;
}

int up_from(const short* tree, int node, int steps)
{
    while (steps-- > 0 && node != nt) node = tree[node];
    return node;
}

// The data node of a record in the stored tree.
int data_node(const short* tree, const node_moves& m) { return up_from(tree, backfrompack[m.terminal], m.steps); }

// Places the taxa below the record's node (with the rerooting key, below the
// base of the rerooted clade) in the group, or takes them out of it.
void transfer_move_to_group(const short* tree, const node_moves& m, const report_options& o)
{
    int node = data_node(tree, m);
    if (o.key == KEY_REROOT) node = up_from(tree, node, std::max(m.rec.deepest_reroot, 0) + 1);
    uint32_t bit = 1u << o.group;
    for (int t = 0; t < nt; ++t) {
        if (!tree[t]) continue;
        int v = t;
        while (v != node && v != nt) v = tree[v];
        if (v != node) continue;
        if (o.add) taxgroup[t] |= bit;
        else taxgroup[t] &= ~bit;
    }
}

// Terminal and steps of every node of a tree in search numbering: each node
// keeps the highest-numbered terminal that reaches it.
void identify_nodes(const short* packed, node_moves* m)
{
    for (int j = 0; j < hinod; ++j) m[j] = node_moves{-1, -1, flo_rec{0, 0, 0}};
    for (int t = ntax - 1; t >= 0; --t) {
        m[t].terminal = t;
        m[t].steps = 0;
        int steps = 0;
        for (int v = packed[t]; v && v < hinod; v = v == ntax ? 0 : packed[v]) {
            ++steps;
            if (m[v].terminal >= 0) break;
            m[v].terminal = t;
            m[v].steps = steps;
        }
    }
}

void draw_moves(int k, const node_moves* m)
{
    const short* tree = mem_tree[k];
    tplotmem();
    for (int j = 0; j < hinod; ++j) {
        const flo_rec& r = m[j].rec;
        if ((r.moves <= 0 && r.deepest_reroot <= 0) || m[j].terminal < 0) continue;
        snprintf(nodmsg[data_node(tree, m[j])], static_cast<size_t>(2 * Namesize), "%i(%i,%i)", r.moves, r.longest_move,
                 r.deepest_reroot);
    }
    snprintf(treetitle, sizeof treetitle, "Tree %i, TBR moves (number, max. distance, reroot depth): ", k);
    drawtree(tree, nt);
}

void list_moves(int k, const node_moves* m, const report_options& o)
{
    static const char* key_names[] = {"number)", "distance)", "rerooting depth)"};
    const short* tree = mem_tree[k];
    std::vector<int> order;
    for (int j = 0; j < hinod; ++j) {
        if (m[j].terminal < 0) continue;
        if (!o.largest && o.group >= 0 && key_value(m[j].rec, o.key) >= o.limit) transfer_move_to_group(tree, m[j], o);
        order.push_back(j);
    }
    // descending values; among equal values the later node first
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        int va = key_value(m[a].rec, o.key), vb = key_value(m[b].rec, o.key);
        return va != vb ? va > vb : a > b;
    });
    const char* dashes = "-----------------------------------------------------------------";
    newln();
    myp("Tree %i, TBR moves (sorted by %s\n", k, key_names[o.key]);
    newln();
    myp("%s\n", dashes);
    myp("  number     maximum     rerooting       node     taxon\n");
    myp(" of moves    distance    depth:node     number    name\n");
    myp("%s\n", dashes);
    int distinct = 0, previous = -1;
    for (int j : order) {
        const flo_rec& r = m[j].rec;
        int value = key_value(r, o.key);
        if (o.largest) {
            if (value <= 0) break;
            if (value != previous) {
                if (++distinct > o.limit) break;
                previous = value;
            }
            if (o.group >= 0) transfer_move_to_group(tree, m[j], o);
        } else if (value < o.limit) break;
        int node = data_node(tree, m[j]);
        char line[256];
        int n = snprintf(line, sizeof line, " %6i     %6i    %6i", r.moves, r.longest_move, r.deepest_reroot);
        if (r.deepest_reroot > 0) n += snprintf(line + n, sizeof line - static_cast<size_t>(n), ":%-5i ", up_from(tree, node, r.deepest_reroot + 1));
        else n += snprintf(line + n, sizeof line - static_cast<size_t>(n), "       ");
        n += snprintf(line + n, sizeof line - static_cast<size_t>(n), "   %6i  ", node);
        if (node < nt) snprintf(line + n, sizeof line - static_cast<size_t>(n), "    %s", taxname[node]);
        myp("%s\n", line);
    }
    myp("%s\n", dashes);
}

void read_report_options(report_options& o, int selected)
{
    if (gotc('/')) {
        o.limit = peep() >= '0' && peep() <= '9' ? gtnu() : -1;
        if (o.limit < 0) errmsg("Must specify maximum value to report...");
    } else if (gotc('\\')) {
        o.largest = true;
        o.limit = peep() >= '0' && peep() <= '9' ? gtnu() : -1;
        if (o.limit < 0) errmsg("Must specify numbers of values to report...");
    }
    bool array = false;
    for (;;) {
        int c = peep();
        if (c != '=' && c != '>' && c != '<') break;
        gtnb();
        if (o.diagram) errmsg("Can't show tree and place/remove taxa in/from groups");
        if (c == '=') {
            if (array) errmsg("Can't specify more than one user variable");
            if (selected > 1) errmsg("To put moves in a user variable, can't specify more than one tree");
            array = true;
            errmsg("User variables are not available in this version");
        }
        if (o.group >= 0) errmsg("Cannot specify more than one group to place/remove taxa");
        int g = peep() >= '0' && peep() <= '9' ? gtnu() : -1;
        if (g < 0 || g > 31) errmsg("Only taxon groups 0-31 can be defined");
        o.group = g;
        o.add = c == '>';
        taxgroupdef |= 1u << g;
    }
}

// Takes the moves of one tree: its nodes identified on a packed copy, then the
// TBR collapsing swap with the floating-taxa checker on another copy.
void mark_floaters(int k, node_moves* m, short* work, short* marks)
{
    memcpy(work, mem_tree[k], sizeof(short) * static_cast<size_t>(nodz));
    pack_one_tree(work);
    identify_nodes(work, m);
    std::vector<flo_rec> recs(static_cast<size_t>(nodz), flo_rec{0, 0, 0});
    struct floaters_off {
        ~floaters_off()
        {
            flolis = nullptr;
            mark_the_floaters = 0;
        }
    } off;
    flolis = recs.data();
    mark_the_floaters = 1;
    memcpy(work, mem_tree[k], sizeof(short) * static_cast<size_t>(nodz));
    effect_swap_collapsing(tbrswap, work, marks, nullptr);
    for (int j = 0; j < hinod; ++j) m[j].rec = recs[static_cast<size_t>(j)];
}

}  // namespace

void markfloatscom(int diagram, int key)
{
    needs_data("chkmoves");
    // The swap set-up reroots and resolves the trees in memory; the moves are
    // read on copies, so the user's trees are put back as they were on every
    // way out. A swap that clips in random order draws from the generator:
    // its state comes back too, so a check does not change later searches.
    struct put_back {
        saved_mem_trees user;
        put_back() { user.save(); }
        ~put_back() { user.restore(); }
    } user_trees;
    keep_setting<uint32_t> same_sequence(riduda_seed);
    prepare_swap_collapse();
    char* mark = losegis();
    scope_flags_rec* trees = zlo_alloc<scope_flags_rec>(static_cast<uint32_t>(trees_in_mem + 1));
    if (!read_scope(trees, 0, trees_in_mem, "tree", nullptr))
        for (int t = 0; t < trees_in_mem; ++t) trees[t] = 1;
    int selected = 0;
    for (int t = 0; t < trees_in_mem; ++t) selected += trees[t] > 0;
    if (!selected) errmsg("List contains no trees!");
    report_options o;
    o.key = key;
    o.diagram = diagram != 0;
    read_report_options(o, selected);
    node_moves* m = lo_alloc<node_moves>(static_cast<uint32_t>(nodz + 1));
    short* work = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    short* marks = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    int done = 0;
    for (int k = 0; k < trees_in_mem; ++k) {
        if (trees[k] <= 0) continue;
        dildit(done++, selected, "Marking");
        mark_floaters(k, m, work, marks);
        if (o.diagram) draw_moves(k, m);
        else list_moves(k, m, o);
    }
    loset(mark);
    erdil();
    newln();
    recalctree = 1;
}

void chkmovescom()
{
    int diagram = 0, key = KEY_MOVES;
    for (;;) {
        int c = peep();
        if (c == '[') key = KEY_DISTANCE;
        else if (c == '&') key = KEY_REROOT;
        else if (c == '*') diagram = 1;
        else break;
        gtnb();
    }
    markfloatscom(diagram, key);
}
