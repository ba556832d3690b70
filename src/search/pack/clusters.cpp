// Node clusters of TBR swapping: the partition of the current tree into small
// connected clusters, the cluster lists of a clip (destination side and side
// of the clipped subtree), the upkeep and restoring of the cluster sets around
// a clip, their rebuild after an accepted move, and the rerooting costs of a
// clipped subtree under asymmetric step matrices.
#include "search/pack/clusters.h"
#include "data/data.h"
#include "optim/weights.h"
#include "search/pack/constraints.h"
#include "search/pack/fields.h"
#include "search/pack/reopt.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/search_state.h"
#include "search/pack/bintrees.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "trees/treemodel.h"
#include <cstdio>
#include <cstring>

// Each cluster has a working copy of its bounds, which may change around a clip, and a saved copy
// to return to. set_node_clusters writes each node's cluster number into isinclu; the changed flag
// and cell ranges then tell restore_changed_clusters and rebuild_node_clusters how much to redo.
// Nodes enter a cluster by OR, AND, minimum and interval widening, so adding one twice does no
// harm, but taking one out needs a reset and refill. nuclulist, waglist and rootlist double as
// scratch space, so these calls overwrite what the lists held.
void clear_cluster_costs(node_cluster_rec& r)
{
    for (int j = 0; j < num_sankoff_chars; ++j) {
        int n = indcc[sankoff_record(j)].num_states;
        for (int s = 0; s < n; ++s) r.san_vectors[j][s] = r.saved_san_vectors[j][s] = IMPOSSIBLE;
    }
    for (int j = 0; j < num_cont; ++j) r.cont_ivs[j] = r.saved_cont_ivs[j] = 0xffff;
}

// Keeps the least cost per state over the nodes added so far: with 7 held and 4 coming in, working
// and saved both become 4. A cost that is not lower leaves both copies alone, so they should agree
// before nodes are added.
void add_san_costs_to_cluster(int x, node_cluster_rec& k)
{
    for (int j = 0; j < num_sankoff_chars; ++j) {
        int n = indcc[sankoff_record(j)].num_states;
        const uint16_t* br = wkcostmat[x].branch_costs[j];
        for (int s = 0; s < n; ++s)
            if (br[s] < k.san_vectors[j][s]) k.san_vectors[j][s] = k.saved_san_vectors[j][s] = br[s];
    }
}

// The interval grows to span both: a cluster at 4 to 9 joined by a node at 3 to 5 becomes 3 to 9.
// A gap between separate intervals is taken in as well.
void add_costs_to_cluster(int x, node_cluster_rec& k)
{
    add_san_costs_to_cluster(x, k);
    for (int j = 0; j < num_cont; ++j) {
        uint32_t iv = contmat[x].up_iv[j], c = k.cont_ivs[j];
        uint32_t lo = iv_lo(iv) < iv_lo(c) ? iv_lo(iv) : iv_lo(c);
        uint32_t hi = iv_hi(iv) > iv_hi(c) ? iv_hi(iv) : iv_hi(c);
        k.cont_ivs[j] = k.saved_cont_ivs[j] = make_iv(lo, hi);
    }
}

namespace {

// Every node of x's clade joins cluster k.
void clade_to_cluster(int x, int k)
{
    // The stack lives in nuclulist, so a caller cannot keep a list of its own there across this
    // call; rebuild_node_clusters fills that list only after set_node_clusters has returned.
    short* stack = nuclulist;
    int n = 0;
    stack[n++] = static_cast<short>(x);
    while (n) {
        int v = stack[--n];
        isinclu[v] = static_cast<short>(k);
        if (v >= ntax) {
            stack[n++] = lef[v];
            stack[n++] = rig[v];
        }
    }
}

void reset_cluster(node_cluster_rec& r)
{
    int cells = char_cells;
    r.changed = 0;
    // A first cell of 2000000000 with a last cell of 0 stands for an empty range.
    r.first_changed = 2000000000;
    r.last_changed = 0;
    if (sch_ands_on) {
        r.and_first = 2000000000;
        r.and_last = 0;
    }
    // Zero is neutral for OR, as all ones are for AND below, so the first node added leaves just
    // its own sets.
    memset(r.union_cells, 0, static_cast<size_t>(cells) * 4);
    memset(r.saved_union, 0, static_cast<size_t>(cells) * 4);
    if (sch_ands_on && r.isect_cells) {
        memset(r.skip_cells, 0xff, static_cast<size_t>(onlymissmat_size) * 4);
        memset(r.isect_cells, 0xff, static_cast<size_t>(cells) * 4);
        memset(r.saved_isect, 0xff, static_cast<size_t>(cells) * 4);
        memset(r.isect_exact, 1, static_cast<size_t>(nc8 + 1));
        memset(r.union_exact, 1, static_cast<size_t>(nc8 + 1));
        memset(r.isect_exact16, 1, static_cast<size_t>((nc16 + 1) / 2 + 1));
        memset(r.union_exact16, 1, static_cast<size_t>((nc16 + 1) / 2 + 1));
        memset(r.isect_exact32, 1, static_cast<size_t>(nc32 + 1));
        memset(r.union_exact32, 1, static_cast<size_t>(nc32 + 1));
    }
    clear_cluster_costs(r);
}

// Adds node x's branch sets to cluster k over the cell ranges given.
void add_node(int x, node_cluster_rec& k, int from, int to, int afrom, int ato)
{
    const uint32_t* up = pem[x].up;
    // three separate rows: written without aliasing, so the loop runs in vectors
    uint32_t* __restrict un = k.union_cells;
    uint32_t* __restrict saved = k.saved_union;
    const uint32_t* __restrict from_up = up;
    // The cap keeps the loop inside the row. An empty range arrives as 1 to 0, which skips the
    // cell loops but still adds skip_cells and the costs.
    int last = to < char_cells - 1 ? to : char_cells - 1;
    for (int c = from; c <= last; ++c) {
        uint32_t v = un[c] | from_up[c];
        un[c] = v;
        saved[c] = v;
    }
    if (sch_ands_on && k.isect_cells) {
        for (int w = 0; w < onlymissmat_size; ++w) k.skip_cells[w] &= up[w];
        for (int c = afrom; c <= ato && c < char_cells; ++c) {
            k.isect_cells[c] &= up[c];
            k.saved_isect[c] = k.isect_cells[c];
        }
    }
    add_costs_to_cluster(x, k);
}

void mark_all_changed(node_cluster_rec& r)
{
    r.changed = 1;
    r.first_changed = 0;
    r.last_changed = char_cells - 1;
    if (sch_ands_on) {
        r.and_first = 0;
        r.and_last = char_cells - 1;
    }
}

}  // namespace

// Grows clusters breadth first from seeds, starting at the sister of taxon 0. A clade of more than
// m and at most S nodes gets a cluster of its own, and a smaller one that fits is taken whole. A
// clade that does not fit is entered node by node, its descendants going to the queue or, once the
// cluster holds S nodes, to the seeds. With S = 20, m is 13: a clade of 15 stands alone, one of 5
// joins a cluster of 10, and one of 39 is split.
void set_node_clusters(int incremental)
{
    int S = clustersize < clustersize_alloc || !clustersize_alloc ? clustersize : clustersize_alloc;
    int m = S < 10 ? 3 : S - 7;
    for (int x = 0; x < ntax; ++x) cladsz[x] = 1;
    // A binary clade of t taxa has t - 1 internal nodes, so 2t - 1 nodes in all: 3 taxa make 5.
    for (int x = ntax; x < hinod; ++x) cladsz[x] = static_cast<short>(2 * tnodsize[x] - 1);
    int previous = numclusters;
    short* seeds = waglist;
    short* queue = rootlist;
    int nseeds = 0, k = 0;
    seeds[nseeds++] = sis[0];
    for (int si = 0; si < nseeds; ++si) {
        int seed = seeds[si];
        int nq = 0;
        queue[nq++] = static_cast<short>(seed);
        if (k >= maxclustnum) break;
        nodzin[k] = 0;
        int n = 0, u = 1;
        bool ended = false;
        for (int qi = 0; qi < nq && !ended; ++qi) {
            int x = queue[qi];
            int o = cladsz[x];
            bool big = o > m;
            if (si && x == seed && big && o + nodzin[isinclu[parent_of(sch_curtree, x)]] <= S + 7) {
                clade_to_cluster(x, k);
                nodzin[k] = static_cast<short>(o);
                ended = true;
            } else if (big && o <= S) {
                // While cluster k is empty the clade takes k itself and ends it; otherwise it
                // takes the next free number, k + u, and cluster k goes on growing.
                int number = n == 0 ? k : k + u;
                if (number < maxclustnum) {
                    clade_to_cluster(x, number);
                    nodzin[number] = static_cast<short>(o);
                }
                if (n == 0) ended = true;
                else ++u;
            } else if (n + o > S + 7) {
                if (n > S) seeds[nseeds++] = static_cast<short>(x);
                else {
                    int before = n;
                    isinclu[x] = static_cast<short>(k);
                    ++nodzin[k];
                    ++n;
                    if (x >= ntax) {
                        short* into = before < S ? queue : seeds;
                        int& count = before < S ? nq : nseeds;
                        into[count++] = lef[x];
                        into[count++] = rig[x];
                    }
                }
            } else {
                clade_to_cluster(x, k);
                nodzin[k] = static_cast<short>(nodzin[k] + o);
                n += o;
            }
        }
        k += u;
    }
    // Taxon 0 gets a cluster to itself. The root takes the number after it, which equals
    // numclusters, so loops over the clusters do not reach it.
    isinclu[0] = static_cast<short>(k);
    isinclu[ntax] = static_cast<short>(k + 1);
    numclusters = k + 1;
    memcpy(buf_isinclu, isinclu, static_cast<size_t>(hinod) * sizeof(short));
    if (k >= maxclustnum) {
        snprintf(junkstr, sizeof junkstr,
                 "Ooops! sorry internal error setting clusters\n--->> Too many clusters! (expected %i, have %i)\n",
                 maxclustnum, numclusters);
        std::string text = junkstr;
        wipetag(&schtag);
        errmsg(text);
    }
    // An incremental call leaves the sets of the earlier cluster numbers alone and marks the new
    // numbers for a full refill; otherwise the clusters are emptied. Nodes are not added to the
    // sets here.
    if (incremental) {
        for (int c = previous; c < numclusters; ++c) mark_all_changed(clusmat[c]);
        return;
    }
    for (int c = 0; c < numclusters; ++c) reset_cluster(clusmat[c]);
}

// Lists per cluster the nodes where the subtree c may be inserted and those where it may be
// rerooted. Both walks go breadth first with nuclulist as queue, so a node is listed before its
// descendants. Under a tree constraint a fixed node is listed but not entered, which keeps its
// group whole; a start node found by climbing is entered all the same.
void reassign_clusters(int c, int s, int* root_end, int* dest_end)
{
    (void)s;
    for (int k = 0; k < numclusters; ++k) clusmat[k].n_dest = clusmat[k].n_root = 0;
    int nd = 0;
    short* queue = nuclulist;
    int nq = 0;
    bool constrained = use_treeconstraints != 0;
    int start;
    bool expand_start = false;
    if (!constrained) start = sis[0] ? sis[0] : 0;
    else {
        // If the parent of c is free, c may go anywhere in the nearest fixed clade above s, or in
        // the whole tree when that climb ends at the root. If the parent is fixed, the
        // destinations start at s.
        int a = parent_of(sch_curtree, c);
        if (sis[0] == 0) start = 0;
        else if (!nodeisfix[a]) {
            int v = parent_of(sch_curtree, s);
            while (v != ntax && !nodeisfix[v]) v = parent_of(sch_curtree, v);
            if (v == ntax) start = sis[0];
            else {
                start = v;
                expand_start = true;
            }
        } else start = s;
    }
    queue[nq++] = static_cast<short>(start);
    for (int i = 0; i < nq; ++i) {
        int x = queue[i];
        node_cluster_rec& D = clusmat[isinclu[x]];
        if (!D.n_dest) deslist[nd++] = isinclu[x];
        D.members[D.n_dest++] = static_cast<short>(x);
        if (x >= ntax && (!constrained || !nodeisfix[x] || (x == start && expand_start))) {
            queue[nq++] = lef[x];
            queue[nq++] = rig[x];
        }
    }
    int nr = 0;
    nq = 0;
    if (c < ntax) queue[nq++] = static_cast<short>(c);
    else {
        // Taken as unrooted, the subtree has one branch where c joins its two descendants, so
        // rooting at lef[c] would repeat rooting at rig[c]. Only the descendants of lef[c] are
        // queued.
        queue[nq++] = rig[c];
        int l = lef[c];
        if (l >= ntax && !(constrained && nodeisfix[l])) {
            queue[nq++] = lef[l];
            queue[nq++] = rig[l];
        }
    }
    for (int i = 0; i < nq; ++i) {
        int r = queue[i];
        node_cluster_rec& R = clusmat[isinclu[r]];
        if (!R.n_root) {
            // Root members share the array with the destinations and start right behind them, so
            // the destination walk must be finished first: after 4 destinations the first root
            // member takes slot 4.
            R.root_members = R.members + R.n_dest;
            rootlist[nr++] = isinclu[r];
        }
        R.root_members[R.n_root++] = static_cast<short>(r);
        if (r >= ntax && !(constrained && nodeisfix[r])) {
            queue[nq++] = lef[r];
            queue[nq++] = rig[r];
        }
    }
    *root_end = nr;
    *dest_end = nd;
}

// The cluster of taxon 0 has no other node, so its bounds are plain copies of the taxon's down
// sets, which also serve as its branch sets.
void init_root_cluster_sets()
{
    node_cluster_rec& K = clusmat[isinclu[0]];
    K.changed = 1;
    K.first_changed = 0;
    K.last_changed = char_cells - 1;
    for (int c = 0; c < char_cells; ++c) pem[0].up[c] = K.union_cells[c] = pem[0].down[c];
    if (sch_ands_on && K.isect_cells) {
        K.and_first = 0;
        K.and_last = char_cells - 1;
        for (int c = 0; c < char_cells; ++c) K.isect_cells[c] = pem[0].down[c];
    }
    for (int j = 0; j < num_cont; ++j) contmat[0].up_iv[j] = K.cont_ivs[j] = contmat[0].down_iv[j];
    if (use_constraints && sch_tbring) {
        for (int w = 0; w < cncpos; ++w) cpempos[0].up[w] = cpempos[0].down[w];
        for (int w = 0; w < cncneg; ++w) cpemneg[0].up[w] = cpemneg[0].down[w];
    }
}

// Cells come back only over the recorded ranges, step-matrix vectors and intervals whole, as no
// range is kept for them. A cluster without the changed flag is skipped, so code that alters
// working sets must set the flag and widen the range.
void restore_changed_clusters()
{
    for (int k = 0; k < numclusters; ++k) {
        node_cluster_rec& r = clusmat[k];
        if (!r.changed) continue;
        r.changed = 0;
        if (r.first_changed < 2000000000)
            for (int c = r.first_changed; c <= r.last_changed; ++c) r.union_cells[c] = r.saved_union[c];
        if (sch_ands_on && r.isect_cells && (r.first_changed < 2000000000 || r.and_first < 2000000000)) {
            int top = r.and_last;
            for (int c = 0; c <= top && c <= nc8; ++c) r.isect_exact[c] = r.union_exact[c] = 1;
            memset(r.isect_exact16, 1, static_cast<size_t>((nc16 + 1) / 2 + 1));
            memset(r.union_exact16, 1, static_cast<size_t>((nc16 + 1) / 2 + 1));
            memset(r.isect_exact32, 1, static_cast<size_t>(nc32 + 1));
            memset(r.union_exact32, 1, static_cast<size_t>(nc32 + 1));
            if (r.and_first < 2000000000)
                for (int c = r.and_first; c <= r.and_last; ++c) r.isect_cells[c] = r.saved_isect[c];
        }
        for (int j = 0; j < num_sankoff_chars; ++j) {
            int n = indcc[sankoff_record(j)].num_states;
            memcpy(r.san_vectors[j], r.saved_san_vectors[j], static_cast<size_t>(n) * 2);
        }
        r.first_changed = 2000000000;
        r.last_changed = 0;
        if (sch_ands_on) {
            r.and_first = 2000000000;
            r.and_last = 0;
        }
        for (int j = 0; j < num_cont; ++j) r.cont_ivs[j] = r.saved_cont_ivs[j];
    }
}

// A cluster that lost a node is marked whole, because OR and AND cannot take a node out. One that
// only gained nodes keeps its sets and takes in the newcomers, and one already marked is refilled
// over its recorded range. isinclu must be copied before set_node_clusters overwrites it.
void rebuild_node_clusters()
{
    memcpy(old_isinclu, isinclu, static_cast<size_t>(hinod) * sizeof(short));
    binmksis(sch_curtree);
    binoptlist(sch_curtree, nodlist);
    set_node_clusters(1);
    int nnew = 0;
    for (int x = 0; x < hinod; ++x) {
        if (x == ntax || isinclu[x] == old_isinclu[x]) continue;
        if (old_isinclu[x] < numclusters) mark_all_changed(clusmat[old_isinclu[x]]);
        nuclulist[nnew++] = static_cast<short>(x);
    }
    for (int k = 0; k < numclusters; ++k) {
        node_cluster_rec& r = clusmat[k];
        if (!r.changed) continue;
        if (r.first_changed < 2000000000)
            for (int c = r.first_changed; c <= r.last_changed && c < char_cells; ++c) r.union_cells[c] = r.saved_union[c] = 0;
        if (sch_ands_on && r.isect_cells) {
            memset(r.skip_cells, 0xff, static_cast<size_t>(onlymissmat_size) * 4);
            int top = r.and_last > r.last_changed ? r.and_last : r.last_changed;
            for (int c = 0; c <= top && c <= nc8; ++c) r.isect_exact[c] = r.union_exact[c] = 1;
            if (r.and_first < 2000000000)
                for (int c = r.and_first; c <= r.and_last && c < char_cells; ++c) r.isect_cells[c] = r.saved_isect[c] = 0xffffffffu;
        }
        for (int j = 0; j < num_sankoff_chars; ++j) {
            int n = indcc[sankoff_record(j)].num_states;
            for (int s = 0; s < n; ++s) r.san_vectors[j][s] = r.saved_san_vectors[j][s] = IMPOSSIBLE;
        }
        for (int j = 0; j < num_cont; ++j) r.cont_ivs[j] = r.saved_cont_ivs[j] = 0xffff;
    }
    for (int x = 0; x < hinod; ++x) {
        if (x == ntax) continue;
        node_cluster_rec& r = clusmat[isinclu[x]];
        if (!r.changed) continue;
        add_node(x, r, r.first_changed < 2000000000 ? r.first_changed : 1, r.first_changed < 2000000000 ? r.last_changed : 0,
                 r.and_first < 2000000000 ? r.and_first : 1, r.and_first < 2000000000 ? r.and_last : 0);
    }
    // Nodes that changed cluster are added over all cells, since the range recorded for the new
    // cluster may be narrow or empty.
    for (int i = 0; i < nnew; ++i) {
        int x = nuclulist[i];
        node_cluster_rec& r = clusmat[isinclu[x]];
        add_node(x, r, 0, char_cells - 1, 0, char_cells - 1);
    }
}

void redo_downpass_to_node_filtered(int node, int clip)
{
    // The cluster upkeep of the re-optimization keeps the intersections and the
    // exactness flags as well while the filters are on; after a clip the
    // clipped node's cluster keeps every flag up to date.
    zero_skip_cluster = clip > 0 ? isinclu[clip] : -1;
    reoptimize_after_move(node, clip);
    zero_skip_cluster = -1;
}

// The nodes of the subtree of c (c first) into cliclalist, with the per-cluster
// step counts cleared; the number of nodes.
static int list_clipped_subtree(int c)
{
    short* list = cliclalist;
    int n = 0;
    list[n++] = static_cast<short>(c);
    for (int i = 0; i < n; ++i)
        if (list[i] >= ntax) {
            list[n++] = lef[list[i]];
            list[n++] = rig[list[i]];
        }
    int s = num_sankoff_chars;
    // -1 stands for no value yet, which is why the code that takes the minimum tests for a
    // negative cell first.
    for (int k = 0; k < numclusters; ++k)
        for (int j = 0; j <= s; ++j) numpistclust[k * (s + 1) + j] = -1;
    return n;
}

// Rewrites lookup_indcost in place, so a second call on the same values would shift them again.
// Under implied weighting, a cost of 14 at y against 11 at c, with 20 steps in the character,
// gives 23. cluster_root_change_cost is only ever lowered here, so a high value must be in it
// beforehand.
void fill_root_change_costs(int c)
{
    int s = num_sankoff_chars;
    if (!dozolf && c >= ntax && lookup_indcost) {
        const short* list = cliclalist;
        int n = list_clipped_subtree(c);
        for (int i = 0; i < n; ++i) {
            int y = list[i];
            for (int t = 0; t < numasym16 + numasym32; ++t) {
                // The 32-bit characters are numbered after the 16-bit ones: with ncsan16 = 5, a 2
                // in asymlist32 gives j = 7.
                int j = t < numasym16 ? asymlist16[t] : ncsan16 + asymlist32[t - numasym16];
                lookup_indcost[y][j] -= onclip_lendiff[sankoff_record(j)];
                int32_t& cell = numpistclust[isinclu[y] * (s + 1) + j];
                if (cell < 0 || lookup_indcost[y][j] < cell) cell = lookup_indcost[y][j];
            }
            double& cc = cluster_root_change_cost[isinclu[y]];
            if (root_change_cost[y] < cc) cc = root_change_cost[y];
        }
    }
    for (int j = 0; j < s; ++j) numpistbas[j] = indcc[sankoff_record(j)].steps;
    if (c < ntax || !lookup_indcost) return;
    const short* list = cliclalist;
    int n = list_clipped_subtree(c);
    for (int i = 0; i < n; ++i) {
        int y = list[i];
        if (dozolf) root_change_cost[y] = 0;
        for (int t = 0; t < numasym16 + numasym32; ++t) {
            int j = t < numasym16 ? asymlist16[t] : ncsan16 + asymlist32[t - numasym16];
            const search_char_rec& r = indcc[sankoff_record(j)];
            int v = static_cast<int>(static_cast<double>(lookup_indcost[y][j] - lookdn_indcost[c][j]) + r.steps);
            lookup_indcost[y][j] = v;
            int32_t& cell = numpistclust[isinclu[y] * (s + 1) + j];
            if (dozolf || j >= ncsan16)
                if (cell < 0 || v < cell) cell = v;
            if (dozolf) {
                double u = r.set_code > 0 && r.set_code < 0x10000001 ? r.set_code : 1;
                auto f = [](double h) { return h > 0 ? h / (konk + h) : 0; };
                // With konk 3 and both u and the weight 1, going from 3 to 6 steps raises h /
                // (konk + h) from 0.5 to 0.667 and adds 0.167.
                root_change_cost[y] += (f(v / u) - f(r.steps / u)) * r.weight;
            }
        }
        double& cc = cluster_root_change_cost[isinclu[y]];
        if (root_change_cost[y] < cc) cc = root_change_cost[y];
    }
}
