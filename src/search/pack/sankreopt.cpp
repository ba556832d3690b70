// Step-matrix cost vectors along the path to the root: the step-matrix part
// of the incremental re-optimization, and after a clip with asymmetric step
// matrices the cost of every rooting of the clipped subtree.
#include "data/data.h"
#include "search/pack/evaluate.h"
#include "search/pack/fields.h"
#include "search/pack/reopt.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "optim/weights.h"
#include "trees/treemodel.h"
#include <cstring>
#include <initializer_list>

namespace {

// Widens cluster k with the state set and cost vector of step-matrix
// character j (k is marked changed when it grows).
inline void widen_cluster(node_cluster_rec& k, int j, uint32_t mine, const uint16_t* costs)
{
    // The union only gains states: the cells are rewritten just when `mine` holds a state the
    // cluster lacks, so `changed` stays as it was when nothing is new.
    uint32_t have = sanset(k.union_cells, j);
    if (mine & ~have) {
        put_sanset(k.union_cells, j, have | mine);
        k.changed = 1;
    }
    // The cluster keeps the cheapest cost per state over its members, a lower bound for each of
    // them. Widening {0,3,2} with {2,0,5} gives {0,0,2}.
    int n = indcc[sankoff_record(j)].num_states;
    for (int s = 0; s < n; ++s)
        if (costs[s] < k.san_vectors[j][s]) {
            k.san_vectors[j][s] = costs[s];
            k.changed = 1;
        }
}

// Node x's branch of character j into its cluster.
void san_to_cluster(int x, int j)
{
    // Reads the branch set and branch costs, so x's must be up to date before this call.
    widen_cluster(clusmat[isinclu[x]], j, sanset(pem[x].up, j), wkcostmat[x].branch_costs[j]);
}

// The root has no ancestor to combine with, so its final vector is its down vector. Callers run
// this once the root's down vector is settled and before walking down from it.
void root_step(int j, int n)
{
    put_sanset(pem[ntax].final, j, sanset(pem[ntax].down, j));
    memcpy(wkcostmat[ntax].final_costs[j], wkcostmat[ntax].down_costs[j], static_cast<size_t>(n) * 2);
}

// Vector of a node joined from two sides P and S (the rooting arithmetic).
uint32_t join_vectors(const search_char_rec& r, uint32_t setP, const uint16_t* P, uint32_t setS, const uint16_t* S,
                      uint16_t* out, uint32_t* outset)
{
    int n = r.num_states;
    // A state in both sets costs nothing on either side, so a shared state makes the join free.
    // Otherwise w becomes the cheapest sum, starting from IMPOSSIBLE, which also caps it.
    uint32_t common = setP & setS;
    uint32_t w = common ? 0 : IMPOSSIBLE;
    // Results are held here until both inputs have been read, because rooting_step passes the same
    // vector as P and as out.
    uint32_t v[32];
    for (int s = 0; s < n; ++s) {
        if (common >> s & 1) {
            v[s] = 0;
            continue;
        }
        uint32_t p = 0xffffffffu, q = 0xffffffffu;
        const int16_t* row = r.cost_rows[s];
        for (int t = 0; t < n; ++t) {
            uint32_t c = static_cast<uint32_t>(row[t]);
            if (c + P[t] < p) p = c + P[t];
            if (c + S[t] < q) q = c + S[t];
        }
        // Each side picks its own cheapest end state. With costs 0->1 = 1 and 1->0 = 2, P =
        // {0,32700} and S = {32700,0}, v is {1,2}: w is 1, out is {0,1} and the set holds state 0
        // only.
        v[s] = p + q;
        if (v[s] < w) w = v[s];
    }
    uint32_t set = 0;
    for (int s = 0; s < n; ++s) {
        uint32_t x = v[s] - w;
        // Costs are stored relative to the cheapest state, which gets 0, and capped so that they
        // fit 16 bits; the amount subtracted goes back to the caller as w.
        out[s] = static_cast<uint16_t>(x > IMPOSSIBLE ? IMPOSSIBLE : x);
        if (!x) set |= 1u << s;
    }
    *outset = set;
    return w;
}

// Taxon 0's branch vector when it is all that remains of the tree (the
// clipped subtree is the whole ingroup) and some matrix is asymmetric: the
// root's vector is recomputed from taxon 0 alone (any root state, or with a
// fixed root only taxon 0's), and taxon 0's branch vector follows from it by
// the branch step.
void outgroup_alone(int j)
{
    const search_char_rec& r = indcc[sankoff_record(j)];
    int n = r.num_states;
    const uint16_t* d0 = wkcostmat[0].down_costs[j];
    uint32_t s0 = sanset(pem[0].down, j);
    uint32_t A[32], w = 0xffffffffu;
    for (int i = 0; i < n; ++i) {
        // A state barred by a fixed root keeps this value and so never enters the root's set
        // unless it is itself reached by the minimum.
        A[i] = IMPOSSIBLE;
        if (r.root_fixed && !(s0 >> i & 1)) continue;
        for (int t = 0; t < n; ++t) {
            uint32_t c = static_cast<uint32_t>(r.cost_rows[i][t]) + d0[t];
            if (c < A[i]) A[i] = c;
        }
        if (A[i] < w) w = A[i];
    }
    uint32_t set = 0;
    for (int i = 0; i < n; ++i) {
        // Impossible states are not rebased, so they stay recognizable: {2,3,32700} becomes
        // {0,1,32700}.
        uint32_t v = A[i] >= IMPOSSIBLE ? IMPOSSIBLE : A[i] - w;
        wkcostmat[ntax].down_costs[j][i] = wkcostmat[ntax].final_costs[j][i] = static_cast<uint16_t>(v);
        if (!v) set |= 1u << i;
    }
    put_sanset(pem[ntax].down, j, set);
    put_sanset(pem[ntax].final, j, set);
    // Comes last because the branch step works from the root vector just stored.
    sankoff_up_step(0, j);
}

// The rooting costs of the clipped subtree c under asymmetric step matrices.
void rooting_step(int c)
{
    int s = num_sankoff_chars;
    bool tracked = (dozolf || track_asym_indcosts) && lookdn_indcost && lookup_indcost;
    // A terminal has no inner branch to root on: its observed vector is the only one, and no
    // rooting costs are written.
    if (c < ntax) {
        for (int j = 0; j < s; ++j) {
            int n = indcc[sankoff_record(j)].num_states;
            put_sanset(pem[c].extra, j, sanset(pem[c].down, j));
            if (n > 0) memcpy(wkcostmat[c].extra_costs[j], wkcostmat[c].down_costs[j], static_cast<size_t>(n) * 2);
        }
        if (sch_tbring) {
            node_cluster_rec& k = clusmat[isinclu[c]];
            for (int j = 0; j < s; ++j) widen_cluster(k, j, sanset(pem[c].down, j), wkcostmat[c].down_costs[j]);
        }
        return;
    }
    short* list = cliclalist;
    int n = 0;
    list[n++] = lef[c];
    list[n++] = rig[c];
    // The list grows while it is read, which puts every node after its parent. The next loop
    // relies on this, since it uses the parent's outside vector and cost.
    for (int i = 0; i < n; ++i) {
        int x = list[i];
        if (x >= ntax) {
            list[n++] = lef[x];
            list[n++] = rig[x];
        }
    }
    // First pass: for each x below c's children, the vector and cost of the clipped subtree
    // without x. It joins x's sister with all that lies outside the parent p. When p is a child of
    // c, that outside is just p's sister q, as c itself vanishes on rerooting. For c = ((A,B),q),
    // A gets the join of B and q.
    for (int i = 2; i < n; ++i) {
        int x = list[i], p = parent_of(sch_curtree, x), sx = sis[x];
        bool top = parent_of(sch_curtree, p) == c;
        int q = top ? sis[p] : -1;
        lookup_cost[x] = lookdn_cost[sx] + (top ? lookdn_cost[q] : lookup_cost[p]);
        for (int j = 0; j < s; ++j) {
            const search_char_rec& r = indcc[sankoff_record(j)];
            int ns = r.num_states;
            // Moving the root does not change the length under a symmetric matrix, so the ordinary
            // branch vector serves and no join cost is added.
            if (!r.asymmetric) {
                put_sanset(pem[x].extra, j, sanset(pem[x].up, j));
                memcpy(wkcostmat[x].extra_costs[j], wkcostmat[x].branch_costs[j], static_cast<size_t>(ns) * 2);
                continue;
            }
            uint32_t setP = top ? sanset(pem[q].down, j) : sanset(pem[p].extra, j);
            const uint16_t* P = top ? wkcostmat[q].down_costs[j] : wkcostmat[p].extra_costs[j];
            uint32_t set;
            uint32_t w = join_vectors(r, setP, P, sanset(pem[sx].down, j), wkcostmat[sx].down_costs[j],
                                      wkcostmat[x].extra_costs[j], &set);
            put_sanset(pem[x].extra, j, set);
            lookup_cost[x] += r.weight * static_cast<int32_t>(w);
            if (tracked)
                lookup_indcost[x][j] =
                    lookdn_indcost[sx][j] + (top ? lookdn_indcost[q][j] : lookup_indcost[p][j]) + static_cast<int32_t>(w);
        }
    }
    // Second pass: joining x's own down vector to its outside turns the partial cost into the full
    // cost of rooting on x's branch. It must wait for the first pass to end, because x's children
    // read the outside vector that is overwritten here.
    for (int i = n - 1; i >= 2; --i) {
        int x = list[i];
        lookup_cost[x] += lookdn_cost[x];
        if (tracked)
            for (int j = 0; j < s; ++j) lookup_indcost[x][j] += lookdn_indcost[x][j];
        for (int j = 0; j < s; ++j) {
            const search_char_rec& r = indcc[sankoff_record(j)];
            if (!r.asymmetric) continue;
            uint32_t set;
            uint32_t w = join_vectors(r, sanset(pem[x].extra, j), wkcostmat[x].extra_costs[j], sanset(pem[x].down, j),
                                      wkcostmat[x].down_costs[j], wkcostmat[x].extra_costs[j], &set);
            put_sanset(pem[x].extra, j, set);
            lookup_cost[x] += r.weight * static_cast<int32_t>(w);
            if (tracked) lookup_indcost[x][j] += static_cast<int32_t>(w);
        }
    }
    // Rooting on the branch to either child of c is the present rooting, so both take c's own cost
    // unchanged.
    for (int i = 0; i < 2 && i < n; ++i) {
        int x = list[i];
        lookup_cost[x] = lookdn_cost[c];
        if (tracked)
            for (int j = 0; j < s; ++j) lookup_indcost[x][j] = lookdn_indcost[c][j];
    }
    for (int x : {c, static_cast<int>(lef[c]), static_cast<int>(rig[c])})
        for (int j = 0; j < s; ++j) {
            int ns = indcc[sankoff_record(j)].num_states;
            put_sanset(pem[x].extra, j, sanset(pem[c].down, j));
            memcpy(wkcostmat[x].extra_costs[j], wkcostmat[c].down_costs[j], static_cast<size_t>(ns) * 2);
        }
    if (sch_tbring)
        for (int x : {static_cast<int>(lef[c]), static_cast<int>(rig[c])}) {
            node_cluster_rec& k = clusmat[isinclu[x]];
            for (int j = 0; j < s; ++j) widen_cluster(k, j, sanset(pem[c].down, j), wkcostmat[c].down_costs[j]);
        }
    if (!cluster_root_change_cost) return;
    // Starts above any real cost so that the first member replaces it; a cluster without members
    // in this subtree keeps the value.
    for (int k = 0; k < maxclustnum; ++k) cluster_root_change_cost[k] = 4294967295.0;
    if (!dozolf)
        for (int i = 0; i < n; ++i) {
            int x = list[i];
            // Cost relative to the present rooting: 12 against 10 gives 2, and a cheaper rooting
            // gives a negative value. The cluster keeps its smallest.
            root_change_cost[x] = lookup_cost[x] - lookdn_cost[c];
            double& cc = cluster_root_change_cost[isinclu[x]];
            if (root_change_cost[x] < cc) cc = root_change_cost[x];
        }
}

}  // namespace

// For each character, climbs from a while down vectors change, queues the nodes whose branches
// need redoing, then works the queue downwards. A positive c is the clipped subtree's root,
// handled as a separate tree; a negative c means there is none.
void reoptimize_sankoff_to_root(int a, int c, bool clusters)
{
    const int rootnode = ntax;
    short* list = reoplist;
    bool tbr_clusters = clusters && sch_tbring;
    for (int j = 0; j < num_sankoff_chars; ++j) {
        const search_char_rec& r = indcc[sankoff_record(j)];
        int ns = r.num_states;
        int n = 0;
        if (a == rootnode) {
            list[n++] = static_cast<short>(rootnode);
            root_step(j, ns);
            if (list[0] != 0) list[n++] = 0;
        } else {
            int b = a;
            for (;;) {
                int e = parent_of(sch_curtree, b);
                bool changed;
                sankoff_down_core(e, j, false, &changed);
                if (!changed) {
                    // The climb ends below an unchanged ancestor, so b is the highest node to
                    // redo; lower nodes of the path are reached from it through changed finals.
                    list[n++] = static_cast<short>(b);
                    if (e == rootnode) {
                        root_step(j, ns);
                        if (b != 0) list[n++] = 0;
                    }
                    break;
                }
                // Empties the outdated final set so that it cannot pass for the new one. At the
                // root this has to precede root_step, which fills the set again.
                put_sanset(pem[e].final, j, 0);
                if (e == rootnode) {
                    list[n++] = static_cast<short>(b);
                    root_step(j, ns);
                    // Taxon 0 also hangs from the root, so its branch depends on the new root
                    // vector; the test avoids queuing it twice.
                    if (b != 0) list[n++] = 0;
                    break;
                }
                b = e;
            }
        }
        int start = 0;
        if (c < 0) {
            // Climbing from taxon 0 queues only that taxon, so the other side of the root is added
            // here.
            if (a == 0) list[n++] = sis[0];
        } else if (c > ntax) {
            if (a == rootnode) {
                // Skips the two entries queued above, the root and taxon 0: with nothing else left
                // in the tree, taxon 0's branch is set directly below.
                start = 2;
                if (sch_tbring) {
                    if (have_asymmetric) outgroup_alone(j);
                    else {
                        put_sanset(pem[0].up, j, sanset(pem[0].down, j));
                        memcpy(wkcostmat[0].branch_costs[j], wkcostmat[0].down_costs[j], static_cast<size_t>(ns) * 2);
                    }
                    if (tbr_clusters) san_to_cluster(0, j);
                }
            }
            if (sch_tbring) {
                // Nothing lies above c once it is clipped, so its branch vector is its down
                // vector.
                put_sanset(pem[c].up, j, sanset(pem[c].down, j));
                memcpy(wkcostmat[c].branch_costs[j], wkcostmat[c].down_costs[j], static_cast<size_t>(ns) * 2);
                if (tbr_clusters) san_to_cluster(c, j);
            }
            if (!r.asymmetric) {
                // Both set and costs are compared, since costs can differ under equal sets. If
                // neither does, the finals inside the clipped subtree still hold and its children
                // are not queued.
                bool differs = sanset(pem[c].final, j) != sanset(pem[c].down, j) ||
                               memcmp(wkcostmat[c].final_costs[j], wkcostmat[c].down_costs[j], static_cast<size_t>(ns) * 2);
                if (differs) {
                    put_sanset(pem[c].final, j, sanset(pem[c].down, j));
                    memcpy(wkcostmat[c].final_costs[j], wkcostmat[c].down_costs[j], static_cast<size_t>(ns) * 2);
                    list[n++] = lef[c];
                    list[n++] = rig[c];
                }
            }
        } else if (c > 0 && sch_tbring) {
            put_sanset(pem[c].up, j, sanset(pem[c].down, j));
            memcpy(wkcostmat[c].branch_costs[j], wkcostmat[c].down_costs[j], static_cast<size_t>(ns) * 2);
            if (tbr_clusters) san_to_cluster(c, j);
        }
        for (int i = start; i < n; ++i) {
            int d = list[i];
            // The root has no branch above it, and root_step has already set its final vector.
            if (d == rootnode) continue;
            bool changed = sankoff_up_step(d, j);
            if (tbr_clusters) san_to_cluster(d, j);
            // Children are queued only below a changed final, which confines the walk to the
            // affected part of the tree.
            if (d >= ntax && changed) {
                list[n++] = lef[d];
                list[n++] = rig[d];
            }
        }
    }
    // Runs after the loop because the rooting costs sum over all characters and read the branch
    // vectors it leaves. They are not needed while a move is being applied.
    if (!sch_applying_move && c > 0 && have_asymmetric) rooting_step(c);
}
