// "shpcomp": the shapes of two trees compared by relabelling their taxa, the
// shapes kept, so that the labelled trees become as alike as possible. A
// local search over the label moves of shapemap.cpp, candidate moves limited
// to the nodes whose mapping marks them misplaced, relabels the two trees in
// turn; random switches perturb it between cycles and starting points. Also
// the random relabelling of one tree ("X *N").
#include "consensus/shpcomp.h"
#include "consensus/consensus_state.h"
#include "consensus/shapemap.h"
#include "data/data.h"
#include "data/scopes.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

struct relabel_run {
    int cost = 0;
    int best = 0;
};

void record_if_better(relabel_run& r)
{
    if (r.cost < r.best) {
        r.best = r.cost;
        updatit(r.cost);
    }
}

// A move kept when it costs nothing or gains: the cost and the best follow.
bool keep_move(relabel_run& r, int x, int y)
{
    int d = nodxchg(x, y);
    if (d > 0) {
        nodxchg(x, y);
        return false;
    }
    r.cost += d;
    record_if_better(r);
    return true;
}

// Pairs of candidates of one list (bit: 0x40 for cerolis, 0x80 for unolis):
// each tries the places beside the other's sisters.
void pair_moves(relabel_run& r, const unsigned char* st, short* list, char* live, int n, unsigned char bit)
{
    const shape_map_rec& m = *shape_map;
    auto try_beside = [&](int moved, int other) {
        int p = m.b.wktr[other];
        for (int s = m.b.lef[p]; s >= 0; s = m.b.sis[s]) {
            if (st[s] & bit) continue;
            if (keep_move(r, moved, s)) return true;
        }
        return false;
    };
    for (int i = n - 1; i >= 1; --i)
        for (int j = i - 1; j >= 0; --j) {
            if (!live[i] || !live[j]) continue;
            if (try_beside(list[j], list[i])) live[j] = 0;
            if (live[j] && try_beside(list[i], list[j])) live[i] = 0;
        }
}

// One round: the characters of A with extra steps, each trying the moves its
// mapping on B suggests.
void improvement_pass(relabel_run& r)
{
    const shape_map_rec& m = *shape_map;
    low_mark mark;
    uint32_t slots = static_cast<uint32_t>(nodz + 1);
    short* cerolis = lo_alloc<short>(slots);
    short* unolis = lo_alloc<short>(slots);
    char* clive = lo_alloc<char>(slots);
    char* ulive = lo_alloc<char>(slots);
    for (int ch = 0; ch < m.ca.numchars; ++ch) {
        if (m.ca.gmsteps[ch] <= 0) continue;
        const unsigned char* st = m.ca.datmat[ch];
        int nc0 = 0, nc1 = 0;
        for (int v = m.b.wktr[nt] - 1; v >= 0; --v) {
            if (v == nt || !m.b.wktr[v] || m.b.wktr[v] == nt) continue;
            if (st[v] & 0x40) cerolis[nc0++] = static_cast<short>(v);
            if (st[v] & 0x80) unolis[nc1++] = static_cast<short>(v);
        }
        for (int i = 0; i < nc0; ++i) clive[i] = 1;
        for (int i = 0; i < nc1; ++i) ulive[i] = 1;
        if (nc0 >= 2) pair_moves(r, st, cerolis, clive, nc0, 0x40);
        if (nc1 >= 2) pair_moves(r, st, unolis, ulive, nc1, 0x80);
        for (int i = 0; i < nc0; ++i) {
            if (!clive[i]) continue;
            int x = cerolis[i];
            int from = x, v = x;
            while (v != nt && !(st[v] & 0x80)) {
                from = v;
                v = m.b.wktr[v];
            }
            if (v == x) continue;
            for (int s = m.b.lef[v]; s >= 0;) {
                int next = m.b.sis[s];
                if (s != from && keep_move(r, s, x)) clive[i] = 0;
                s = next;
            }
        }
    }
    record_if_better(r);
}

// Random label switches: two taxa of B, drawn again while they are the same,
// the outgroup, or next sisters.
void random_switches(int count)
{
    const shape_map_rec& m = *shape_map;
    for (int done = 0; done < count;) {
        int a = riduda_rand() % nt, b = riduda_rand() % nt;
        if (a == b || a == outgroup || b == outgroup || m.b.sis[b] == a || m.b.sis[a] == b) continue;
        dorantaxswitch(a, b);
        ++done;
    }
}

void shape_relabel(short* x, short* y, int save, int use_rf)
{
    for (int t = 0; t < nt; ++t)
        if (!x[t] || !y[t]) {
            char text[200];
            snprintf(text, sizeof text,
                     "To compare tree-shapes, trees must have the\nfull taxon sets. %s is absent from (one of) the tree(s).",
                     taxname[t]);
            errmsg(text);
        }
    low_mark mark;
    short* wx = x;
    short* wy = y;
    if (!save) {
        uint32_t slots = static_cast<uint32_t>(nodz + 1);
        wx = lo_alloc<short>(slots);
        wy = lo_alloc<short>(slots);
        memcpy(wx, x, static_cast<size_t>(nodz) * sizeof(short));
        memcpy(wy, y, static_cast<size_t>(nodz) * sizeof(short));
    }
    struct release {
        ~release() { shape_map = nullptr; }
    } unset;
    start_shape_map(wx, wy);
    shape_map_rec& m = *shape_map;
    m.use_RF = use_rf;
    m.RF_denominator = 2 * nt - 6;
    int inner = nt * inshpperc < 100 ? 1 : nt * inshpperc / 100;
    int outer = nt * outshpperc < 100 ? 2 : nt * outshpperc / 100;
    relabel_run r;
    r.cost = shape_full_cost();
    m.addtosum = 0;
    m.best_RF = 2000000000;
    updatit(r.cost);
    m.best_RF = calc_RF();
    r.best = r.cost;
    int J = outshpcycles, K = inshpcycles, L = fixrounds;
    // a stop request (ESC) ends the search: the best labelling so far is reported
    for (int s = 0; s < J && r.cost > 0 && userstop == stop_none; ++s) {
        for (int c = 0; c < K && r.cost > 0 && userstop == stop_none; ++c) {
            dildit(s * K + c, J * K, "Relabeling");
            int remembered = r.cost;
            for (int l = 0;; ++l) {
                if (l % 2 == 0) remembered = r.cost;
                improvement_pass(r);
                if (l % 2 == 1 && r.cost == remembered) break;
                switch_all_pointers();
                if (r.cost == 0 || l + 1 >= 2 * L) break;
            }
            if (r.cost == 0) break;
            if (s < J - 1 && c < K - 1) {
                random_switches(inner);
                r.cost = shape_full_cost();
            }
        }
        if (r.cost > 0 && s < J - 1) {
            random_switches(outer);
            r.cost = shape_full_cost();
        }
    }
    shape_full_cost();
    erdil();
    if (m.use_RF)
        myp("Best final cost %i, RF-dist: %.3f\n", static_cast<int>(m.best_RF),
            m.RF_denominator > 0 ? static_cast<double>(m.best_RF) / m.RF_denominator : 0.0);
    else myp("Best final cost %i, similarity: %.3f\n", r.best, m.globalmax ? 1 - static_cast<double>(r.best) / m.globalmax : 1.0);
    memcpy(m.nita, m.bestsola, static_cast<size_t>(nodz) * sizeof(short));
    memcpy(m.nitb, m.bestsolb, static_cast<size_t>(nodz) * sizeof(short));
    reset_nodz(m.nita, nullptr);
    reset_nodz(m.nitb, nullptr);
}

void shape_randomize(short* tree, int n)
{
    low_mark mark;
    uint32_t slots = static_cast<uint32_t>(nodz + 1);
    short* lefs = lo_alloc<short>(slots);
    short* siss = lo_alloc<short>(slots);
    mksis(tree);
    memcpy(lefs, lef, static_cast<size_t>(nodz) * sizeof(short));
    memcpy(siss, sis, static_cast<size_t>(nodz) * sizeof(short));
    for (int done = 0; done < n;) {
        int a = riduda_rand() % nt, b = riduda_rand() % nt;
        if (a == b || a == outgroup || b == outgroup || siss[b] == a || siss[a] == b) continue;
        rantaxswitch(tree, lefs, siss, a, b);
        ++done;
    }
    reset_nodz(tree, nullptr);
}

}  // namespace

void shpcompcom()
{
    notreeerror();
    randinit();
    int save = 0, use_rf = 0;
    for (;;) {
        int c = peep();
        if (c == '=') save = 1;
        else if (c == '+') use_rf = 1;
        else break;
        gtnb();
    }
    int X, Y = -1;
    if (peep() == '{') {
        low_mark mark;
        signed char* flags = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
        read_scope(flags, 0, trees_in_mem, "tree", nullptr, 'x');
        int found[2] = {-1, -1}, count = 0;
        for (int i = 0; i < trees_in_mem; ++i) {
            if (flags[i] <= 0) continue;
            if (count == 2) errmsg("Group must contain only two trees");
            found[count++] = i;
        }
        if (count < 2) errmsg("Group contains less than two trees");
        X = found[0];
        Y = found[1];
    } else {
        X = gtnu();
        isatree(X);
    }
    if (gotc('*')) {
        int n = gtnu();
        if (n < 2) n = 1;
        shape_randomize(mem_tree[X], n);
        return;
    }
    if (Y < 0) {
        Y = gtnu();
        isatree(Y);
    }
    int c = peep();
    if (c == 'x' || c == 'X') {
        gtnb();
        int* settings[3] = {&outshpcycles, &inshpcycles, &fixrounds};
        for (int* s : settings) {
            int v = gtnu();
            if (v < 1) errmsg("Specify: number of starting points, cycles, and rounds (all more than 0)");
            *s = v;
        }
    }
    myp("Relabeling trees %i and %i (%i starting points, %i cycles, %i rounds).", X, Y, outshpcycles, inshpcycles,
        fixrounds);
    newln();
    shape_relabel(mem_tree[X], mem_tree[Y], save, use_rf);
}
