// All most parsimonious reconstructions ("recons"): every assignment of one
// state to each internal node that gives a character its least length on a
// tree, drawn one diagram each. The enumeration walks the internal nodes from
// the root down, the candidates of a node following from its ancestor's state
// and the down-pass sets (or cost vectors) below it, so no reconstruction is
// optimized again.
#include "optim/recons.h"
#include "data/data.h"
#include "data/scopes.h"
#include "data/symbols.h"
#include "optim/map.h"
#include "optim/optim_state.h"
#include "optim/optmem.h"
#include "optim/passes.h"
#include "optim/weights.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The enumeration of one character on one tree.
struct enumeration {
    const short* tree;
    int c;
    std::vector<int> order;                 // internal nodes, the root first, ancestors before descendants
    std::vector<std::vector<int>> kids;
    std::vector<uint32_t> down;             // down-pass sets (terminals: their cells)
    std::vector<int> state;                 // the states assigned so far
    uint32_t root_options = 0;              // the root's final set
    const std::function<void(const std::vector<int>&)>& found;

    enumeration(const short* t, int ch, const std::function<void(const std::vector<int>&)>& f)
        : tree(t), c(ch), kids(static_cast<size_t>(nodz)), down(static_cast<size_t>(nodz), 0),
          state(static_cast<size_t>(nodz), -1), found(f)
    {
        int top = tree[nt];
        for (int v = 0; v < top; ++v)
            if (v != nt && (v >= nt || tree[v])) kids[static_cast<size_t>(tree[v])].push_back(v);
        order.push_back(nt);
        for (size_t i = 0; i < order.size(); ++i)
            for (int d : kids[static_cast<size_t>(order[i])])
                if (d >= nt) order.push_back(d);
    }

    uint32_t all_states() const
    {
        int n = charcodes[c].nstates;
        return n >= 32 ? 0xffffffffu : (1u << n) - 1;
    }

    // Distance from state s to the nearest state of set D.
    static int distance(int s, uint32_t D)
    {
        if (D >> s & 1) return 0;
        int best = 64;
        for (uint32_t x = D; x; x &= x - 1) {
            int t = lowest_state(x), d = t > s ? t - s : s - t;
            if (d < best) best = d;
        }
        return best;
    }

    uint32_t candidates(int x) const
    {
        const charcode_rec& r = charcodes[c];
        int a = state[static_cast<size_t>(tree[x])];
        uint32_t D = down[static_cast<size_t>(x)];
        if (D == 1u << a) return D;
        int n = r.nstates;
        long best = 1L << 40;
        uint32_t pick = 0;
        for (int s = 0; s < n; ++s) {
            long cost;
            if (r.sankoff) cost = static_cast<long>(r.costs[a][s]) + costvec(c, x)[s];
            else if (r.additive) {
                cost = a > s ? a - s : s - a;
                for (int u : kids[static_cast<size_t>(x)]) cost += distance(s, down[static_cast<size_t>(u)]);
            } else {
                cost = s != a;
                for (int u : kids[static_cast<size_t>(x)]) cost += !(down[static_cast<size_t>(u)] >> s & 1);
            }
            if (cost < best) {
                best = cost;
                pick = 0;
            }
            if (cost == best) pick |= 1u << s;
        }
        return pick;
    }

    void walk(size_t depth)
    {
        int x = order[depth];
        uint32_t options = depth ? candidates(x) : root_options & all_states();
        for (uint32_t o = options; o; o &= o - 1) {
            state[static_cast<size_t>(x)] = lowest_state(o);
            if (depth + 1 == order.size()) found(state);
            else walk(depth + 1);
        }
        state[static_cast<size_t>(x)] = -1;
    }

    void run()
    {
        const charcode_rec& r = charcodes[c];
        check_counted_taxa(tree);
        mkoptlist(nodlist, tree);
        {
            keep_setting<int> extended(xdozolf_stat, 0);
            chardownpass(tree, c);
        }
        int top = tree[nt];
        for (int v = 0; v < top; ++v) {
            if (v < nt && !tree[v]) continue;
            uint32_t cell = cellof(v, c);
            if (v < nt && cell == MISSING) cell = all_states();
            // an additive character of two states is passed as a two-state
            // one: its sets take in the states between
            if (v >= nt && r.additive && !r.sankoff && r.fewstates && cell)
                cell = (highest_state(cell) >= 31 ? 0xffffffffu : (2u << highest_state(cell)) - 1) & ~((1u << lowest_state(cell)) - 1);
            down[static_cast<size_t>(v)] = cell;
        }
    }
};

// The final sets of the character, taken before the down pass replaces them.
std::vector<uint32_t> final_sets(const short* tree, int c)
{
    std::vector<uint32_t> sets(static_cast<size_t>(nodz), 0);
    for (int v = nt; v < tree[nt]; ++v) sets[static_cast<size_t>(v)] = cellof(v, c);
    return sets;
}

} // namespace

void each_reconstruction(const short* tree, int c, const std::function<void(const std::vector<int>&)>& found)
{
    std::vector<uint32_t> finals = final_sets(tree, c);
    enumeration e(tree, c, found);
    e.run();
    // the root's candidates are its final set, the same as its down-pass set
    // but for the states between the two of an additive character, taken in
    const charcode_rec& r = charcodes[c];
    e.root_options = r.additive && !r.sankoff && r.fewstates ? e.down[static_cast<size_t>(nt)] : finals[static_cast<size_t>(nt)];
    e.walk(0);
    for (int v = nt; v < tree[nt]; ++v) setcell(v, c, finals[static_cast<size_t>(v)]);
}

namespace {

struct recons_labels_back {
    ~recons_labels_back() { reset_nodmsg(); }
};

// The diagram of one reconstruction: the internal nodes written with their
// states, labelled, drawn.
void showrecons(const short* tree, int treeno, int c, int number, const std::vector<int>& state)
{
    for (int v = nt + 1; v < tree[nt]; ++v) setcell(v, c, 1u << state[static_cast<size_t>(v)]);
    setcell(nt, c, 1u << state[static_cast<size_t>(nt)]);
    char* mark = losegis();
    label_states(tree, c, use_charnames && !charcodes[c].cont, new_label(""));
    snprintf(treetitle, sizeof treetitle, "Tree %i, char. %i, reconstruction %i", treeno, c, number);
    if (charnames && charnames[c] && *charnames[c]) {
        strncat(treetitle, " - ", sizeof treetitle - strlen(treetitle) - 1);
        strncat(treetitle, charnames[c], sizeof treetitle - strlen(treetitle) - 1);
    }
    drawtree(tree, nt);
    loset(mark);
}

} // namespace

void reconscom()
{
    notreeerror();
    optmem();
    tplotmem();
    recons_labels_back restore;
    scope_flags_rec* trees = read_tree_list();
    if (peep() == '/') gtnb();
    scope_flags_rec* chars = read_char_list(true);
    bool warned = false;
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        if (chars[c] > 0 && (r.cont || r.type == LANDMARK_TYPE)) {
            if (!warned) warnem("Cannot do reconstructions for continuous/landmark character(s); those will be ignored");
            warned = true;
            chars[c] = 0;
        }
    }
    bool anychar = keep_chosen(chars, nc), anytree = keep_chosen(trees, trees_in_mem);
    if (!anytree) errmsg("No trees specified");
    if (!anychar) errmsg("No (discrete) character specified");
    nodmsg = zlo_alloc<char*>(static_cast<uint32_t>(nodz));
    for (int i = 0; i < trees_in_mem; ++i) {
        if (!trees[i]) continue;
        const short* tree = gettre(i);
        {
            only_chosen_active hide(chars);
            if (!(dozolf && doautowt)) optimize(tree);
        }
        for (int c = 0; c < nc; ++c) {
            if (!chars[c]) continue;
            if (dozolf && doautowt) {
                std::vector<uint32_t> cells = final_sets(tree, c);
                autowt_allrecons(i, c);
                for (int v = nt; v < tree[nt]; ++v) setcell(v, c, cells[static_cast<size_t>(v)]);
                continue;
            }
            int number = 0;
            each_reconstruction(tree, c, [&](const std::vector<int>& state) {
                showrecons(tree, i, c, number++, state);
            });
        }
    }
    erdil();
}
