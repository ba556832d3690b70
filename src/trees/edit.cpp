// "edit": changing one tree of memory by hand, step by step: moving nodes
// and taxa, rerooting clades, putting back absent taxa and collapsing nodes,
// with the shown clade redrawn (labelled with node numbers) after each step,
// or, in the quiet form, each step reported in words. Node numbers stay as
// they are while editing (a collapse renumbers); the tree is renumbered
// canonically at the end.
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
    // x lies in the clade of a (or is a)
    bool below(int x, int a) const
    {
        for (int v = x;; v = tree[v]) {
            if (v == a) return true;
            if (v == nt || v < 0) return false;
        }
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

// Reroots the clade of j on the branch of l (l below j): j stays the clade's
// root, now joining l and the rest; a j of two descendants is first dissolved
// into the branch between them, one of more keeps its polytomy as a new node.
void reroot_clade(editing& E, int j, int l)
{
    std::vector<int> kids = E.children(j);
    int spare = kids.size() >= 3 ? E.new_node() : -1;
    // undirected edges of the clade, the node j replaced by spare or dissolved
    std::vector<std::vector<int>> adj(static_cast<size_t>(nodz));
    auto link = [&](int a, int b) {
        adj[static_cast<size_t>(a)].push_back(b);
        adj[static_cast<size_t>(b)].push_back(a);
    };
    std::vector<int> clade;
    for (int x = 0; x < E.top(); ++x)
        if (x != j && x != nt && E.in_tree(x) && E.below(x, j)) clade.push_back(x);
    for (int x : clade) {
        int p = E.parent(x);
        if (p != j) link(x, p);
        else if (spare >= 0) link(x, spare);
    }
    if (spare < 0) link(kids[0], kids[1]);
    int up = E.parent(l) == j ? (spare >= 0 ? spare : (kids[0] == l ? kids[1] : kids[0])) : E.parent(l);
    // orient away from j, which now sits on the branch l-up
    std::vector<int> stack = {l, j, up, j};
    while (!stack.empty()) {
        int p = stack.back();
        stack.pop_back();
        int x = stack.back();
        stack.pop_back();
        E.set(x, p);
        for (int y : adj[static_cast<size_t>(x)]) {
            if ((x == l && y == up) || (x == up && y == l) || y == p) continue;
            stack.push_back(y);
            stack.push_back(x);
        }
    }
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
        reroot_clade(E, j, l);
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
    for (int j = 0; j < nodz; ++j) snprintf(nodmsg[j], static_cast<size_t>(2 * Namesize), "%i", j);
    treetitle[0] = 0;
    struct renumber {
        short* tree;
        ~renumber() { reset_nodz_restoring(tree); }
    } at_end{E.tree};
    for (step_result r = go_on; r != end_now;) {
        if (E.quiet) mksis(E.tree);
        else drawtree(E.tree, E.shown);
        if (r == draw_and_end) break;
        ask("from[root]/to");
        r = one_step(E);
    }
    recalctree = 1;
}
