// Full evaluation of a binary search tree on the packed data: schoptimize with
// its per-node down steps for each weighting (packed cells many fields per
// word, the unpacked kinds one character at a time) and the up pass that
// leaves final and branch sets for the checkers and the re-optimization.
// Implied-weighting fits are computed from the step counters by schzolf.cpp.
#include "search/pack/evaluate.h"
#include "search/pack/fields.h"
#include "kernels/fitch_words.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/schzolf.h"
#include "optim/collapse.h"
#include "optim/weights.h"
#include "data/data.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include "shell/progress.h"
#include "search/pack/clusters.h"
#include "search/pack/bintrees.h"
#include "search/pack/handovers.h"
#include "shell/util.h"
#include <cstddef>
#include <cstring>

// Counted down pass over the packed cells of node v; the policy P decides
// what an empty field adds.
struct count_only {
    // Each set flag in e marks a field whose descendants share no state, which costs one step, so
    // the number of flags is the number of steps at equal weights.
    static int add(uint32_t e, int width, int) { return count_w(e, width); }
};
// The characters packed in one cell share a single weight, so one multiplication covers the cell:
// three flagged fields in a cell of weight 2 add 6.
struct global_weights {
    static int add(uint32_t e, int width, int cell) { return count_w(e, width) * globwts[cell]; }
};
// Here the fields of a cell may differ in weight, so each flag is turned into its character
// record, counted from first_record(cell), and the weights are summed.
struct individual_weights {
    static int add(uint32_t e, int width, int cell)
    {
        int sum = 0;
        each_flag_w(e, width, first_record(cell), [&sum](int rec) { sum += indcc[rec].weight; });
        return sum;
    }
};
// Only the step counters matter here, since the fits are computed from them after the pass; the
// zero returned keeps the node sum out of the score.
struct zolf_counts {
    static int add(uint32_t e, int width, int cell)
    {
        each_flag_w(e, width, first_record(cell), [](int rec) { ++indcc[rec].steps; });
        return 0;
    }
};

// The policy runs only on words with at least one flag, so P::add is never called with zero. Cell
// k keeps its absolute index because the policies use it to find weights and records.
template <int WIDTH, class P>
static inline int down_region32(const uint32_t* a, const uint32_t* b, uint32_t* d, uint32_t* du, int from, int to)
{
    int steps = 0;
    for (int k = from; k < to; ++k) {
        down_word<uint32_t> s = fitch_down_step<WIDTH, uint32_t>(a[k], b[k]);
        d[k] = s.down;
        du[k] = s.down_union;
        if (s.flags) steps += P::add(s.flags, WIDTH, k);
    }
    return steps;
}

// The bounds are running ends, not sizes: 2-bit cells fill [0, nc2), 4-bit cells [nc2, nc4) and
// 8-bit cells [nc4, nc8). The down sets of both descendants must be final before v is visited.
template <class P> static int packed_down(int v)
{
    const uint32_t* a = pem[lef[v]].down;
    const uint32_t* b = pem[rig[v]].down;
    uint32_t* d = pem[v].down;
    uint32_t* du = pem[v].down_union;
    int steps = down_region32<2, P>(a, b, d, du, 0, nc2);
    steps += down_region32<4, P>(a, b, d, du, nc2, nc4);
    steps += down_region32<8, P>(a, b, d, du, nc4, nc8);
    return steps;
}

// Gives the same sets and count by either branch; with 64-bit cells the same arrays are read as
// wider words, so the bounds must be the _64 ones, counted in those words.
int dodn_no_weights(int v)
{
    int steps;
    if (have_64bit_cells) {
        const word64* a = reinterpret_cast<const word64*>(pem[lef[v]].down);
        const word64* b = reinterpret_cast<const word64*>(pem[rig[v]].down);
        word64* d = reinterpret_cast<word64*>(pem[v].down);
        word64* du = reinterpret_cast<word64*>(pem[v].down_union);
        steps = fitch_down_words<uint64_t, 2>(a, b, d, du, 0, nc2_64);
        steps += fitch_down_words<uint64_t, 4>(a, b, d, du, nc2_64, nc4_64);
        steps += fitch_down_words<uint64_t, 8>(a, b, d, du, nc4_64, nc8_64);
    } else {
        const uint32_t* a = pem[lef[v]].down;
        const uint32_t* b = pem[rig[v]].down;
        uint32_t* d = pem[v].down;
        uint32_t* du = pem[v].down_union;
        steps = fitch_down_words<uint32_t, 2>(a, b, d, du, 0, nc2);
        steps += fitch_down_words<uint32_t, 4>(a, b, d, du, nc2, nc4);
        steps += fitch_down_words<uint32_t, 8>(a, b, d, du, nc4, nc8);
    }
    // The steps are added to what fuse_steps[v] already holds, so a value left from an earlier
    // pass stays in the sum.
    if (prepare_fusing) fuse_steps[v] += steps;
    return steps;
}

int dodn_global_weights(int v)
{
    int steps = packed_down<global_weights>(v);
    if (prepare_fusing) fuse_steps[v] += steps;
    return steps;
}

int dodn_individual_weights(int v)
{
    int steps = packed_down<individual_weights>(v);
    if (prepare_fusing) fuse_steps[v] += steps;
    return steps;
}

// Returns zero for any node and leaves fuse_steps alone; the result of this pass is in the sets
// and in the steps field of the records.
int dodn_zolf(int v)
{
    packed_down<zolf_counts>(v);
    return 0;
}

// The packed down pass of uniform weights over every internal node of the
// list at once, through the widest kernel the processor runs.
static int whole_tree_down(int n)
{
    downpass_job job;
    // The kernel gets the node array as bytes, with a stride and the offsets of the two set
    // members. These are taken from node_sets_rec itself, so a change in its layout carries over
    // without edits here.
    job.base = reinterpret_cast<const char*>(pem);
    job.stride = sizeof(node_sets_rec);
    job.down_at = offsetof(node_sets_rec, down);
    job.union_at = offsetof(node_sets_rec, down_union);
    job.list = nodlist;
    job.count = n;
    job.lef = lef;
    job.rig = rig;
    job.w2 = nc2_64;
    job.w4 = nc4_64;
    job.w8 = nc8_64;
    job.node_steps = prepare_fusing ? fuse_steps : nullptr;
    return static_cast<int>(packed_downpass(job));
}

// Recomputes the down sets of node v from its two descendants over the 2-,
// 4- and 8-bit cells and the 16- and 32-bit fields, every step adding D to
// its character's counter (the bit-packed ones only under implied
// weighting). Returns whether every recomputed cell kept its value.
template <int WIDTH, int D>
static uint32_t redo_down_region(const uint32_t* a, const uint32_t* b, uint32_t* d, uint32_t* du, int from, int to)
{
    // Differences are gathered by OR of the XOR of old and new down words, so the result is zero
    // only if all bits stayed the same. The old word must be compared before it is overwritten. A
    // change in down_union alone is not reported.
    uint32_t changed = 0;
    for (int k = from; k < to; ++k) {
        down_word<uint32_t> s = fitch_down_step<WIDTH, uint32_t>(a[k], b[k]);
        changed |= s.down ^ d[k];
        d[k] = s.down;
        du[k] = s.down_union;
        if (D && s.flags && dozolf) each_flag<WIDTH>(s.flags, first_record(k), [](int rec) { indcc[rec].steps += D; });
    }
    return changed;
}

template <int D> static bool redo_down_sets(int v)
{
    const uint32_t* a = pem[lef[v]].down;
    const uint32_t* b = pem[rig[v]].down;
    uint32_t* d = pem[v].down;
    uint32_t* du = pem[v].down_union;
    uint32_t changed = redo_down_region<2, D>(a, b, d, du, 0, nc2);
    changed |= redo_down_region<4, D>(a, b, d, du, nc2, nc4);
    changed |= redo_down_region<8, D>(a, b, d, du, nc4, nc8);
    for (int j = 0; j < nc16 + nc32; ++j) {
        uint32_t x = fitchset(a, j), y = fitchset(b, j);
        uint32_t i = x & y;
        uint32_t nv = i ? i : (x | y);
        // The OR must precede put_fitchset, which replaces the old value being compared.
        changed |= nv ^ fitchset(d, j);
        put_fitchset(d, j, nv);
        // When the descendants share a state, the union is limited to the states they have; when
        // they share none it is set to all states. The up pass masks the ancestor's set with it,
        // so in the second case every state of the ancestor passes down to v.
        put_fitchset(du, j, i ? (x | y) : fitch_all(j));
        if (D && !i) indcc[fitch_record(j)].steps += D;
    }
    return !changed;
}

// Only the sign of delta counts: -3 takes away one step for each empty intersection, just as -1
// does. Taking away undoes an earlier count only while the descendants' sets are still those that
// were counted. Returns 1 when the down sets of v did not change, so a caller can tell that
// nothing above v is affected through them.
int fix_down_states_in_sector(int v, int delta)
{
    bool same = delta < 0 ? redo_down_sets<-1>(v) : delta > 0 ? redo_down_sets<1>(v) : redo_down_sets<0>(v);
    return same ? 1 : 0;
}

// The order of the tests is the precedence: implied weighting wins over uniform weights, and those
// over individual ones. The full pass also compares the result with dodn_no_weights to decide
// whether the whole-tree kernel may be used.
dodn_fn packed_down_function()
{
    if (dozolf) return dodn_zolf;
    if (uniform_weights) return dodn_no_weights;
    if (store_individual_weights) return dodn_individual_weights;
    return dodn_global_weights;
}

// Down step of step-matrix character j at node v from its two descendants:
// the new state set and cost vector (normalized by their least cost w, which
// is returned), the parts of the descendants' branch vectors when asked, and
// whether the set or a cost changed.
uint32_t sankoff_down_core(int v, int j, bool write_branches, bool* changed)
{
    const search_char_rec& s = indcc[sankoff_record(j)];
    int n = s.num_states;
    int L = lef[v], R = rig[v];
    const uint16_t* cL = wkcostmat[L].down_costs[j];
    const uint16_t* cR = wkcostmat[R].down_costs[j];
    uint16_t* bL = wkcostmat[L].branch_costs[j];
    uint16_t* bR = wkcostmat[R].branch_costs[j];
    uint16_t* dv = wkcostmat[v].down_costs[j];
    // A state set holds the states of cost zero, so a state in both sets costs nothing at v and
    // the least cost w is zero at once. The other states still need their costs worked out for the
    // vector.
    uint32_t common = sanset(pem[L].down, j) & sanset(pem[R].down, j);
    uint32_t w = common ? 0 : IMPOSSIBLE;
    uint32_t fresh[32];
    for (int st = n - 1; st >= 0; --st) {
        if (common >> st & 1) {
            fresh[st] = 0;
            if (write_branches) bL[st] = bR[st] = 0;
            continue;
        }
        // With a single state there is no other state to change to, so both parts stay IMPOSSIBLE
        // unless the state is common to the two descendants.
        uint32_t p = IMPOSSIBLE, q = IMPOSSIBLE;
        if (n > 1) {
            const int16_t* row = s.cost_rows[st];
            p = q = 0xffffffffu;
            for (int t = 0; t < n; ++t) {
                uint32_t c = static_cast<uint32_t>(row[t]);
                if (c + cL[t] < p) p = c + cL[t];
                if (c + cR[t] < q) q = c + cR[t];
            }
        }
        // The parts and their sum are capped at 0xffff because the vectors are stored in 16 bits;
        // 0xfff0 + 0x20 would otherwise be stored as 0x10.
        if (p > 0xffff) p = 0xffff;
        if (q > 0xffff) q = 0xffff;
        uint32_t pq = p + q;
        if (pq > 0xffff) pq = 0xffff;
        fresh[st] = pq;
        if (write_branches) {
            bL[st] = static_cast<uint16_t>(p);
            bR[st] = static_cast<uint16_t>(q);
        }
        if (pq < w) w = pq;
    }
    uint32_t set = 0;
    for (int st = 0; st < n; ++st) {
        // Sums of 3, 1 and 4 give w = 1, the stored costs 2, 0, 3 and a set with only state 1. The
        // amount taken off is not lost: it is returned as the cost added at this node.
        fresh[st] -= w;
        if (!fresh[st]) set |= 1u << st;
    }
    // At the root node ntax, a character with root_fixed may take only states in the set of node
    // 0. If some of the cheapest states are allowed, the cost stands and the rest are shut out.
    if (v == ntax && s.root_fixed) {
        uint32_t E = sanset(pem[0].down, j);
        if (set & E) {
            set &= E;
            for (int st = 0; st < n; ++st)
                if (!(E >> st & 1)) fresh[st] = IMPOSSIBLE;
        } else {
            // No cheapest state is allowed, so the least cost f among the allowed ones is paid on
            // top. Costs 0, 2, 3 with states 1 and 2 allowed give f = 2, which raises w by 2 and
            // leaves IMPOSSIBLE, 0, 1.
            uint32_t f = IMPOSSIBLE;
            for (int st = 0; st < n; ++st) {
                if (!(E >> st & 1)) fresh[st] = IMPOSSIBLE;
                else if (fresh[st] < f) f = fresh[st];
            }
            w += f;
            set = 0;
            for (int st = 0; st < n; ++st) {
                if (fresh[st] < IMPOSSIBLE) fresh[st] -= f;
                if (!fresh[st]) set |= 1u << st;
            }
        }
    }
    // Both the set and the cost vector are compared with the old ones before they are replaced,
    // since costs can change while the set of cheapest states stays the same.
    bool differs = sanset(pem[v].down, j) != set;
    for (int st = 0; st < n; ++st) {
        if (dv[st] != fresh[st]) differs = true;
        dv[st] = static_cast<uint16_t>(fresh[st]);
    }
    put_sanset(pem[v].down, j, set);
    if (changed) *changed = differs;
    return w;
}

void sankoff_down_step(int v, int j)
{
    search_char_rec& s = indcc[sankoff_record(j)];
    uint32_t w = sankoff_down_core(v, j, true, nullptr);
    // The cost is added to lookdn_cost[v], which must already hold the sum of the two descendants;
    // xdodn sets that before it loops over the characters. The total there is weighted, while the
    // per-character lookdn_indcost is in plain steps.
    if (s.asymmetric && sch_tbring) {
        int L = lef[v], R = rig[v];
        lookdn_cost[v] += s.weight * static_cast<int32_t>(w);
        if (lookdn_indcost && (dozolf || track_asym_indcosts))
            lookdn_indcost[v][j] = lookdn_indcost[L][j] + static_cast<int32_t>(w) + lookdn_indcost[R][j];
    }
    s.steps += static_cast<int32_t>(w);
}

// Down step of continuous character j at node v; adds the length to *added.
void cont_down_step(int v, int j, int* added)
{
    uint32_t a = contmat[lef[v]].down_iv[j], b = contmat[rig[v]].down_iv[j];
    uint32_t l1 = iv_lo(a), h1 = iv_hi(a), l2 = iv_lo(b), h2 = iv_hi(b);
    uint32_t d = 0, iv;
    // Disjoint intervals give the gap between them as the new interval and its width as the
    // length: [2,5] and [9,12] give [5,9] and 4. Overlapping ones give their intersection at no
    // cost: [2,5] and [4,8] give [4,5].
    if (h2 < l1) {
        iv = make_iv(h2, l1);
        d = l1 - h2;
    } else if (h1 < l2) {
        iv = make_iv(h1, l2);
        d = l2 - h1;
    } else iv = make_iv(l1 > l2 ? l1 : l2, h1 < h2 ? h1 : h2);
    contmat[v].down_iv[j] = iv;
    *added = static_cast<int>(d);
}

// Returns the weighted steps of the 16- and 32-bit fields and of the step-matrix characters.
// Continuous length is left out of the return value and goes to continuous_length, because it is
// kept on a finer scale and divided down later.
int xdodn(int v)
{
    int total = 0;
    int L = lef[v], R = rig[v];
    const uint32_t* a = pem[L].down;
    const uint32_t* b = pem[R].down;
    uint32_t* d = pem[v].down;
    uint32_t* du = pem[v].down_union;
    for (int j = 0; j < nc16 + nc32; ++j) {
        uint32_t x = fitchset(a, j), y = fitchset(b, j);
        uint32_t i = x & y;
        if (i) {
            put_fitchset(d, j, i);
            put_fitchset(du, j, x | y);
        } else {
            put_fitchset(d, j, x | y);
            put_fitchset(du, j, fitch_all(j));
            search_char_rec& s = indcc[fitch_record(j)];
            ++s.steps;
            total += s.weight;
        }
    }
    if (num_sankoff_chars) {
        // Starts the node's running cost from its descendants once, before the loop; each
        // asymmetric character then adds its own part.
        if (have_asymmetric && sch_tbring) lookdn_cost[v] = lookdn_cost[L] + lookdn_cost[R];
        for (int j = 0; j < num_sankoff_chars; ++j) {
            search_char_rec& s = indcc[sankoff_record(j)];
            // sankoff_down_step adds its unweighted cost to s.steps, so the difference around the
            // call is the cost at this node alone, to be weighted here.
            int before = s.steps;
            sankoff_down_step(v, j);
            total += (s.steps - before) * s.weight;
        }
    }
    for (int j = 0; j < num_cont; ++j) {
        int added;
        cont_down_step(v, j, &added);
        contcodes[j].len += added;
        // The len field keeps the plain length of each character, while this sum is weighted.
        continuous_length += static_cast<double>(added) * static_cast<uint32_t>(contcodes[j].weight);
    }
    return total;
}

// Nothing lies above the root, so its down sets are already final. This must run after the down
// pass and before any up step, because the root's descendants read these final sets.
void set_root_finals()
{
    int r = ntax;
    if (char_cells) memcpy(pem[r].final, pem[r].down, static_cast<size_t>(char_cells) * 4);
    for (int j = 0; j < num_sankoff_chars; ++j)
        memcpy(wkcostmat[r].final_costs[j], wkcostmat[r].down_costs[j],
               static_cast<size_t>(indcc[sankoff_record(j)].num_states) * 2);
    for (int j = 0; j < num_cont; ++j) contmat[r].final_iv[j] = contmat[r].down_iv[j];
}

// The node's up cells of [from, to) go into the sets of its cluster.
static void add_cells_to_cluster(int v, int from, int to)
{
    // Unions only gain states and intersections only lose them, so the order in which nodes are
    // added does not matter. The saved copies get the same update, which keeps them in step with
    // the working ones.
    node_cluster_rec& k = clusmat[isinclu[v]];
    const uint32_t* up = pem[v].up;
    for (int c = from; c < to; ++c) {
        k.union_cells[c] |= up[c];
        k.saved_union[c] |= up[c];
    }
    if (sch_ands_on)
        for (int c = from; c < to; ++c) {
            k.isect_cells[c] &= up[c];
            k.saved_isect[c] &= up[c];
        }
}

// Reads the final set of v's ancestor, so ancestors must be done first, and the down and
// down_union sets left by the down pass.
void doup(int v)
{
    const uint32_t* F = pem[sch_curtree[v]].final;
    const uint32_t* D = pem[v].down;
    uint32_t* up = pem[v].up;
    // A terminal keeps no final set from here; only its up set is made, from its own states and
    // the ancestor's final set.
    if (v < ntax) {
        if (have_64bit_cells) {
            const word64* F64 = reinterpret_cast<const word64*>(F);
            const word64* D64 = reinterpret_cast<const word64*>(D);
            word64* up64 = reinterpret_cast<word64*>(up);
            fitch_up_terminal_words<uint64_t, 2>(F64, D64, up64, 0, nc2_64);
            fitch_up_terminal_words<uint64_t, 4>(F64, D64, up64, nc2_64, nc4_64);
            fitch_up_terminal_words<uint64_t, 8>(F64, D64, up64, nc4_64, nc8_64);
        } else {
            fitch_up_terminal_words<uint32_t, 2>(F, D, up, 0, nc2);
            fitch_up_terminal_words<uint32_t, 4>(F, D, up, nc2, nc4);
            fitch_up_terminal_words<uint32_t, 8>(F, D, up, nc4, nc8);
        }
    } else {
        const uint32_t* U = pem[v].down_union;
        uint32_t* fin = pem[v].final;
        if (have_64bit_cells) {
            const word64* F64 = reinterpret_cast<const word64*>(F);
            const word64* D64 = reinterpret_cast<const word64*>(D);
            const word64* U64 = reinterpret_cast<const word64*>(U);
            word64* fin64 = reinterpret_cast<word64*>(fin);
            word64* up64 = reinterpret_cast<word64*>(up);
            fitch_up_words<uint64_t, 2>(F64, D64, U64, fin64, up64, 0, nc2_64);
            fitch_up_words<uint64_t, 4>(F64, D64, U64, fin64, up64, nc2_64, nc4_64);
            fitch_up_words<uint64_t, 8>(F64, D64, U64, fin64, up64, nc4_64, nc8_64);
        } else {
            fitch_up_words<uint32_t, 2>(F, D, U, fin, up, 0, nc2);
            fitch_up_words<uint32_t, 4>(F, D, U, fin, up, nc2, nc4);
            fitch_up_words<uint32_t, 8>(F, D, U, fin, up, nc4, nc8);
        }
    }
    // Only the packed cells are added here; xdoup adds the cells from nc8 on, so none is entered
    // twice.
    if (sch_tbring) add_cells_to_cluster(v, 0, nc8);
}

namespace {

// The vectors of an up step over N states (N 0: n states, known at run time
// only; a fixed N lets the loops unroll). B[m]: the least cost of the
// subtree below v when v's branch starts in state m, which is also the
// least cost below v for each state i of the ancestor's final vector.
template <int N>
void sankoff_up_vectors(int n, int16_t* const* rows, const uint16_t* A, const uint16_t* D, bool internal, uint32_t* fin,
                        uint32_t* bra)
{
    const int S = N ? N : n;
    uint32_t B[32];
    // For two states with unit change cost and D = 0, 2, B becomes 0, 1: a branch starting in
    // state 1 does best by changing to state 0.
    for (int m = 0; m < S; ++m) {
        uint32_t best = 0xffffffffu;
        const int16_t* row = rows[m];
        for (int t = 0; t < S; ++t) {
            uint32_t c = static_cast<uint32_t>(row[t]) + D[t];
            if (c < best) best = c;
        }
        B[m] = best;
    }
    // For a terminal fin stays IMPOSSIBLE throughout, as only internal nodes fill it.
    for (int t = 0; t < S; ++t) fin[t] = bra[t] = IMPOSSIBLE;
    for (int i = S - 1; i >= 0; --i) {
        uint32_t Ai = A[i];
        if (Ai >= IMPOSSIBLE) continue;
        const int16_t* row = rows[i];
        // A[i] already includes the best outcome below v, so m1 is taken off to leave only the
        // excess of choosing state t; m2 does the same for a node placed on the branch. With the D
        // and B above and A = 0, 1, fin comes out as 0, 2 and bra as 0, 1.
        uint32_t m1 = B[i], m2 = 0xffffffffu;
        for (int t = 0; t < S; ++t) {
            uint32_t c = static_cast<uint32_t>(row[t]) + B[t];
            if (c < m2) m2 = c;
        }
        for (int t = 0; t < S; ++t) {
            uint32_t c = static_cast<uint32_t>(row[t]);
            // m1 is the least value of c + D[t], so no result for this i can be below Ai, and an
            // Ai above the present minimum is skipped. The test on bra below rests on m2 in the
            // same way.
            if (internal && Ai <= fin[t]) {
                uint32_t val = Ai + c + D[t] - m1;
                if (val < fin[t]) fin[t] = val;
            }
            if (Ai <= bra[t]) {
                uint32_t val = Ai + c + B[t] - m2;
                if (val < bra[t]) bra[t] = val;
            }
        }
    }
}

}  // namespace

// Up step of step-matrix character j at node v: the branch vector (the extra
// cost of a node of each state on the branch above v) and up set, and for an
// internal node its final vector and set; true when the final ones changed.
bool sankoff_up_step(int v, int j)
{
    const search_char_rec& s = indcc[sankoff_record(j)];
    int n = s.num_states;
    int a = parent_of(sch_curtree, v);
    const uint16_t* A = wkcostmat[a].final_costs[j];
    const uint16_t* D = wkcostmat[v].down_costs[j];
    uint16_t* br = wkcostmat[v].branch_costs[j];
    uint32_t fin[32], bra[32];
    bool internal = v >= ntax;
    // four states (nucleotides) are the common case
    if (n == 4) sankoff_up_vectors<4>(n, s.cost_rows, A, D, internal, fin, bra);
    else sankoff_up_vectors<0>(n, s.cost_rows, A, D, internal, fin, bra);
    uint32_t fset = 0, uset = 0;
    bool changed = false;
    for (int t = 0; t < n; ++t) {
        // Costs are capped at IMPOSSIBLE before they are narrowed to 16 bits, and the states left
        // at zero make up the up set.
        br[t] = static_cast<uint16_t>(bra[t] > IMPOSSIBLE ? IMPOSSIBLE : bra[t]);
        if (!br[t]) uset |= 1u << t;
        if (internal) {
            uint16_t f = static_cast<uint16_t>(fin[t] > IMPOSSIBLE ? IMPOSSIBLE : fin[t]);
            if (wkcostmat[v].final_costs[j][t] != f) changed = true;
            wkcostmat[v].final_costs[j][t] = f;
            if (!f) fset |= 1u << t;
        }
    }
    // For a terminal, changed stays false and the final set is untouched.
    if (internal) {
        if (sanset(pem[v].final, j) != fset) changed = true;
        put_sanset(pem[v].final, j, fset);
    }
    put_sanset(pem[v].up, j, uset);
    return changed;
}

bool cont_up_step(int v, int j)
{
    uint32_t dv = contmat[v].down_iv[j];
    uint32_t dl = iv_lo(dv), dh = iv_hi(dv);
    uint32_t F = contmat[sch_curtree[v]].final_iv[j];
    uint32_t al = iv_lo(F), ah = iv_hi(F);
    // The terminal takes the part of its interval nearest to the ancestor's: the overlap if there
    // is one, otherwise its closer end. With [3,3] against an ancestor at [5,6] it takes 3, and
    // the up interval spans both as [3,6].
    if (v < ntax) {
        uint32_t xl, xh;
        if (al >= dl && ah <= dh) {
            xl = al;
            xh = ah;
        } else if (al <= dh && ah >= dl) {
            xl = al > dl ? al : dl;
            xh = ah < dh ? ah : dh;
        } else if (ah < dl) {
            xl = xh = dl;
        } else {
            xl = xh = dh;
        }
        if (dv == 0xffff0000u) contmat[v].up_iv[j] = make_iv(xl, xh);
        else contmat[v].up_iv[j] = make_iv(xl < al ? xl : al, xh > ah ? xh : ah);
        return false;
    }
    // The descendants' own down intervals are needed because the down interval of v is only their
    // overlap or the gap between them, and final states may reach beyond it.
    uint32_t c1 = contmat[lef[v]].down_iv[j], c2 = contmat[rig[v]].down_iv[j];
    uint32_t l1 = iv_lo(c1), h1 = iv_hi(c1), l2 = iv_lo(c2), h2 = iv_hi(c2);
    uint32_t lo = l1 < l2 ? l1 : l2, hi = h1 > h2 ? h1 : h2;
    uint32_t fl, fh;
    if (al >= dl && ah <= dh) {
        fl = al;
        fh = ah;
    } else if (h1 < al && h2 < al) {
        fl = dh;
        fh = hi;
    } else if (l1 > ah && l2 > ah) {
        fl = lo;
        fh = dl;
    } else {
        // The ancestor's interval is cut to the range spanned by the descendants, then made to
        // touch the down interval. With descendants [1,2] and [6,7], down interval [2,6] and
        // ancestor [5,9], the result is [5,7].
        uint32_t m = lo > al ? lo : al;
        fl = m < dh ? m : dh;
        uint32_t n2 = hi < ah ? hi : ah;
        fh = dl > n2 ? dl : n2;
    }
    uint32_t before = contmat[v].final_iv[j];
    contmat[v].final_iv[j] = make_iv(fl, fh);
    contmat[v].up_iv[j] = make_iv(fl < al ? fl : al, fh > ah ? fh : ah);
    // Reports a change of the final interval only; the up interval may differ even when this is
    // false.
    return before != contmat[v].final_iv[j];
}

void xdoup(int v)
{
    const uint32_t* F = pem[sch_curtree[v]].final;
    const uint32_t* D = pem[v].down;
    uint32_t* up = pem[v].up;
    bool internal = v >= ntax;
    for (int j = 0; j < nc16 + nc32; ++j) {
        uint32_t f = fitchset(F, j), d = fitchset(D, j);
        if (!internal) {
            put_fitchset(up, j, (f & ~d) ? (f | d) : f);
            continue;
        }
        // If all the ancestor's states are in d, they become the final set. Otherwise d is kept
        // and gains those states of the ancestor found in down_union: d = 0011, f = 0110 and a
        // union of 0111 give 0111.
        uint32_t fin = (f & ~d) ? (d | (f & fitchset(pem[v].down_union, j))) : f;
        put_fitchset(pem[v].final, j, fin);
        put_fitchset(up, j, fin | f);
    }
    for (int j = 0; j < num_sankoff_chars; ++j) sankoff_up_step(v, j);
    for (int j = 0; j < num_cont; ++j) cont_up_step(v, j);
    if (!sch_tbring) return;
    add_cells_to_cluster(v, nc8, char_cells);
    add_costs_to_cluster(v, clusmat[isinclu[v]]);
}

// Under implied weighting the counters start below zero by the minimum, so that after the pass
// they hold the steps in excess of it. A packed character with extra_steps 1 and min_steps 3
// starts at bassteps - 2 and, after 5 steps, stands at bassteps + 3.
void reset_step_counters()
{
    if (dozolf) {
        for (int i = 0; i < non_sankoff_chars; ++i) indcc[i].steps = indcc[i].extra_steps + bassteps - indcc[i].min_steps;
        for (int i = non_sankoff_chars; i < totnc; ++i) indcc[i].steps = indcc[i].extra_steps - indcc[i].min_steps;
        for (int j = 0; j < num_cont; ++j) contcodes[j].len = contcodes[j].extra_len - contcodes[j].min_len;
    } else {
        // the continuous lengths count from each full pass too: summed over
        // the passes of a long search they would run past an int
        for (int i = non_sankoff_chars; i < totnc; ++i) indcc[i].steps = 0;
        for (int j = 0; j < num_cont; ++j) contcodes[j].len = 0;
    }
}

bool self_weighted() { return doautowt != 0; }

// With self-weighting on, a result of NO_SCORE or more leaves the earlier score had in place; in
// other cases s is taken as it is.
double step_score(double had, double s) { return self_weighted() && s >= NO_SCORE ? had : s; }

static double packed_passes(short* tree, sch_mode mode);

double schoptimize(short* tree, sch_mode mode)
{
    // In this branch mode is not passed on, so the caller's choice of sets has no effect under
    // self-weighting.
    if (doautowt) return autowt_length(tree, 1);
    return packed_passes(tree, mode);
}

// Skips the doautowt test, so the tree is measured with the weights as they stand, and both passes
// are run in full.
double partial_schoptimize(short* tree) { return packed_passes(tree, sch_all_sets); }

// Down pass (score) and, unless only the score is asked for, up pass of the
// packed and unpacked sets of the tree.
static double packed_passes(short* tree, sch_mode mode)
{
    binmksis(tree);
    dodn_fn down = packed_down_function();
    sch_curtree = tree;
    // The list begins with the root and puts ancestors before descendants. Walking it backwards
    // therefore serves the down pass, and walking it forwards from index 1 serves the up pass,
    // with the root handled by set_root_finals.
    int n = binoptlist(tree, nodlist);
    // A bit survives at an internal node only if it is set in both descendants, so this too goes
    // from the end of the list to the root.
    if (sch_ands_on && sch_tbring && onlymissmat)
        for (int i = n - 1; i >= 0; --i) {
            int v = nodlist[i];
            const uint32_t* l = onlymissmat[lef[v]];
            const uint32_t* r = onlymissmat[rig[v]];
            for (int w = 0; w < onlymissmat_size; ++w) onlymissmat[v][w] = l[w] & r[w];
        }
    // Must come before the up pass, where isinclu[v] chooses the cluster that receives each node's
    // sets.
    if (sch_tbring) set_node_clusters(0);
    double score = 0;
    // With sch_up_only the down sets must already be those of this tree, and the score returned is
    // 0.
    if (mode != sch_up_only) {
        int S = step_lag;
        reset_step_counters();
        if (nc8 > 0) {
            if (down == dodn_no_weights && have_64bit_cells) S += whole_tree_down(n);
            else
                for (int i = n - 1; i >= 0; --i) S += down(nodlist[i]);
        }
        if (have_unpacked) {
            continuous_length = 0;
            for (int i = n - 1; i >= 0; --i) S += xdodn(nodlist[i]);
        }
        if (!dozolf) {
            score = S;
            // Continuous length is counted in thousandths of a step: a weighted length of 2500
            // adds 2.5 to the score.
            if (true_num_cont > 0) score = continuous_step_lag + continuous_length / 1000.0 + S;
        } else {
            // S is dropped here, and the score comes from the counters that the down pass has just
            // filled.
            if (actlandnc) xdozolf_numpacksets = xdozolf_non_landsets;
            score = calculate_tree_fits();
        }
        if (actlandnc) score += landmark_score_of(tree);
        // In this mode the final, up and branch sets still belong to whatever tree was last given
        // an up pass, so they must not be read for this one.
        if (mode == sch_score) return score;
    }
    set_root_finals();
    if (nc8 > 0) {
        for (int i = 1; i < n; ++i) doup(nodlist[i]);
        // Terminals get up sets only in this mode, after the internal nodes whose final sets they
        // read. A zero in tree[t] means that the terminal has no ancestor in this tree, and it is
        // passed over.
        if (mode == sch_all_sets)
            for (int t = ntax - 1; t >= 0; --t)
                if (tree[t]) doup(t);
    }
    if (have_unpacked) {
        for (int i = 1; i < n; ++i) xdoup(nodlist[i]);
        if (mode == sch_all_sets)
            for (int t = ntax - 1; t >= 0; --t)
                if (tree[t]) xdoup(t);
    }
    return score;
}
