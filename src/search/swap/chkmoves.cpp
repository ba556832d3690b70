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
#include "search/pack/treeconv.h"
#include "search/swap/collapsers.h"
#include "search/swap/swappers.h"
#include "shell/arena.h"
#include "shell/commands.h"
#include "shell/keep.h"
#include "shell/loop.h"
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

// The nodes of the user's tree for the nodes of the tree swapped (the user's
// tree rooted on the outgroup and resolved): the node with the same taxa or,
// where the user's tree is rooted elsewhere, the internal node on the other
// side of the same branch; -1 for a node the user's tree does not have.
struct tree_index {
    std::vector<int> parent, pre, post, size, first, leaves;
    explicit tree_index(const short* t)
    {
        size_t n = static_cast<size_t>(nodz);
        parent.assign(n, -1);
        pre.assign(n, -1);
        post.assign(n, -1);
        size.assign(n, 0);
        first.assign(n, 0);
        std::vector<int> child(n, -1), next(n, -1);
        for (int x = nodz - 1; x >= 0; --x) {
            bool in = x < nt ? t[x] != 0 : x > nt && x < t[nt] && t[x] != 0;
            if (!in) continue;
            int a = t[x];
            parent[static_cast<size_t>(x)] = a;
            next[static_cast<size_t>(x)] = child[static_cast<size_t>(a)];
            child[static_cast<size_t>(a)] = x;
        }
        int clock = 0;
        std::vector<int> stack = {nt};
        std::vector<size_t> at(n, 0);
        pre[static_cast<size_t>(nt)] = clock++;
        first[static_cast<size_t>(nt)] = 0;
        std::vector<int> cursor(child);
        while (!stack.empty()) {
            int v = stack.back();
            int c = cursor[static_cast<size_t>(v)];
            if (c >= 0) {
                cursor[static_cast<size_t>(v)] = next[static_cast<size_t>(c)];
                pre[static_cast<size_t>(c)] = clock++;
                first[static_cast<size_t>(c)] = static_cast<int>(leaves.size());
                if (c < nt) leaves.push_back(c);
                stack.push_back(c);
                continue;
            }
            stack.pop_back();
            post[static_cast<size_t>(v)] = clock++;
            size[static_cast<size_t>(v)] = static_cast<int>(leaves.size()) - first[static_cast<size_t>(v)];
        }
    }
    bool below(int x, int top) const
    {
        return pre[static_cast<size_t>(top)] <= pre[static_cast<size_t>(x)] &&
               post[static_cast<size_t>(x)] <= post[static_cast<size_t>(top)];
    }
    // the lowest node above taxon a (or a itself) holding at least n taxa
    int up_to_size(int a, int n) const
    {
        int c = a;
        while (c != nt && size[static_cast<size_t>(c)] < n) c = parent[static_cast<size_t>(c)];
        return c;
    }
};

std::vector<int> user_nodes(const short* swapped, const short* user)
{
    tree_index s(swapped), u(user);
    std::vector<int> map(static_cast<size_t>(nodz), -1);
    map[static_cast<size_t>(nt)] = nt;
    int all = s.size[static_cast<size_t>(nt)];
    for (int v = 0; v < nodz; ++v) {
        if (v == nt || s.pre[static_cast<size_t>(v)] < 0) continue;
        int n = s.size[static_cast<size_t>(v)];
        const int* taxa = s.leaves.data() + s.first[static_cast<size_t>(v)];
        int c = u.up_to_size(taxa[0], n);
        bool same = u.size[static_cast<size_t>(c)] == n;
        for (int i = 0; same && i < n; ++i) same = u.below(taxa[i], c);
        if (same) {
            map[static_cast<size_t>(v)] = c;
            continue;
        }
        if (user[outgroup] == nt) continue;
        c = u.up_to_size(outgroup, all - n);
        bool other = c > nt && u.size[static_cast<size_t>(c)] == all - n;
        for (int i = 0; other && i < n; ++i) other = !u.below(taxa[i], c);
        if (other) map[static_cast<size_t>(v)] = c;
    }
    return map;
}

// The moves of one tree as the user's tree shows them.
struct tree_moves {
    int number;                           // the user's tree number
    const short* swapped;                 // the tree swapped, in data numbering
    const short* user;
    std::vector<int> map;                 // nodes of swapped -> nodes of user
    int user_node(int node) const { return map[static_cast<size_t>(node)]; }
};

void draw_moves(const tree_moves& t, const node_moves* m)
{
    tplotmem();
    for (int j = 0; j < hinod; ++j) {
        const flo_rec& r = m[j].rec;
        if ((r.moves <= 0 && r.deepest_reroot <= 0) || m[j].terminal < 0) continue;
        int node = t.user_node(data_node(t.swapped, m[j]));
        if (node < 0) continue;
        snprintf(nodmsg[node], static_cast<size_t>(2 * Namesize), "%i(%i,%i)", r.moves, r.longest_move, r.deepest_reroot);
    }
    snprintf(treetitle, sizeof treetitle, "Tree %i, TBR moves (number, max. distance, reroot depth): ", t.number);
    drawtree(t.user, nt);
}

void list_moves(const tree_moves& t, const node_moves* m, const report_options& o)
{
    static const char* key_names[] = {"number)", "distance)", "rerooting depth)"};
    const short* tree = t.swapped;
    std::vector<int> order;
    for (int j = 0; j < hinod; ++j) {
        if (m[j].terminal < 0 || t.user_node(data_node(tree, m[j])) < 0) continue;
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
    myp("Tree %i, TBR moves (sorted by %s\n", t.number, key_names[o.key]);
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
        if (r.deepest_reroot > 0) {
            // the base of the rerooted clade, or the nearest node above it
            // that the user's tree has
            int base = up_from(tree, node, r.deepest_reroot + 1);
            while (base != nt && t.user_node(base) < 0) base = tree[base];
            n += snprintf(line + n, sizeof line - static_cast<size_t>(n), ":%-5i ", t.user_node(base));
        } else n += snprintf(line + n, sizeof line - static_cast<size_t>(n), "       ");
        n += snprintf(line + n, sizeof line - static_cast<size_t>(n), "   %6i  ", t.user_node(node));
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
    // The swap set-up reroots and resolves the trees in memory, and drops those
    // that do not suit a search; the moves are taken on copies and reported
    // on the user's trees as they are, under their own numbers, and the
    // user's trees are put back, with their groups, on every way out.
    // A swap that clips in random order draws from the generator: its state
    // comes back too, so a check does not change later searches.
    struct put_back {
        saved_tree_buffer user;
        put_back() { user.save(); }
        ~put_back() { user.restore(); }
    } user_trees;
    keep_setting<uint32_t> same_sequence(riduda_seed);
    int user_count = trees_in_mem;
    std::vector<scope_flags_rec> trees(static_cast<size_t>(user_count + 1), 0);
    if (!read_scope(trees.data(), 0, user_count, "tree", nullptr))
        for (int t = 0; t < user_count; ++t) trees[static_cast<size_t>(t)] = 1;
    int selected = 0;
    for (int t = 0; t < user_count; ++t) selected += trees[static_cast<size_t>(t)] > 0;
    if (!selected) errmsg("List contains no trees!");
    report_options o;
    o.key = key;
    o.diagram = diagram != 0;
    read_report_options(o, selected);
    refuse_words_left();
    // a tree to check that the set-up would discard refuses the command,
    // before the taxon group is made
    std::vector<signed char> use(static_cast<size_t>(user_count + 1), 0);
    for (int k = 0; k < user_count; ++k) use[static_cast<size_t>(k)] = trees[static_cast<size_t>(k)] > 0;
    refuse_unswappable(used_trees(use.data()));
    // the place of each user's tree among those the set-up keeps; the others
    // leave the working copy quietly (the user's trees all come back)
    std::vector<int> kept_as(static_cast<size_t>(user_count), -1);
    std::vector<signed char> keep(static_cast<size_t>(user_count + 1), 0);
    for (int k = 0, j = 0; k < user_count; ++k)
        if (kept_by_tree_status(mem_tree[k])) {
            kept_as[static_cast<size_t>(k)] = j++;
            keep[static_cast<size_t>(k)] = 1;
        }
    effect_tree_choice(keep.data());
    prepare_swap_collapse();
    // the taxon group is made once the trees are ready to be checked
    if (o.group >= 0) taxgroupdef |= 1u << o.group;
    char* mark = losegis();
    node_moves* m = lo_alloc<node_moves>(static_cast<uint32_t>(nodz + 1));
    short* work = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    short* marks = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    int done = 0;
    for (int k = 0; k < user_count; ++k) {
        int j = kept_as[static_cast<size_t>(k)];
        if (trees[static_cast<size_t>(k)] <= 0 || j < 0 || j >= trees_in_mem) continue;
        dildit(done++, selected, "Marking");
        mark_floaters(j, m, work, marks);
        const short* user = &user_trees.user.trees.rows[static_cast<size_t>(k) * static_cast<size_t>(nodz)];
        tree_moves t{k, mem_tree[j], user, user_nodes(mem_tree[j], user)};
        if (o.diagram) draw_moves(t, m);
        else list_moves(t, m, o);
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
