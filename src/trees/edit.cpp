// "edit": changing one tree of memory by hand, step by step: moving nodes
// and taxa, rerooting clades, putting back absent taxa and collapsing nodes,
// with the shown clade redrawn (labelled with node numbers) after each step,
// or, in the quiet form, each step reported in words. Moves and insertions
// keep the node numbers; a rerooting renumbers the tree canonically, as
// rerooting a tree does, and a collapse renumbers it, so that later steps
// name the nodes the diagram shows; the tree is renumbered canonically at
// the end.
#include "trees/edit.h"
#include "data/data.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace {

struct editing {
    short* tree;
    int number;                           // T
    int shown;                            // N
    bool quiet;

    int root() const { return nt; }
    int top() const { return tree[nt]; }
    bool in_tree(int x) const { return x >= 0 && (x < nt ? tree[x] != 0 : x < top()); }
    int parent(int x) const { return tree[x]; }
    // x lies in the clade of a (or is a); the walk stops after nodz steps, so
    // that even a ring of ancestors cannot hold it
    bool below(int x, int a) const
    {
        int v = x;
        for (int steps = 0; steps <= nodz; ++steps) {
            if (v == a) return true;
            if (v == nt || v < 0 || v >= top()) return false;
            v = tree[v];
        }
        return false;
    }
    std::vector<int> children(int x) const
    {
        std::vector<int> out;
        for (int d = 0; d < top(); ++d)
            if (d != nt && in_tree(d) && tree[d] == x) out.push_back(d);
        return out;
    }
    int new_node()
    {
        int x = tree[nt];
        tree[nt] = static_cast<short>(x + 1);
        return x;
    }
    void set(int x, int p) { tree[x] = static_cast<short>(p); }
};

[[noreturn]] void not_in_clade(int x, int n) { errmsg("Node", intvert(x), "does not belong to", intvert(n)); }

// Whether the tree is a proper tree: a root entry in range, every node in the
// tree hanging from an internal node, every internal node with two or more
// descendants, and every node leading to the root (no ring of ancestors).
bool proper(const editing& E)
{
    int top = E.top();
    if (top <= nt || top > nodz) return false;
    std::vector<int> count(static_cast<size_t>(top), 0);
    for (int x = 0; x < top; ++x) {
        if (x == nt || !E.in_tree(x)) continue;
        int a = E.parent(x);
        if (a < nt || a >= top) return false;
        ++count[static_cast<size_t>(a)];
    }
    for (int v = nt; v < top; ++v)
        if (count[static_cast<size_t>(v)] < 2) return false;
    // 0 not yet seen, 1 on the walk under way, 2 leads to the root
    std::vector<char> seen(static_cast<size_t>(top), 0);
    seen[static_cast<size_t>(nt)] = 2;
    for (int x = 0; x < top; ++x) {
        if (!E.in_tree(x)) continue;
        int v = x;
        while (!seen[static_cast<size_t>(v)]) {
            seen[static_cast<size_t>(v)] = 1;
            v = E.parent(v);
        }
        if (seen[static_cast<size_t>(v)] == 1) return false;
        for (v = x; seen[static_cast<size_t>(v)] == 1; v = E.parent(v)) seen[static_cast<size_t>(v)] = 2;
    }
    return true;
}

// Reroots the clade of j on the branch of l (l strictly below j), the way
// reroot does for a whole tree: the clade is taken as unrooted (a j of two
// descendants joins them, a j of more keeps its polytomy as a new node) and j,
// which keeps its number, becomes the clade's root on the branch of l (an l
// that hangs from j is left to the caller: the clade stays as it is).
void reroot_clade(editing& E, int j, int l)
{
    // the clade and j's descendants are read before a new node exists: the
    // slot of a node not yet made holds whatever an earlier tree left there
    std::vector<int> clade;
    for (int x = 0; x < E.top(); ++x)
        if (x != j && x != nt && E.in_tree(x) && E.below(x, j)) clade.push_back(x);
    std::vector<int> kids = E.children(j);
    int spare = kids.size() >= 3 ? E.new_node() : -1;
    // undirected branches of the clade, with j replaced by spare or dissolved
    std::vector<std::vector<int>> adj(static_cast<size_t>(E.top()));
    auto link = [&](int a, int b) {
        adj[static_cast<size_t>(a)].push_back(b);
        adj[static_cast<size_t>(b)].push_back(a);
    };
    for (int x : clade) {
        int p = E.parent(x);
        if (p != j) link(x, p);
        else if (spare >= 0) link(x, spare);
    }
    if (spare < 0) link(kids[0], kids[1]);
    int up = E.parent(l);
    // orient every branch away from j, which now sits on the branch l-up; each
    // node is given its ancestor once
    std::vector<char> done(static_cast<size_t>(E.top()), 0);
    std::vector<std::pair<int, int>> stack = {{l, j}, {up, j}};
    done[static_cast<size_t>(l)] = done[static_cast<size_t>(up)] = 1;
    while (!stack.empty()) {
        auto [x, p] = stack.back();
        stack.pop_back();
        E.set(x, p);
        for (int y : adj[static_cast<size_t>(x)]) {
            if (done[static_cast<size_t>(y)]) continue;
            done[static_cast<size_t>(y)] = 1;
            stack.push_back({y, x});
        }
    }
}

// The tree renumbered canonically after a rerooting; the shown clade, whose
// taxa the rerooting keeps, takes its new number.
void renumber_after_reroot(editing& E)
{
    std::vector<int32_t> shown(static_cast<size_t>(nodz) + 1, 0);
    shown[static_cast<size_t>(E.shown)] = 1;
    reset_nodz(E.tree, shown.data());
    for (int v = 0; v < E.top(); ++v)
        if (shown[static_cast<size_t>(v)]) E.shown = v;
}

void move_node(editing& E, int j, int l)
{
    int p = E.parent(j), r = E.root();
    std::vector<int> sibs = E.children(p);
    if (E.quiet && report_status) {
        char text[96];
        snprintf(text, sizeof text, "Tree %i: moving ", E.number);
        joinem(text);
        gimetax(j);
        joinem(" to ");
        gimetax(l);
        joinem("\n");
    }
    if (sibs.size() == 2 && p != r) {
        int k = sibs[0] == j ? sibs[1] : sibs[0];
        if (l == r) {
            E.set(k, E.parent(p));
            for (int d : E.children(r)) E.set(d, p);
            E.set(j, r);
            E.set(p, r);
            E.shown = r;
            return;
        }
        if (E.shown == p) E.shown = k;
        E.set(k, E.parent(p));
        E.set(p, E.parent(l));
        E.set(l, p);
        if (E.shown == l) E.shown = p;
        return;
    }
    if (sibs.size() == 2) {
        int k = sibs[0] == j ? sibs[1] : sibs[0];
        for (int d : E.children(k)) E.set(d, r);
        E.set(k, E.parent(l));
        E.set(l, k);
        E.set(j, k);
        return;
    }
    int x = E.new_node();
    if (l == r) {
        for (int d : E.children(r)) E.set(d, x);
        E.set(j, r);
        E.set(x, r);
        E.shown = r;
        return;
    }
    E.set(x, E.parent(l));
    E.set(l, x);
    E.set(j, x);
    if (E.shown == l) E.shown = x;
}

void insert_taxon(editing& E, int j, int l)
{
    int r = E.root();
    int x = E.new_node();
    if (l == r) {
        for (int d : E.children(r)) E.set(d, x);
        E.set(j, r);
        E.set(x, r);
        return;
    }
    E.set(x, E.parent(l));
    E.set(l, x);
    E.set(j, x);
}

// "/" M "+" M2 ...: returns true when ";" follows the list.
bool collapse_nodes(editing& E)
{
    std::vector<int> nodes;
    int m = gtnu();
    if (m < 0 || !E.in_tree(m)) errmsg("No node", intvert(m), "in tree");
    if (!E.below(m, E.shown)) not_in_clade(m, E.shown);
    if (m < nt) errmsg("Cannot \"collapse\" a terminal taxon -", intvert(m));
    nodes.push_back(m);
    while (gotc('+')) {
        int more = gtnu();
        if (more < 0 || !E.in_tree(more)) errmsg("No node", intvert(more), "in tree");
        if (more < nt) errmsg("Cannot \"collapse\" a terminal taxon -", intvert(more));
        nodes.push_back(more);
    }
    if (E.quiet && report_status) {
        char text[96];
        snprintf(text, sizeof text, "Tree %i: deleting node(s) %i", E.number, nodes[0]);
        joinem(text);
        for (size_t i = 1; i < nodes.size(); ++i) {
            snprintf(text, sizeof text, ", %i", nodes[i]);
            joinem(text);
        }
        joinem("\n");
    }
    char* mark = losegis();
    short* sizes = lo_alloc<short>(static_cast<uint32_t>(nodz));
    nodsizes(E.tree, sizes);
    int held = sizes[E.shown];
    mksis(E.tree);
    int terminal = nodes[0];
    while (terminal >= nt) terminal = lef[terminal];
    short* marks = zlo_alloc<short>(static_cast<uint32_t>(nodz));
    for (int n : nodes)
        if (n != nt) marks[n] = 1;
    delnodz(E.tree, marks);
    nodsizes(E.tree, sizes);
    int v = E.tree[terminal];
    while (v != nt && sizes[v] < held) v = E.tree[v];
    E.shown = v;
    loset(mark);
    return peep() == ';';
}

enum step_result { end_now, go_on, draw_and_end };

// One step, and whether the editing goes on.
step_result one_step(editing& E)
{
    int c = peep();
    if (c == '/') {
        gtnb();
        return collapse_nodes(E) ? draw_and_end : go_on;
    }
    if (!isdigit(c)) return end_now;
    int j = gtnu();
    if (j < nt && !E.tree[j]) {
        if (!isdigit(peep())) return end_now;
        int l = gtnu();
        if (!E.in_tree(l)) errmsg("No node", intvert(l), "in tree", intvert(E.number));
        insert_taxon(E, j, l);
        return go_on;
    }
    if (!E.in_tree(j) || !E.below(j, E.shown)) not_in_clade(j, E.shown);
    if (!isdigit(peep())) return end_now;
    int l = gtnu();
    if (!E.in_tree(l) || !E.below(l, E.shown)) not_in_clade(l, E.shown);
    int p = E.parent(j);
    if (j == l || (j != nt && l == p)) return go_on;
    if (j != nt && E.tree[l] == p && E.children(p).size() == 2) return go_on;
    if (E.below(l, j)) {
        if (E.quiet && report_status) {
            char text[96];
            snprintf(text, sizeof text, "Tree %i: rerooting clade %i on ", E.number, j);
            joinem(text);
            gimetax(l);
            joinem("\n");
        }
        if (E.parent(l) != j) {
            reroot_clade(E, j, l);
            renumber_after_reroot(E);
        }
        return go_on;
    }
    move_node(E, j, l);
    return go_on;
}

} // namespace

void editcom()
{
    notreeerror();
    editing E{};
    E.quiet = gotc(']');
    int t = gtnu();
    if (t < 0) errmsg("Give number & node of tree to edit");
    if (t >= trees_in_mem) errmsg("Only", intvert(trees_in_mem), "trees in memory");
    E.number = t;
    E.tree = gettre(t);
    if (isdigit(peep())) {
        int n = gtnu();
        if (n >= E.tree[nt]) errmsg("No node", intvert(n), "in tree", intvert(t));
        E.shown = n;
    } else if (gotc('=')) {
        E.shown = nt;
    } else {
        errmsg("Give number/node of tree to edit");
    }
    if (!proper(E)) errmsg("Tree", intvert(t), "is not a proper tree and cannot be edited");
    for (int j = 0; j < nodz; ++j) snprintf(nodmsg[j], static_cast<size_t>(2 * Namesize), "%i", j);
    treetitle[0] = 0;
    struct renumber {
        short* tree;
        ~renumber() { reset_nodz_restoring(tree); }
    } at_end{E.tree};
    std::vector<short> before;
    for (step_result r = go_on; r != end_now;) {
        if (E.quiet) mksis(E.tree);
        else drawtree(E.tree, E.shown);
        if (r == draw_and_end) break;
        ask("from[root]/to");
        // a step must leave a proper tree: one that did not is undone, so that
        // no later walk over the tree (drawing, renumbering) can run without end
        before.assign(E.tree, E.tree + nodz);
        r = one_step(E);
        if (!proper(E)) {
            std::copy(before.begin(), before.end(), E.tree);
            errmsg("Editing left tree", intvert(t), "malformed; the last step was undone");
        }
    }
    recalctree = 1;
}
