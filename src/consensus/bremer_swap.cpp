// Bremer supports estimated by TBR swapping: every selected tree is swapped
// within the suboptimal limit, and each group of the reference tree takes the
// cheapest rearrangement (or selected tree) that loses it. Also the pruning
// of excluded taxa and the removal of collapsed nodes that carry per-node
// values along. The options and the output are in bremer.cpp.
#include "consensus/bremer.h"
#include "search/swap/sprdist.h"
#include "consensus/groups.h"
#include "data/data.h"
#include "optim/collapse.h"
#include "optim/optim_state.h"
#include "optim/optmem.h"
#include "optim/packed.h"
#include "optim/weights.h"
#include "search/pack/search_state.h"
#include "search/swap/collapsers.h"
#include "search/swap/swap_state.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Node arrays get nodz + 1 entries because renumber_kept clears them up to and including index
// nodz.
uint32_t bremer_slots() { return static_cast<uint32_t>(nodz + 1); }

// Internal nodes of a tree renumbered from nt + 1 in the order met walking
// up from every taxon present (highest first); up(x) gives the node that
// stands for x in the new tree (the first kept node at or above it) and
// carry(x, k) the value a kept node x takes for the new node k.
template <class Kept, class Carry>
void renumber_kept(const short* tree, short* out, Kept kept, Carry carry, const signed char* excl)
{
    // fresh[x] is the new number of old node x, or -1 until x is met; the root keeps nt. The links
    // go to built first and are copied at the end, so out may be the same array as tree, which is
    // how bremer_shrinknodz calls this.
    char* mark = losegis();
    short* fresh = lo_alloc<short>(bremer_slots());
    for (int j = 0; j <= nodz; ++j) fresh[j] = -1;
    fresh[nt] = static_cast<short>(nt);
    int next = nt + 1;
    auto up = [&](int x) {
        while (x != nt && !kept(x)) x = tree[x];
        return x;
    };
    short* built = lo_alloc<short>(bremer_slots());
    for (int j = 0; j <= nodz; ++j) built[j] = 0;
    // Take nt = 5, taxa 3 and 4 on node 7, node 7 and taxon 2 on node 6, and 6 on the root. Taxon
    // 4 meets 7 first, so 7 becomes 6 and 6 becomes 7. If 7 is not kept, taxon 4 goes straight to
    // old 6, which stays 6, and built[5] ends as 7.
    for (int t = nt - 1; t >= 0; --t) {
        if (!tree[t] || excluded(excl, t)) continue;
        int a = up(tree[t]);
        bool met = fresh[a] >= 0;
        if (!met) fresh[a] = static_cast<short>(next++);
        built[t] = fresh[a];
        // Climbs only while the nodes are newly numbered. On reaching one that already has a
        // number, the link to it is still written and then the loop ends, since an earlier taxon
        // linked the rest of the path. So carry runs once for a kept internal node.
        for (int x = a; !met && x != nt;) {
            int y = up(tree[x]);
            met = fresh[y] >= 0;
            if (!met) fresh[y] = static_cast<short>(next++);
            built[fresh[x]] = fresh[y];
            carry(x, fresh[x]);
            x = y;
        }
    }
    // The root's entry is not a link: it holds one past the highest node in use, the bound that
    // loops over internal nodes rely on.
    built[nt] = static_cast<short>(next);
    memcpy(out, built, sizeof(short) * static_cast<size_t>(nodz));
    loset(mark);
}

// Sizes (taxa present) of every node of a tree, and its lists of descendants.
void sizes_and_lists(const short* tree, short* size, short* first, short* next)
{
    int top = tree[nt];
    for (int j = 0; j < top; ++j) size[j] = 0, first[j] = next[j] = -1;
    // Counting down and inserting at the front leaves the lists in rising node order. Absent taxa
    // (link 0) and the root, whose entry is a bound, are put in no list.
    for (int j = top - 1; j >= 0; --j) {
        if (j == nt || !tree[j]) continue;
        next[j] = first[tree[j]];
        first[tree[j]] = static_cast<short>(j);
    }
    for (int t = 0; t < nt; ++t) {
        if (!tree[t]) continue;
        // A taxon adds one to itself and to its ancestors. The walk must stop at the root before
        // reading tree[nt], which would lead to a node number that is not an ancestor.
        for (int x = t;; x = tree[x]) {
            ++size[x];
            if (x == nt) break;
        }
    }
}

// The swap set-up that must end whichever way the command ends: the
// collapsing rule in force and the Bremer arrays.
struct swap_bremer_scope {
    // Saved on construction, so the scope must be declared before reset_collapsers changes the
    // rule, as bremer_with_branch_swapping does.
    collapse_rule rule = current_collapsing_rule();
    ~swap_bremer_scope()
    {
        reset_collapsers(rule);
        // The arrays are arena memory released at the end of the calculation, so the global
        // pointers must not outlive it.
        global_bremer_value = global_RFD_value = nullptr;
        store_swaps_for_bremer = 0;
    }
};

}  // namespace

void prune_excluded_taxa(const short* tree, short* pruned, const signed char* excluded_taxa, double* values)
{
    char* mark = losegis();
    short* branches = zlo_alloc<short>(bremer_slots());
    signed char* holds = zlo_alloc<signed char>(bremer_slots());
    for (int t = 0; t < nt; ++t) {
        if (!tree[t] || excluded(excluded_taxa, t)) continue;
        // branches[p] counts the descendants of p that hold an included taxon. Stopping at a node
        // already marked keeps two taxa of one descendant from counting it twice.
        for (int x = t; x != nt && !holds[x]; x = tree[x]) {
            holds[x] = 1;
            ++branches[tree[x]];
        }
    }
    double* carried = lo_alloc<double>(bremer_slots());
    // A node with a single remaining branch holds the same included taxa as that branch, so it is
    // dropped. The root stays whatever its count.
    auto kept = [&](int x) { return x == nt || branches[x] >= 2; };
    renumber_kept(tree, pruned, kept,
                  [&](int x, int k) {
                      // The dropped nodes between x and the next kept node have the same included
                      // taxa as x, so they merge into one group, which takes the largest value.
                      // With 2 at x and 5 at the dropped node above it, the new node gets 5; an
                      // unset support wins over any smaller value.
                      double v = values[x];
                      for (int a = tree[x]; a != nt && !kept(a); a = tree[a])
                          if (values[a] > v) v = values[a];
                      carried[k] = v;
                  },
                  excluded_taxa);
    for (int t = 0; t < nt; ++t)
        if (excluded(excluded_taxa, t)) pruned[t] = 0;
    int top = pruned[nt];
    // Written back only now, because carry was still reading values by the old numbers. Slots past
    // the new top are cleared so that no value of a vanished node remains.
    for (int j = nt + 1; j < top; ++j) values[j] = carried[j];
    for (int j = top; j < nodz; ++j) values[j] = 0;
    loset(mark);
}

void bremer_shrinknodz(short* tree, const short* collapse, double* values, int canonical)
{
    char* mark = losegis();
    double* carried = lo_alloc<double>(bremer_slots());
    // Input and output are the same tree; this works because renumber_kept builds the links apart.
    // The values need carried for the same reason: old and new numbers overlap in another order.
    renumber_kept(
        tree, tree, [&](int x) { return x == nt || !collapse[x]; }, [&](int x, int k) { carried[k] = values[x]; },
        nullptr);
    int top = tree[nt];
    for (int j = nt + 1; j < top; ++j) values[j] = carried[j];
    loset(mark);
    // The values are passed along so that they follow their nodes through the second renumbering.
    if (canonical) reset_nodz_doublep(tree, values);
}

void compare_and_store_swap_bremers(const short* tree, const double* tree_values, double* best,
                                    const short* reference, double own)
{
    char* mark = losegis();
    short* size = lo_alloc<short>(bremer_slots());
    short* first = lo_alloc<short>(bremer_slots());
    short* next = lo_alloc<short>(bremer_slots());
    short* rsize = lo_alloc<short>(bremer_slots());
    short* rfirst = lo_alloc<short>(bremer_slots());
    short* rnext = lo_alloc<short>(bremer_slots());
    short* stack = lo_alloc<short>(bremer_slots());
    sizes_and_lists(tree, size, first, next);
    sizes_and_lists(reference, rsize, rfirst, rnext);
    // the node of tree at or above x that first has at least n taxa
    auto climb = [&](int x, int n) {
        while (x != nt && size[x] < n) x = tree[x];
        return x;
    };
    // A group is looked up by size: each of its n taxa climbs in tree to the first node with at
    // least n taxa, and all must arrive at the same node f with exactly n. Equal size plus
    // inclusion means the same taxa. For a group of 3, a tree going from a node of 2 straight to
    // one of 4 fails on the size.
    for (int g = reference[nt] - 1; g > nt; --g) {
        int n = rsize[g];
        int f = -1;
        bool holds = true;
        int sp = 0;
        stack[sp++] = static_cast<short>(g);
        while (sp && holds) {
            int x = stack[--sp];
            if (x >= nt) {
                for (int c = rfirst[x]; c >= 0; c = rnext[c]) stack[sp++] = static_cast<short>(c);
                continue;
            }
            // A taxon missing from tree makes the group count as lost, whatever its other taxa do.
            if (!tree[x]) {
                holds = false;
                break;
            }
            int y = climb(x, n);
            if (f < 0) f = y;
            holds = y == f && size[f] == n;
        }
        // A tree lacking the group costs only its own difference; one holding it adds the cost of
        // losing it by swapping. With own 2 and a node value of 3, the candidate is 2 or 5, and
        // best keeps the minimum over the calls, so the caller must set best to unset first.
        double v = own;
        if (holds && f >= 0) {
            // An unset value says nothing about this group, so best is left alone; adding own
            // would also spoil the exact test for unset.
            if (tree_values[f] == BREMER_UNSET) continue;
            v = tree_values[f] + own;
        }
        if (v < best[g]) best[g] = v;
    }
    loset(mark);
}

double bremer_excess(const double* a, const double* b)
{
    // One-sided on purpose of the formula: with weights 1, a = 3, 1 and b = 1, 2, the result is 2,
    // and with the arguments exchanged it is 1.
    double e = 0;
    for (int c = 0; c < nc; ++c)
        if (a[c] > b[c]) e += charcodes[c].weight * (a[c] - b[c]);
    return e;
}

double bremer_char_scores(const short* tree, double* scores)
{
    // The fits copied below are read after this pass, so they belong to the given tree. A null
    // scores asks for the total alone.
    double score = packdownpass(tree);
    if (scores)
        for (int c = 0; c < nc; ++c) {
            const charcode_rec& r = charcodes[c];
            scores[c] = r.active && r.type != LANDMARK_TYPE ? r.fit : 0;
        }
    return score;
}

// The supports of one tree's groups by TBR swapping from it: absolute or
// relative (relative), or both combined (ignorelong 2), left per node in
// global_bremer_value or global_RFD_value.
static void effect_swap_bremer(short* tree, const signed char* excl, int relative)
{
    // The same number as BREMER_UNSET; the caller recognizes untouched nodes by exact equality, so
    // the two must stay equal.
    constexpr double NEVER = 4294967295.0;
    char* mark = losegis();
    short* supp;
    signed char* exl;
    swap_collapse_off off;
    swap_collapse_prepare(tree, 2, supp, exl, excl);
    for (int n = 0; n < hinod; ++n) {
        supp[n] = 1;
        global_bremer_value[n] = global_RFD_value[n] = NEVER;
    }
    double fk = dozolf && ignorelong == 2 ? fitf_at(basic_steps() + 1) : 1;
    swap_collapse_limit(tree);
    tbrswap(tree, 0, 1);
    swapcollapse = 0;
    // Combined supports are chosen by ignorelong, not by the argument relative, so a caller asking
    // for kind 2 must have ignorelong at 2. The nodes are still in the numbering used while
    // swapping.
    if (ignorelong == 2)
        for (int n = hinod - 1; n > ntax; --n) {
            double& B = global_bremer_value[n];
            double& R = global_RFD_value[n];
            if (B == NEVER) continue;
            // If either measure is zero the combined support is zero. Settling this first also
            // keeps B out of the division u / B when it is 0; under dozolf a relative value within
            // 1e-9 of zero counts as zero.
            if (dozolf && R != 0 && R > -1e-9 && R < 1e-9) B = R = 0;
            else if (R == 0) B = 0;
            else if (B == 0) R = 0;
            else {
                double Rp = R * (1 - bremer_combine_prob);
                bool negative = false;
                if (Rp < 0) {
                    if (B >= 0) errmsg("Sorry, some error occured calculating combined bremer supports");
                    Rp = -Rp;
                    B = -B;
                    negative = true;
                }
                double u = bremer_combine_ultrafactor;
                if (dozolf && !userdef_weighting_func) u *= fk;
                // With Rp = 0.4 and u = 1, the usual form gives 0.4 for B = 1 and about 0.63 for B
                // = 2, nearing 1 as B grows. The alternative gives 0.4 and 0.64. Both return Rp
                // when B equals u.
                double S = use_alt_combrem ? 1 - pow(1 - Rp, B / u) : pow(Rp, u / B);
                if (S > 1) S = 1;
                B = negative ? -S : S;
            }
        }
    double* scratch = lo_alloc<double>(static_cast<uint32_t>(hinod > 0 ? hinod : 1));
    const double* from = ignorelong == 2 || !relative ? global_bremer_value : global_RFD_value;
    // The source and the destination of the unpacking are the same global array in all cases, so
    // the values must be set aside before they are rewritten under the full node numbers.
    for (int n = 0; n < hinod; ++n) scratch[n] = from[n];
    double* to = relative && ignorelong != 2 ? global_RFD_value : global_bremer_value;
    unpack_one_tree_for_swap_bremer(tree, scratch, to);
    // The caller reads global_RFD_value for any nonzero kind, so the combined values are copied
    // there.
    if (ignorelong == 2)
        for (int n = 0; n < nodz; ++n) global_RFD_value[n] = global_bremer_value[n];
    loset(mark);
}

// Own differences of the trees swapped, on the packed data: the score above
// the best one (absolute supports) or the largest relative fit difference to
// a tree of the best score (relative and combined supports).
static void own_differences(const signed char* trees, int kind, std::vector<double>& own)
{
    int T = trees_in_mem;
    char* mark = losegis();
    std::vector<double> score(static_cast<size_t>(T), 0.0);
    std::vector<short*> packed(static_cast<size_t>(T), nullptr);
    // The best score must be known before any difference is taken, hence two passes. The packed
    // copies stay in the arena until the end because the second pass compares them pairwise.
    for (int i = 0; i < T; ++i) {
        if (!selected(trees, i)) continue;
        short* t = lo_alloc<short>(bremer_slots());
        memcpy(t, mem_tree[i], sizeof(short) * static_cast<size_t>(nodz));
        pack_one_tree(t);
        packed[static_cast<size_t>(i)] = t;
        score[static_cast<size_t>(i)] = schoptimize(t, sch_score);
        if (score[static_cast<size_t>(i)] < besbrescore) besbrescore = score[static_cast<size_t>(i)];
    }
    for (int i = 0; i < T; ++i) {
        if (!selected(trees, i)) continue;
        double s = score[static_cast<size_t>(i)];
        // Scores 100, 102 and 103 give own differences 0, 2 and 3.
        if (!kind) {
            own[static_cast<size_t>(i)] = s - besbrescore;
            continue;
        }
        // Trees of the best score keep the 0 that own was filled with.
        if (s == besbrescore) continue;
        double most = 0;
        for (int b = 0; b < T; ++b) {
            if (!selected(trees, b) || score[static_cast<size_t>(b)] != besbrescore) continue;
            double r = RFD_from_scratch(packed[static_cast<size_t>(i)], packed[static_cast<size_t>(b)]);
            if (r > most) most = r;
        }
        own[static_cast<size_t>(i)] = most;
    }
    loset(mark);
}

void bremer_with_branch_swapping(double* values, double* best, short* reference, int add_own,
                                 const signed char* trees, const signed char* excluded_taxa, int kind)
{
    swap_bremer_scope scope;
    if (kind && !track_asym_indcosts && have_asymmetric) {
        joinem("\nNote: with asymmetric Sankoff characters, relative fit differences\n"
               "with rearranged tree calculated only approximately during TBR");
        joinem("\nUse \"cost &;\" command to calculate exactly (more memory/time)\n");
    }
    if (kind && relative_suboptimal <= 0)
        errmsg("To calculate relative bremer supports with TBR, you must specify a relative suboptimal value");
    if (excluded_taxa && excluded(excluded_taxa, outgroup))
        myerr("Cannot exclude outgroup taxon (%i = %s) for TBR bremer calculations", outgroup, taxname[outgroup]);
    // Comes after scope has saved the rule in force.
    reset_collapsers(collapse_tbr);
    // only the trees swapped are checked
    used_trees used(trees);
    prepare_swap_collapse(used);
    int T = trees_in_mem;
    std::vector<double> own(static_cast<size_t>(T), 0.0);
    // Starts at the unset value so that any real score in own_differences lowers it.
    besbrescore = BREMER_UNSET;
    if (add_own) own_differences(trees, kind, own);
    char* start = losegis();
    global_bremer_value = lo_alloc<double>(bremer_slots());
    global_RFD_value = lo_alloc<double>(bremer_slots());
    for (int j = nt + 1; j < nodz; ++j) values[j] = best[j] = BREMER_UNSET;
    brescorediff = 0;
    short* work = lo_alloc<short>(bremer_slots());
    short* pruned = lo_alloc<short>(bremer_slots());
    double* tv = lo_alloc<double>(bremer_slots());
    int total = count_selected(trees, T), done = 0;
    for (int i = 0; i < T; ++i) {
        if (!selected(trees, i)) continue;
        dildit(done++, total, "TBR-swapping");
        // Swapping works on a copy; the tree in memory must stay as it is.
        memcpy(work, mem_tree[i], sizeof(short) * static_cast<size_t>(nodz));
        store_swaps_for_bremer = 1;
        for (int j = 0; j < nodz; ++j) global_bremer_value[j] = global_RFD_value[j] = BREMER_UNSET;
        effect_swap_bremer(work, excluded_taxa, kind);
        const double* from = kind ? global_RFD_value : global_bremer_value;
        for (int j = 0; j < nodz; ++j) tv[j] = j > nt ? from[j] : 0;
        const short* swapped = work;
        // The values are pruned together with the tree, so that tv follows the new node numbers
        // before the groups are matched.
        if (excluded_taxa && any_excluded(excluded_taxa)) {
            prune_excluded_taxa(work, pruned, excluded_taxa, tv);
            swapped = pruned;
        }
        brescorediff = add_own ? own[static_cast<size_t>(i)] : 0;
        compare_and_store_swap_bremers(swapped, tv, best, reference, brescorediff);
    }
    erdil();
    for (int j = nt + 1; j < nodz; ++j) {
        values[j] = best[j];
        // Unset supports are not scaled, or callers could no longer recognize them by equality.
        // best keeps the unscaled fractions.
        if (kind && values[j] != BREMER_UNSET) values[j] *= 100;
    }
    loset(start);
}
