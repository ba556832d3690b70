// Reconstructions and change counts under self-weighting: the search of one
// character is run again with the bound it ended with, and every complete
// reconstruction within it is printed (with its changes, score and diagram)
// or counted.
#include "criteria/slrecons.h"
#include "criteria/selfwt.h"
#include "criteria/slopt.h"
#include "data/data.h"
#include "data/symbols.h"
#include "optim/map.h"
#include "shell/arena.h"
#include "shell/output.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstdio>
#include <cstring>

namespace {

// Both entry points first optimize the character on the given tree through optimize_one, which
// leaves the bound and traversal that sl_rerun then searches again. sl_rerun hands each complete
// reconstruction to a callback, list_one for printing or count_one for counting, and a small
// struct passed as the context pointer carries the running state between calls. The rerun happens
// only when the optimization had to search some node's state.
struct listing {
    const short* tree;
    int c;
    int number;
};

void label_reconstruction(const listing& L, int k)
{
    // This buffer comes from the arena and is not released here; the caller's losegis/loset pair
    // reclaims it, along with whatever else was taken for the reconstruction.
    uint16_t* sets = lo_alloc<uint16_t>(static_cast<uint32_t>(slhinod));
    sl_spread_current(sets);
    char text[600];
    for (int v = 0; v < nodz; ++v) nodmsg[v] = new_label("");
    for (int v = 0; v < slhinod; ++v) {
        if (sl_anc[v] == -2) continue;
        uint32_t cell;
        if (v < slntax) cell = cellof(v, L.c);
        else cell = sets[v] == SL_ANY ? MISSING : sets[v];
        copystates(L.c, cell, text);
        nodmsg[v] = new_label(text);
    }
    (void)k;
}

void list_one(int k, const uint32_t* trans, double score, void* context)
{
    auto& L = *static_cast<listing*>(context);
    char* mark = losegis();
    label_reconstruction(L, k);
    const slchar_rec& r = mycharcodes[k];
    myp("\nCharacter %i, reconstruction %i:", L.c, L.number);
    int steps = 0;
    for (int i = 0; i < r.nstates; ++i)
        for (int j = 0; j < r.nstates; ++j) {
            uint32_t n = i == j ? 0 : sl_trans_count(trans, i, j);
            if (!n) continue;
            myp("\n    %c -> %c: %i changes", state_symbol(L.c, i), state_symbol(L.c, j), static_cast<int>(n));
            // Steps use the unweighted base costs, row i being the ancestor's state: 3 changes of
            // cost 2 add 6.
            steps += static_cast<int>(n) * r.cost[16 * i + j];
        }
    myp("\n    score: %.6f (steps: %i)", score, steps);
    newln();
    snprintf(treetitle, sizeof treetitle, "    Mapping of char. %i, rec. %i", L.c, L.number);
    drawtree(L.tree, nt);
    ++L.number;
    loset(mark);
}

struct counting {
    uint32_t from, to;
    int sign;
    int value;
};

// from and to are bit masks of states. With from = 3 (states 0, 1) and to = 6 (states 1, 2), the
// pairs summed are 0->1, 0->2 and 1->2; 1->1 is skipped as no change.
int count_of(const counting& C, const slchar_rec& r, const uint32_t* trans)
{
    int n = 0;
    for (int i = 0; i < r.nstates; ++i) {
        if (!(C.from >> i & 1)) continue;
        for (int j = 0; j < r.nstates; ++j)
            if (i != j && (C.to >> j & 1)) n += static_cast<int>(sl_trans_count(trans, i, j));
    }
    return n;
}

void count_one(int k, const uint32_t* trans, double, void* context)
{
    auto& C = *static_cast<counting*>(context);
    int n = count_of(C, mycharcodes[k], trans);
    if (C.sign == '-' ? n < C.value : n > C.value) C.value = n;
}

// The character optimized on tree with its score kept; whether it searched.
bool optimize_one(const short* tree, int c)
{
    sl_need_memory(0);
    slcutnode = slcutanc = -1;
    sl_take_tree(tree);
    sl_outcome o = sl_optimize_char(c, nullptr, 0);
    charcodes[c].fit = o.score;
    charcodes[c].steps = o.steps;
    mycharcodes[c].score = o.score * mycharcodes[c].weight;
    return o.searched;
}

}  // namespace

int slfwt_allrecons(int tree_number, int c)
{
    const short* tree = gettre(tree_number);
    if (!optimize_one(tree, c)) return 1;
    listing L{tree, c, 0};
    sl_rerun(c, list_one, &L);
    return 1;
}

int sl_countrans(int sign, int c, uint32_t from, uint32_t to, const short* tree)
{
    if (!charcodes[c].active) return 0;
    bool searched = optimize_one(tree, c);
    // A minimum starts from a value above any expected count so that the first reconstruction
    // replaces it; if it is still there at the end, 0 is returned.
    counting C{from, to, sign, sign == '-' ? 10000000 : 0};
    // Without a search there is a single reconstruction, so its counts answer both fewest and
    // most.
    if (!searched) return count_of(C, mycharcodes[c], sl_first_trans());
    sl_rerun(c, count_one, &C);
    return C.value == 10000000 ? 0 : C.value;
}
