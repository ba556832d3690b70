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

int shape_relabel(short* x, short* y, int save, int use_rf)
{
    for (int t = 0; t < nt; ++t)
        if (!x[t] || !y[t]) {
            char text[200];
            snprintf(text, sizeof text,
                     "To compare tree-shapes, trees must have the\nfull taxon sets. %s is absent from (one of) the tree(s).",
                     taxname[t]);
            errmsg(text);
        }
    // the search works on copies; with save the buffer's trees take the best
    // labelling at the end, so an interrupted run leaves them as they were
    low_mark mark;
    uint32_t slots = static_cast<uint32_t>(nodz + 1);
    short* wx = lo_alloc<short>(slots);
    short* wy = lo_alloc<short>(slots);
    memcpy(wx, x, static_cast<size_t>(nodz) * sizeof(short));
    memcpy(wy, y, static_cast<size_t>(nodz) * sizeof(short));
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
    if (save) {
        memcpy(x, m.nita, static_cast<size_t>(nodz) * sizeof(short));
        memcpy(y, m.nitb, static_cast<size_t>(nodz) * sizeof(short));
    }
    return r.best;
}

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
    read_search_settings();
    myp("Relabeling trees %i and %i (%i starting points, %i cycles, %i rounds).", X, Y, outshpcycles, inshpcycles,
        fixrounds);
    newln();
    shape_relabel(mem_tree[X], mem_tree[Y], save, use_rf);
}
