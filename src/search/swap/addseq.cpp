// Addition sequences of Wagner trees: the informative sequence ("ias"), the
// best starting quartet, the builder that weighs several candidate taxa at
// each step ("sas", "cas", "fas") and the builder that prices whole node
// clusters once enough taxa are in ("wcluster"). The plain builder, the
// three-taxon start and the join are in wagner.cpp.
#include "data/data.h"
#include "optim/weights.h"
#include "search/pack/checkers.h"
#include "search/pack/constraints.h"
#include "search/pack/fields.h"
#include "search/pack/reopt.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/status.h"
#include "search/pack/clusters.h"
#include "search/swap/memtrees.h"
#include "search/swap/precheck.h"
#include "search/swap/wagner.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/util.h"
#include "trees/treemodel.h"
#include <cstring>

namespace {

// Fields of width 2, 4 or 8 bits whose bits are all set, as a mask of those fields.
uint32_t full_fields(uint32_t x, int width)
{
    // Inverting first turns an all-ones field into an all-zero one, which empty_w can mark;
    // spread_w then widens the mark to the whole field. At width 4, 0xF3 gives the mask 0xF0.
    return spread_w(empty_w(~x, width), width);
}

// Cost of taxon c on the branch above x with no bound (every cost exact).
double exact_cost(int c, int x)
{
    // The caller must have set ichk.bound to NO_BOUND, as get_best_quartet does; under a tighter
    // bound the checkers need not finish the sum, and the cost would no longer be exact.
    ichk.insert_set = pem[c].down;
    ichk.target_set = pem[x].up;
    insert_checker();
    if (have_unpacked) unpacked_checker(c, x, 0);
    return ichk.cost;
}

bool criterion_takes(double best, double worst, double& value)
{
    // Mode 1 wants the lowest best cost, mode 2 the highest worst cost, and the default the widest
    // gap between them. With best 3, worst 9 and value 5, all three accept and leave 3, 9 and 6 in
    // value. The tests are strict, so among equals the earlier candidate stays.
    switch (use_minimum_addseq) {
    case 1:
        if (best < value) {
            value = best;
            return true;
        }
        return false;
    case 2:
        if (worst > value) {
            value = worst;
            return true;
        }
        return false;
    default:
        if (worst - best > value) {
            value = worst - best;
            return true;
        }
        return false;
    }
}

// Minimizing starts from the top. The two maximizing criteria start below zero so that a first
// candidate whose worst cost or gap is 0 is still taken.
double start_value() { return use_minimum_addseq == 1 ? NO_BOUND : -1.0; }

// Without dozolf the next branch must be at least one whole step cheaper, so a cost of 0 leaves a
// bound of -1 that nothing can meet. With dozolf a little slack is left, and the caller has to
// compare costs itself.
void tighten(double cost) { ichk.bound = dozolf ? cost + 0.01 : cost - 1.0; }

// The informative sequence: every taxon scored against the states seen so far.
struct state_tally {
    // One bit per state found in at least one placed taxon.
    uint32_t* seen;
    // One bit per state found in at least two placed taxa.
    uint32_t* shared;

    void place(int x)
    {
        const uint32_t* cells = pem[x].down;
        for (int k = 0; k < nc8; ++k) {
            // Must come before seen is updated; the other way round each state of x would count as
            // shared on its first appearance.
            shared[k] |= seen[k] & cells[k];
            seen[k] |= cells[k];
        }
        for (int j = 0; j < nc16 + nc32; ++j) {
            uint32_t v = fitchset(cells, j);
            // Missing entries in the wide characters are skipped here, since all_miss_to_zero
            // clears only the first nc8 cells.
            if (v == fitch_all(j)) continue;
            put_fitchset(shared, j, fitchset(shared, j) | (fitchset(seen, j) & v));
            put_fitchset(seen, j, fitchset(seen, j) | v);
        }
    }

    // Counts what would be shared if x were placed next, without changing the tally. States
    // already shared add the same amount for every candidate, so differences come from the states
    // x would newly bring to a second taxon.
    int score(int x) const
    {
        const uint32_t* cells = pem[x].down;
        int total = 0;
        for (int k = 0; k < nc8; ++k) {
            uint32_t t = shared[k] | (seen[k] & cells[k]);
            // In two-bit fields a character counts once, when both of its states are shared:
            // shared 01, seen 11 and a taxon with 10 give 11, which adds 1. In the other cells
            // each shared state adds 1, not each character.
            total += k < nc2 ? __builtin_popcount(t & (t >> 1) & 0x55555555u) : __builtin_popcount(t);
        }
        for (int j = 0; j < nc16 + nc32; ++j) {
            uint32_t v = fitchset(cells, j);
            if (v == fitch_all(j)) continue;
            uint32_t t = fitchset(shared, j) | (fitchset(seen, j) & v);
            // A wide character adds 1 when at least two of its states are shared, however many
            // there are.
            total += __builtin_popcount(t) > 1;
        }
        return total;
    }
};

// Set-up common to the builders: the random sequence with the seed, the
// outgroup randomization; returns the taxon whose data stand in the outgroup's
// place (0 for none).
int draw_sequence(short* tree, int seed)
{
    sch_curtree = tree;
    int saved = ranseed;
    // The seed is in force for randomlist only; the previous ranseed is put back straight
    // afterwards.
    ranseed = seed;
    randomlist(ntax, ladd, 0, nullptr);
    ranseed = saved;
    int r = 0;
    if (randomize_outgroup && !use_constraints && !have_asymmetric) {
        r = riduda_rand() % ntax;
        // A draw of 0 needs no exchange, because taxon 0 already holds the outgroup's place. A
        // caller that gets a nonzero r has to exchange the data again on each way out, including
        // exceptions.
        if (r) switch_pems(r);
    }
    return r;
}

void install_checkers()
{
    if (doautowt) {
        // The checkers are chosen as if dozolf were off, and the flag returns to its value before
        // any pricing starts.
        unsigned char saved = dozolf;
        dozolf = 0;
        set_score_checkers();
        dozolf = saved;
    }
}

void undo_outgroup(int r)
{
    if (!r) return;
    // After a user stop the tree is left as it is, but the data are still exchanged back.
    if (!userstop) fix_outgroup(r);
    switch_pems(r);
}

void join_and_reoptimize(short* tree, int t, int v)
{
    join_at(tree, t, v);
    // The tally is taken after the join, when the new node exists, and before reoptimization
    // updates the state sets.
    if (dozolf) tally_char_steps_between(t, v);
    reoptimize_after_move(t, -1);
}

bool stop_requested(int i)
{
    // The first report comes at taxon 175, since 150 itself fails the first test. Between reports
    // userstop is not looked at, so a stop takes effect at the next multiple of 25.
    if (i > 150 && i % 25 == 0) {
        report_search_status(0, -1.0);
        return userstop != stop_none;
    }
    return false;
}

// Copies of the negative-constraint bookkeeping while candidates are weighed.
struct negative_copies {
    uint32_t* sets = nullptr;
    uint32_t* singles = nullptr;
    uint32_t* info = nullptr;

    // The blocks come from the arena and have no destructor; the loset in wagner_with_sas releases
    // them. Without negative constraints the pointers stay null and save and restore do nothing.
    void take()
    {
        if (!cncneg) return;
        uint32_t n = static_cast<uint32_t>(cncneg);
        sets = lo_alloc<uint32_t>(n);
        singles = lo_alloc<uint32_t>(n);
        info = lo_alloc<uint32_t>(n);
    }
    void save() const
    {
        if (!cncneg) return;
        size_t bytes = sizeof(uint32_t) * static_cast<size_t>(cncneg);
        memcpy(sets, cnegsets, bytes);
        memcpy(singles, cnegsinglesets, bytes);
        memcpy(info, cneginfomsk, bytes);
    }
    void restore() const
    {
        if (!cncneg) return;
        size_t bytes = sizeof(uint32_t) * static_cast<size_t>(cncneg);
        memcpy(cnegsets, sets, bytes);
        memcpy(cnegsinglesets, singles, bytes);
        memcpy(cneginfomsk, info, bytes);
    }
};

// Adds taxa from position 3 on, each chosen among the next selected_addseqs
// candidates by the criterion in force.
void add_selected(short* tree)
{
    negative_copies copies;
    copies.take();
    // Matches the single entry of xrandseq that wagner_with_sas fills before the call;
    // grow_insertion_order updates it after each taxon.
    int used_positions = 1;
    for (int i = 3; i < ntax; ++i) {
        if (stop_requested(i)) return;
        // Set once per step, not per candidate: under the minimum criterion a bound tightened by
        // one candidate also cuts short the pricing of the next ones. The other criteria never
        // tighten it, as they need worst costs in full.
        ichk.bound = NO_BOUND;
        double value = start_value();
        int chosen = i, chosen_node = -1, last_n = 0, last_rnd = 0;
        int weighed = 0;
        for (int l = i; l < ntax && weighed < selected_addseqs; ++l, ++weighed) {
            int t = ladd[l];
            // tree[ntax] holds the number of the next free node, so the candidate looks as if it
            // hung from the node its join would create. It goes back to 0 after weighing, the mark
            // of a taxon that is not in the tree.
            tree[t] = tree[ntax];
            copies.save();
            if (cncneg) note_negative_fields(t);
            int s = wagner_start_node(t);
            bool passed = price_branch(t, s);
            double best = passed ? ichk.cost : NO_BOUND;
            double worst = ichk.cost;
            int best_node = s;
            // When the start branch is refused under these constraints its cost must not limit the
            // search, so the first branch that passes can become the best.
            if (use_matconstraints && !passed) ichk.bound = best = NO_BOUND;
            int n = list_wagner_branches(s);
            int rnd = riduda_rand();
            int scan = used_positions > n ? used_positions : n;
            for (int k = 0; k < scan; ++k) {
                int pos = xrandseq[k];
                // One random order serves all candidates, while the branch list may differ in
                // length between them; positions past the end of this list are skipped.
                if (pos >= n) continue;
                int e = waglist[pos];
                int a = lef[e], b = rig[e];
                // The low bit of the draw decides which of the two sister branches is priced
                // first, and so which one wins when their costs tie.
                if (!(rnd & 1)) {
                    int swap = a;
                    a = b;
                    b = swap;
                }
                for (int x : {a, b}) {
                    bool ok = price_branch(t, x);
                    double cost = ichk.cost;
                    if (cost > worst) worst = cost;
                    if (ok && cost < best) {
                        best = cost;
                        best_node = x;
                        if (use_minimum_addseq == 1) tighten(cost);
                    }
                }
            }
            // Weighing a candidate must leave no trace, or the next one would be judged with
            // constraint fields that include this taxon.
            copies.restore();
            tree[t] = 0;
            last_n = n;
            last_rnd = rnd;
            if (criterion_takes(best, worst, value)) {
                chosen = l;
                chosen_node = best_node;
                // No later candidate can have a lower best cost than 0.
                if (use_minimum_addseq == 1 && best == 0) break;
            }
        }
        int t = ladd[chosen];
        // No candidate met the criterion, for instance when every branch was refused; the taxon at
        // position i then goes to its start branch.
        if (chosen_node < 0) chosen_node = wagner_start_node(t);
        // Noted again because restore dropped what was recorded during weighing, this time for
        // good.
        if (cncneg) note_negative_fields(t);
        // The exchange keeps ladd the true order of addition, and the taxon passed over remains
        // available for later steps.
        ladd[chosen] = ladd[i];
        ladd[i] = static_cast<short>(t);
        grow_insertion_order(last_n, used_positions, last_rnd);
        tree[t] = tree[ntax];
        join_and_reoptimize(tree, t, chosen_node);
        if (use_constraints) constraints_after_join(t, chosen_node);
    }
}

// --- node clusters of Wagner trees -----------------------------------------------------------

// Adds node x's branch cells from..to into cluster k (union and its copy).
void or_into_cluster(int x, int k, int from, int to)
{
    // The range is inclusive and clipped to char_cells. Bits are only added, so a cluster that
    // lost members has to be cleared and rebuilt.
    node_cluster_rec& r = clusmat[k];
    const uint32_t* up = pem[x].up;
    for (int c = from; c <= to && c < char_cells; ++c) {
        r.union_cells[c] |= up[c];
        r.saved_union[c] = r.union_cells[c];
    }
}

void clear_cluster_sets(node_cluster_rec& r, int from, int to)
{
    for (int c = from; c <= to && c < char_cells; ++c) r.union_cells[c] = r.saved_union[c] = 0;
    clear_cluster_costs(r);
}

// The members of every cluster in breadth-first order from sis[0], grouped by
// cluster, the clusters in the order of their first member.
struct cluster_walk {
    short* order;                         // hinod entries: the walk, then the grouped members
    short* grouped;
    int* first;                           // per cluster its first member in grouped; -1 none
    int* count;
    short* clusters;                      // the clusters in walk order
    int nclusters = 0;

    void alloc()
    {
        order = lo_alloc<short>(static_cast<uint32_t>(hinod));
        grouped = lo_alloc<short>(static_cast<uint32_t>(hinod));
        first = lo_alloc<int>(static_cast<uint32_t>(maxclustnum + 1));
        count = lo_alloc<int>(static_cast<uint32_t>(maxclustnum + 1));
        clusters = lo_alloc<short>(static_cast<uint32_t>(maxclustnum + 1));
    }

    void walk()
    {
        // A counting sort with count used twice: first for cluster sizes, then, reset to 0, as the
        // fill position, ending as the size again. If the walk meets clusters 2, 0, 2, 0, clusters
        // is {2, 0}, first[2] is 0 and first[0] is 2. Read first only for clusters listed in
        // clusters.
        for (int k = 0; k < numclusters; ++k) count[k] = 0;
        int n = 0;
        order[n++] = sis[0];
        for (int i = 0; i < n; ++i) {
            int x = order[i];
            if (x >= ntax) {
                order[n++] = lef[x];
                order[n++] = rig[x];
            }
        }
        nclusters = 0;
        for (int i = 0; i < n; ++i) {
            int k = isinclu[order[i]];
            if (!count[k]++) clusters[nclusters++] = static_cast<short>(k);
        }
        int at = 0;
        for (int c = 0; c < nclusters; ++c) {
            int k = clusters[c];
            first[k] = at;
            at += count[k];
            count[k] = 0;
        }
        for (int i = 0; i < n; ++i) {
            int k = isinclu[order[i]];
            grouped[first[k] + count[k]++] = order[i];
        }
    }
};

// New clusters for the tree built so far, and the union sets of the clusters
// whose membership changed.
void recluster(short* tree)
{
    int top = tree[ntax];
    // Kept for comparison, because set_node_clusters rewrites isinclu.
    memcpy(old_isinclu, isinclu, static_cast<size_t>(top) * sizeof(short));
    binmksis(tree);
    binoptlist(tree, nodlist);
    set_node_clusters(1);
    // For a taxon a zero ancestor means not yet added; an inner node is in use when it lies below
    // the next free number. Entry ntax is that counter, not a node.
    auto in_tree = [&](int x) { return x != ntax && (x < ntax ? tree[x] != 0 : x < top); };
    int nnew = 0;
    for (int x = 0; x < top; ++x) {
        if (!in_tree(x) || isinclu[x] == old_isinclu[x]) continue;
        // The cluster a node has left may hold states no remaining member has, and a union cannot
        // be subtracted from, so its whole range is marked for rebuilding.
        if (old_isinclu[x] < numclusters) {
            node_cluster_rec& r = clusmat[old_isinclu[x]];
            r.changed = 1;
            r.first_changed = 0;
            r.last_changed = char_cells - 1;
        }
        nuclulist[nnew++] = static_cast<short>(x);
    }
    for (int k = 0; k < numclusters; ++k) {
        node_cluster_rec& r = clusmat[k];
        // A first_changed of 2000000000 stands for an empty range. All clearing is done before any
        // member is added back.
        if (r.changed && r.first_changed < 2000000000) clear_cluster_sets(r, r.first_changed, r.last_changed);
    }
    for (int x = 0; x < top; ++x) {
        if (!in_tree(x)) continue;
        node_cluster_rec& r = clusmat[isinclu[x]];
        if (!r.changed || r.first_changed >= 2000000000) continue;
        or_into_cluster(x, isinclu[x], r.first_changed, r.last_changed);
        if (have_unpacked) add_unpacked_to_cluster(x, 0);
    }
    for (int i = 0; i < nnew; ++i) {
        int x = nuclulist[i];
        or_into_cluster(x, isinclu[x], 0, nc8 - 1);
        if (have_unpacked) add_unpacked_to_cluster(x, 1);
    }
    // The value numclusters, one past the last cluster, marks nodes that belong to none.
    for (int x = 0; x < hinod; ++x)
        if (!in_tree(x) && x != ntax) isinclu[x] = static_cast<short>(numclusters);
    if (isinclu[0] < numclusters) nodzin[isinclu[0]] = 1;
    for (int k = 0; k < numclusters; ++k) {
        clusmat[k].changed = 0;
        clusmat[k].first_changed = 2000000000;
        clusmat[k].last_changed = 0;
    }
}

}  // namespace

void all_miss_to_zero()
{
    for (int t = 0; t < ntax; ++t) {
        uint32_t* cells = pem[t].down;
        // Missing data have every bit set and would otherwise seem to share every state. The
        // terminals' own sets are changed in place, so all_zero_to_miss must follow before
        // anything is priced.
        for (int k = 0; k < nc8; ++k) cells[k] &= ~full_fields(cells[k], cell_width(k));
    }
}

void all_zero_to_miss()
{
    for (int t = 0; t < ntax; ++t) {
        uint32_t* cells = pem[t].down;
        // Restores the data exactly only if no field was empty before all_miss_to_zero ran.
        for (int k = 0; k < nc8; ++k) cells[k] |= full_fields(~cells[k], cell_width(k));
    }
}

void get_best_quartet()
{
    if (ntax < 4) return;
    // Each of the three loops looks at no more than s taxa, so s of 5 means up to 125 quartets at
    // three prices each. With s at 0 the loops do not run and the sequence stays unchanged.
    int s = selected_addseqs;
    ichk.bound = NO_BOUND;
    double value = start_value();
    int qa = ladd[1], qb = ladd[2], qc = ladd[3];
    for (int i = 1, na = 0; i < ntax - 2 && na < s; ++i, ++na) {
        int a = ladd[i];
        for (int k = i + 1, nb = 0; k < ntax - 1 && nb < s; ++k, ++nb) {
            int b = ladd[k];
            // Rebuilds the three-taxon tree, so a caller has to make its own starting tree
            // afterwards.
            netnit(0, a, b);
            for (int m = k + 1, ncand = 0; m < ntax && ncand < s; ++m, ++ncand) {
                int c = ladd[m];
                // A three-taxon tree has just three branches, so these costs cover every place the
                // fourth taxon can go.
                double costs[3] = {exact_cost(c, ntax + 1), exact_cost(c, a), exact_cost(c, b)};
                double lo = costs[0], hi = costs[0];
                for (double x : costs) {
                    if (x < lo) lo = x;
                    if (x > hi) hi = x;
                }
                if (criterion_takes(lo, hi, value)) {
                    qa = a;
                    qb = b;
                    qc = c;
                }
            }
        }
    }
    int n = 0;
    // Taxon 0 is expected at ladd[0], since the copy below starts at 1. With ladd 0 5 2 7 3 and
    // the quartet 5, 7, 3 the result is 0 5 7 3 2; the rest keep their order.
    waglist[n++] = 0;
    waglist[n++] = static_cast<short>(qa);
    waglist[n++] = static_cast<short>(qb);
    waglist[n++] = static_cast<short>(qc);
    for (int i = 1; i < ntax; ++i)
        if (ladd[i] != qa && ladd[i] != qb && ladd[i] != qc) waglist[n++] = ladd[i];
    memcpy(ladd, waglist, sizeof(short) * static_cast<size_t>(ntax));
}

void get_informative_sequence()
{
    if (ntax < 6) return;
    // Lends the window size to get_best_quartet and is cleared again right after. The quartet is
    // priced before all_miss_to_zero, while missing entries are still whole.
    selected_addseqs = informative_addseqs;
    get_best_quartet();
    selected_addseqs = 0;
    all_miss_to_zero();
    // The down sets of the first two inner nodes serve as scratch space, so this must run before
    // the starting tree is built.
    state_tally tally{pem[ntax + 1].down, pem[ntax].down};
    memset(tally.seen, 0, sizeof(uint32_t) * static_cast<size_t>(char_cells));
    memset(tally.shared, 0, sizeof(uint32_t) * static_cast<size_t>(char_cells));
    for (int i = 0; i < 4; ++i) tally.place(ladd[i]);
    for (int i = 4; i < ntax; ++i) {
        int best = i, best_score = -1;
        for (int l = i; l < ntax; ++l) {
            int score = tally.score(ladd[l]);
            // Ties go to the taxon that comes first in the random sequence, and starting from -1
            // lets a score of 0 be chosen.
            if (score > best_score) {
                best_score = score;
                best = l;
            }
        }
        short t = ladd[best];
        ladd[best] = ladd[i];
        ladd[i] = t;
        tally.place(t);
    }
    all_zero_to_miss();
}

void wagner_with_sas(short* tree, int seed)
{
    if (cluster_wagner) errmsg("Cannot use selected addseqs together with clusters");
    char* mark = losegis();
    int r = draw_sequence(tree, seed);
    try {
        if (cncneg && (cncpos || use_treeconstraints)) check_addition_sequence();
        install_checkers();
        get_best_quartet();
        // Only three taxa are joined here. The quartet's fourth is merely the first candidate in
        // add_selected's opening step.
        netnit(ladd[0], ladd[1], ladd[2]);
        xrandseq[0] = 0;
        install_fit_checker();
        wagner_percentage = 0;
        add_selected(tree);
    } catch (...) {
        // The data must be back in place before the exception leaves, or the outgroup's cells
        // would stay exchanged.
        if (r) switch_pems(r);
        throw;
    }
    wagner_percentage = 0;
    undo_outgroup(r);
    loset(mark);
}

void fill_cluster_wagner()
{
    short* tree = sch_curtree;
    for (int x = 0; x < tree[ntax]; ++x)
        if (x != ntax && x < ntax && !tree[x]) isinclu[x] = static_cast<short>(numclusters);
    for (int k = 0; k < numclusters; ++k) {
        clusmat[k].changed = 0;
        clusmat[k].first_changed = 2000000000;
        clusmat[k].last_changed = 0;
    }
    if (isinclu[0] < numclusters) nodzin[isinclu[0]] = 1;  // the outgroup's cluster holds it alone
    short* queue = nuclulist;
    int n = 0;
    queue[n++] = sis[0];
    for (int i = 0; i < n; ++i) {
        int x = queue[i];
        // Cells are only added, so the unions must be empty when this starts. The walk begins at
        // sis[0], which leaves the outgroup's own cells out.
        or_into_cluster(x, isinclu[x], 0, char_cells - 1);
        if (have_unpacked) add_unpacked_to_cluster(x, 0);
        if (x >= ntax) {
            queue[n++] = lef[x];
            queue[n++] = rig[x];
        }
    }
}

int count_big_clusters()
{
    int big = 0;
    for (int k = 0; k < numclusters; ++k)
        if (nodzin[k] >= clustersize + 7) ++big;
    return big;
}

void wagner_with_clusters(short* tree, int seed)
{
    if (use_treeconstraints) errmsg("Sorry, wagner trees with node-clusters can't be done under tree-constraints");
    if (xrandom_addseq) errmsg("Sorry, wagner trees with node-clusters can't be done with random insertion sequence");
    char* mark = losegis();
    double* percent = lo_alloc<double>(static_cast<uint32_t>(ntax));
    double sum = 0;
    // Work per taxon grows with the tree, so progress follows the running sum of k rather than k
    // itself: at taxon 175 of 200 it shows 77 percent. The next loop divides by the last entry,
    // which is itself rewritten last.
    for (int k = 0; k < ntax; ++k) percent[k] = sum += static_cast<double>(k) / ntax;
    for (int k = 0; k < ntax; ++k) percent[k] = percent[k] / percent[ntax - 1] * 100;
    cluster_walk clusters;
    clusters.alloc();
    int saved_tbring = sch_tbring;
    int r = draw_sequence(tree, seed);
    int from = cluster_wagner;
    try {
        if (informative_addseqs) get_informative_sequence();
        if (cncneg && cncpos) check_addition_sequence();
        install_checkers();
        netnit(ladd[0], ladd[1], ladd[2]);
        install_fit_checker();
        wagner_percentage = 0;
        int big = 0, joins = 0;
        for (int i = 3; i < ntax; ++i) {
            if (i > 150 && i % 25 == 0) {
                wagner_percentage = static_cast<int>(percent[i]);
                report_search_status(0, -1.0);
                if (userstop) break;
            }
            // Clusters are first filled at exactly this step, so from must be at least 3 for the
            // cluster scan to have valid sets; at ntax or above clusters are never used.
            if (i == from) {
                binoptlist(tree, nodlist);
                set_node_clusters(0);
                fill_cluster_wagner();
                big = count_big_clusters();
                joins = 0;
            }
            int t = ladd[i];
            tree[t] = tree[ntax];
            ichk.bound = NO_BOUND;
            if (cncneg) note_negative_fields(t);
            int s = sis[0];
            bool passed = price_branch(t, s);
            best_insert_cost = ichk.cost;
            int best = s;
            tighten(best_insert_cost);
            if (use_matconstraints && !passed) ichk.bound = best_insert_cost = NO_BOUND;
            auto consider = [&](int x) {
                // Without dozolf the tightened bound already ensures an improvement. With it the
                // bound allows 0.01 more, so this test rejects slightly worse branches while still
                // accepting equal ones.
                if (price_branch(t, x) && (!dozolf || ichk.cost <= best_insert_cost + 1e-12)) {
                    best_insert_cost = ichk.cost;
                    best = x;
                    tighten(best_insert_cost);
                }
            };
            if (i < from) {
                int n = list_wagner_branches(s);
                int rnd = riduda_rand();
                bool reversed = rnd & 1;
                double start_cost = best_insert_cost;
                // Walking the list backwards has to put the start branch last as well, so its cost
                // is set aside here and compared after the scan, where it wins only if strictly
                // lower.
                if (reversed) ichk.bound = best_insert_cost = NO_BOUND;
                for (int k = 0; k < n; ++k) {
                    int e = waglist[reversed ? n - 1 - k : k];
                    int a = lef[e], b = rig[e];
                    if (!price_pair(t, a, b)) continue;
                    consider(a);
                    consider(b);
                }
                if (reversed && start_cost < best_insert_cost) {
                    best = s;
                    best_insert_cost = start_cost;
                }
            } else {
                clusters.walk();
                // In the cluster test the taxon takes the target's place, for which exact_cost
                // uses up sets, so its wide characters are copied there.
                for (int j = 0; j < nc16 + nc32; ++j) put_fitchset(pem[t].up, j, fitchset(pem[t].down, j));
                bool done = false;
                for (int c = 0; c < clusters.nclusters && !done; ++c) {
                    int k = clusters.clusters[c];
                    // The union holds the states of all its members, so inserting against it costs
                    // no more than against any one of them. If even that exceeds the bound, the
                    // whole cluster is skipped.
                    ichk.insert_set = clusmat[k].union_cells;
                    ichk.target_set = pem[t].down;
                    insert_checker();
                    if (ichk.within_bound && have_unpacked) unpacked_checker(k, t, 1);
                    if (!ichk.within_bound) continue;
                    for (int m = 0; m < clusters.count[k] && !done; ++m) {
                        consider(clusters.grouped[clusters.first[k] + m]);
                        // True once a cost of 0 has set the bound to -1; with dozolf the bound
                        // stays positive and the scan runs to the end.
                        done = ichk.bound < 0;
                    }
                }
            }
            int v = best;
            if (i >= from) {
                // Read before the join, while tree[v] is still the old ancestor. The taxon and its
                // new node enter the smaller of the two neighbouring clusters, the ancestor's on a
                // tie: with 12 nodes at v and 9 at the ancestor, the latter grows to 11.
                int a = tree[v];
                int kv = isinclu[v], ka = isinclu[a];
                int k = a == ntax || nodzin[kv] < nodzin[ka] ? kv : ka;
                int w = tree[t];
                isinclu[t] = isinclu[w] = static_cast<short>(k);
                nodzin[k] = static_cast<short>(nodzin[k] + 2);
                ++joins;
                if (nodzin[k] == clustersize + 7) ++big;
                sch_tbring = 1;
            }
            join_and_reoptimize(tree, t, v);
            sch_tbring = 0;
            if (use_constraints) constraints_after_join(t, v);
            // Reclustering costs a pass over the whole tree, so it waits until over a quarter of
            // the clusters are big or enough joins have piled up: with 12 clusters at the fourth
            // big one, with clustersize 10 at the 41st join.
            if (i >= from && (big > numclusters / 4 || joins > 4 * clustersize)) {
                recluster(tree);
                big = count_big_clusters();
                joins = 0;
            }
        }
    } catch (...) {
        sch_tbring = saved_tbring;
        if (r) switch_pems(r);
        throw;
    }
    sch_tbring = saved_tbring;
    wagner_percentage = 0;
    undo_outgroup(r);
    loset(mark);
}
