// Scoring of one fusing exchange without building the fused tree: the donor's
// group brings its kept down sets and subtree steps, and only the recipient's
// nodes on the path from the group to the root are recomputed, each from the
// path child's new set and the down set of its sister, which the exchange does
// not change. The path nodes borrow their final slots as working down slots
// (the pointers are exchanged for the walk and put back after it), so the
// walk runs the per-node down steps of the full pass and its counts agree
// with a full evaluation under every weighting. Under self-weighting and with
// landmark characters the fused tree is built and scored in full.
#include "search/strategy/fuse.h"
#include "data/data.h"
#include "optim/weights.h"
#include "search/pack/evaluate.h"
#include "search/pack/fields.h"
#include "search/pack/schdata.h"
#include "search/pack/schzolf.h"
#include "search/pack/search_state.h"
#include "shell/arena.h"
#include "trees/treemodel.h"
#include <cstring>
#include <utility>

namespace {

// Exchanges the down and final slots of node v (sets, cost rows, intervals).
void swap_working(int v)
{
    std::swap(pem[v].down, pem[v].final);
    if (num_sankoff_chars) std::swap(wkcostmat[v].down_costs, wkcostmat[v].final_costs);
    if (num_cont) std::swap(contmat[v].down_iv, contmat[v].final_iv);
}

// Copies the donor's kept down sets of y into the working (swapped down) slot of x.
void putinup(int x, int y)
{
    memcpy(pem[x].down, pem[y].up, static_cast<size_t>(char_cells) * 4);
    for (int j = 0; j < num_sankoff_chars; ++j)
        memcpy(wkcostmat[x].down_costs[j], wkcostmat[y].branch_costs[j],
               static_cast<size_t>(indcc[sankoff_record(j)].num_states) * 2);
    for (int j = 0; j < num_cont; ++j) contmat[x].down_iv[j] = contmat[y].up_iv[j];
}

// Starts the step counters of an implied-weighting evaluation from the
// donor group's subtree counts.
void nitfuste(int y)
{
    const uint16_t* row = fuse_indsteps_b[y];
    for (int i = 0; i < totnc; ++i) {
        search_char_rec& r = indcc[i];
        r.steps = row[i] + r.extra_steps - r.min_steps + (i < non_sankoff_chars ? fuse_basesteps : 0);
    }
    for (int j = 0; j < num_cont; ++j) {
        cont_search_rec& r = contcodes[j];
        r.len = contfuse_indsteps_b[y][j] + r.extra_len - r.min_len;
    }
}

// The unpacked kinds at node u from its two descendants: weighted steps (the
// continuous length in score units), or with zolf the counts of the records.
double unpacked_step(int u, bool zolf)
{
    const uint32_t* a = pem[lef[u]].down;
    const uint32_t* b = pem[rig[u]].down;
    uint32_t* d = pem[u].down;
    int total = 0;
    for (int j = 0; j < nc16 + nc32; ++j) {
        uint32_t x = fitchset(a, j), y = fitchset(b, j);
        uint32_t i = x & y;
        put_fitchset(d, j, i ? i : (x | y));
        if (i) continue;
        search_char_rec& r = indcc[fitch_record(j)];
        if (zolf) ++r.steps;
        else total += r.weight;
    }
    for (int j = 0; j < num_sankoff_chars; ++j) {
        search_char_rec& r = indcc[sankoff_record(j)];
        int w = static_cast<int>(sankoff_down_core(u, j, false, nullptr));
        if (zolf) r.steps += w;
        else total += w * r.weight;
    }
    double cont = 0;
    for (int j = 0; j < num_cont; ++j) {
        int added;
        cont_down_step(u, j, &added);
        if (zolf) contcodes[j].len += added;
        else cont += static_cast<double>(added) * static_cast<uint32_t>(contcodes[j].weight);
    }
    return total + cont / 1000;
}

}  // namespace

double fuseval(int x, const short* A, int y, const short* B)
{
    if (doautowt || actlandnc) return full_fuseval(x, A, y, B);
    bool zolf = dozolf != 0;
    dodn_fn down = packed_down_function();
    short* path = reoplist;
    int n = 0;
    double S = 0;
    if (zolf) nitfuste(y);
    else {
        S = continuous_step_lag + step_lag + fuse_steps_b[y];
        if (num_cont) S += contfuse_steps_b[y];
    }
    swap_working(x);
    path[n++] = static_cast<short>(x);
    putinup(x, y);
    for (int v = x; v != ntax;) {
        int u = parent_of(A, v), s = sis[v];
        swap_working(u);
        path[n++] = static_cast<short>(u);
        if (nc8 > 0) S += down(u);
        if (zolf) {
            const uint16_t* row = fuse_indsteps_a[s];
            for (int i = 0; i < totnc; ++i) indcc[i].steps += row[i];
            for (int j = 0; j < num_cont; ++j) contcodes[j].len += contfuse_indsteps_a[s][j];
        } else {
            S += fuse_steps_a[s];
            if (num_cont) S += contfuse_steps_a[s];
        }
        if (have_unpacked) S += unpacked_step(u, zolf);
        v = u;
    }
    for (int i = 0; i < n; ++i) swap_working(path[i]);
    return zolf ? calculate_tree_fits() : S;
}

// The fused tree is numbered anew: the root keeps its number, the donor's
// group node follows it, and the other internal nodes take the next numbers
// as the climbs from the taxa meet them, in the donor for the group's taxa
// and in the recipient for the rest.
double full_fuseval(int x, const short* A, int y, const short* B)
{
    char* mark = losegis();
    short* saved = lo_alloc<short>(static_cast<uint32_t>(hinod));
    memcpy(saved, tnodsize, static_cast<size_t>(hinod) * sizeof(short));
    short* mapA = lo_alloc<short>(static_cast<uint32_t>(hinod));
    short* mapB = lo_alloc<short>(static_cast<uint32_t>(hinod));
    short* T = zlo_alloc<short>(static_cast<uint32_t>(hinod + 1));
    for (int v = 0; v < hinod; ++v) mapA[v] = mapB[v] = -1;
    mapA[ntax] = mapB[ntax] = static_cast<short>(ntax);
    mapB[y] = static_cast<short>(ntax + 1);
    int next = ntax + 2;
    auto climb = [&](const short* tree, short* map, int t) {
        int below = t;
        int v = parent_of(tree, t);
        while (map[v] < 0) {
            map[v] = static_cast<short>(next++);
            T[below] = map[v];
            below = map[v];
            v = parent_of(tree, v);
        }
        T[below] = map[v];
    };
    for (int t = 0; t < ntax; ++t) {
        int v = t;
        while (v != ntax && v != y) v = parent_of(B, v);
        if (v == y) climb(B, mapB, t);
    }
    for (int t = 0; t < ntax; ++t) {
        int v = t;
        while (v != ntax && v != x) v = parent_of(A, v);
        if (v != x) climb(A, mapA, t);
    }
    T[ntax + 1] = mapA[parent_of(A, x)];
    T[ntax] = static_cast<short>(hinod);
    double score = doautowt ? autowt_length(T, 1) : schoptimize(T, sch_score);
    memcpy(tnodsize, saved, static_cast<size_t>(hinod) * sizeof(short));
    loset(mark);
    return score;
}
