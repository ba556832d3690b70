// Combining the groups of trees: "mixtrees" builds a supertree of trees with
// different taxa from their groups, deciding where it can whether the taxa
// absent from a group's tree lie inside or outside it, over random orders of
// the groups; "tzert" puts onto one tree every group of another that
// contradicts none of its own.
#include "consensus/mixtrees.h"
#include "consensus/groups.h"
#include "consensus/strict.h"
#include "data/data.h"
#include "data/scopes.h"
#include "optim/optim_state.h"
#include "shell/progress.h"
#include "shell/settings.h"
#include "trees/diagram.h"
#include "trees/treemodel.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include <cstdio>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Groups a and b share a taxon and each holds one the other lacks.
bool contradict(int a, int b)
{
    // Two groups are compatible when they are disjoint or one holds the other, so all three flags
    // must be set for a conflict. {A,B,C} against {A,B} leaves yonly false and passes, while {A,B}
    // against {B,C} sets all three.
    const uint32_t* x = gsbits[a];
    const uint32_t* y = gsbits[b];
    bool both = false, xonly = false, yonly = false;
    for (int w = 0; w < bitwords; ++w) {
        both |= (x[w] & y[w]) != 0;
        xonly |= (x[w] & ~y[w]) != 0;
        yonly |= (y[w] & ~x[w]) != 0;
    }
    return both && xonly && yonly;
}

// Every stored group counts; a group stored after the first n that
// contradicts one of them does not.
void get_rid_of_contradicted_groups(int n)
{
    // The counts are used as keep or drop marks: 2 stays above the gsmincount of 1 that the caller
    // sets before building the tree, and 0 falls below it.
    for (int g = 0; g < gsnum; ++g) gsstored[g].count = 2;
    for (int j = n; j < gsnum; ++j)
        for (int i = 0; i < n; ++i)
            if (contradict(i, j)) {
                gsstored[j].count = 0;
                break;
            }
}

}  // namespace

// The groups of x are stored first, so gsnum at that moment splits the table: entries below n come
// from x and can't be dropped, and those from n on were added by y and must agree with all of the
// first n. Swapping the two addgroups calls would swap which tree wins.
void zert_groups_onto_tree(const short* x, const short* y, short* result)
{
    // The test compares addresses, so the same buffer slot given twice is simply copied.
    if (x == y) {
        memcpy(result, x, sizeof(short) * static_cast<size_t>(nodz));
        return;
    }
    arena_marks marks;
    consnt = nt;
    excluding_taxa = 0;
    int saved = collapse_consensuses;
    collapse_consensuses = 0;
    // The destructor puts the caller's setting back on each way out of the scope. The zero set
    // before it must hold for both the group collection and the tree building.
    struct restore {
        int v;
        ~restore() { collapse_consensuses = v; }
    } back{saved};
    alloc_group_tables();
    initmpbits(nullptr);
    gsmincount = 1;
    bistree = x;
    addgroups(nullptr);
    int n = gsnum;
    bistree = y;
    addgroups(nullptr);
    get_rid_of_contradicted_groups(n);
    gsmincount = 1;
    formtree(result, nullptr, nullptr);
}

// The new tree is written into the first free slot, and trees_in_mem grows only after the slot has
// been filled, cleared of old group marks and named. Both tree numbers are checked before anything
// is written.
void tzertcom()
{
    chktreespace();
    long x = gtnu();
    isatree(x);
    long y = gtnu();
    isatree(y);
    refuse_words_left();
    int slot = trees_in_mem;
    zert_groups_onto_tree(mem_tree[x], mem_tree[y], mem_tree[slot]);
    if (treegroup_available()) clear_tree_groups(slot);
    char name[64];
    snprintf(name, sizeof name, "Tree_%li_on_%li_", x, y);
    assigntgroups(name, slot, slot + 1);
    ++trees_in_mem;
    recalctree = 1;
    myp("Inserted tree %li onto %li (as tree %i)\n", x, y, slot);
}

// --- "mixtrees" ---------------------------------------------------------------------------------

namespace {

using mix_taxon_set = std::vector<uint32_t>;

// One group of an input tree: the taxa inside it, the included taxa absent
// from its tree (which may lie inside or outside it), and its status.
struct mix_group {
    // The two sets stay disjoint: a taxon in neither is known to lie outside the group. Work on a
    // group only moves taxa from miss into in, or drops them from miss to outside, so miss can
    // only shrink.
    mix_taxon_set in, miss;
    int size = 0, nmiss = 0, tree = 0;
    int status = 1;                       // 1 accepted, 0 contradicted, -1 undefined, -2 duplicate
    int changed = 0;                      // pass of the last change of its sets
};

// State shared by all mixes of one command. The choice of trees and taxa is fixed before the first
// mix, while misstax gathers marks over the mixes and is read once at the end.
struct mix_run {
    std::vector<int> trees;               // selected trees
    std::vector<signed char> excl;        // per taxon: left out
    std::vector<char> misstax;            // taxa left undefined by some order
    int words = 0;
    bool conslike = false;
    bool show_incomps = false;
};

// With nb set, this asks whether a holds something b lacks, so a false answer means that a is a
// subset of b. Both sets must have the same number of words.
bool any_of_words(const mix_taxon_set& a, const mix_taxon_set& b, bool nb)
{
    for (size_t w = 0; w < a.size(); ++w)
        if (a[w] & (nb ? ~b[w] : b[w])) return true;
    return false;
}

int count_bits(const mix_taxon_set& s)
{
    int n = 0;
    for (uint32_t w : s) n += __builtin_popcount(w);
    return n;
}

// Whether a third group contradicts group i once the taxa absent from both
// trees of i and j (both) may lie anywhere.
bool chekontra(const std::vector<mix_group>& g, size_t i, size_t j, const mix_taxon_set& both)
{
    // Only group i is tested because the caller comes here when the in-sets of i and j are equal.
    // Taxa that c might still hold don't count as outside it, nor do those in both count as
    // outside a, so only conflicts that are already certain are reported.
    const mix_group& a = g[i];
    for (size_t m = 0; m < g.size(); ++m) {
        if (m == i || m == j) continue;
        const mix_group& c = g[m];
        bool overlap = false, aout = false, cout = false;
        for (size_t w = 0; w < a.in.size(); ++w) {
            overlap |= (a.in[w] & c.in[w]) != 0;
            aout |= (a.in[w] & ~c.in[w] & ~c.miss[w]) != 0;
            cout |= (c.in[w] & ~a.in[w] & ~both[w]) != 0;
        }
        if (overlap && aout && cout) return true;
    }
    return false;
}

// Does nothing when the set is unchanged, because the changed flag drives another pass and a false
// report would keep the loop of passes running.
void set_miss(mix_group& g, const mix_taxon_set& m, int pass, bool& changed)
{
    if (m == g.miss) return;
    g.miss = m;
    g.nmiss = count_bits(m);
    g.changed = pass;
    changed = true;
}

// Taxa of from's missing set taken into the group: in-set grows, missing shrinks.
void take_in(mix_group& g, const mix_taxon_set& add, int pass, bool& changed)
{
    bool any = false;
    for (size_t w = 0; w < add.size(); ++w)
        if (add[w] & ~g.in[w]) any = true;
    if (!any) return;
    for (size_t w = 0; w < add.size(); ++w) {
        g.in[w] |= add[w];
        g.miss[w] &= ~add[w];
    }
    g.size = count_bits(g.in);
    g.nmiss = count_bits(g.miss);
    g.changed = pass;
    changed = true;
}

// One pass over all pairs of groups from different trees, moving taxa out of the undecided sets
// where the pair settles them. Changes are made in place and later pairs see them, so the outcome
// can depend on the order of g, which is why the caller shuffles trees and nodes. Returns whether
// anything moved.
bool fillmissing(std::vector<mix_group>& g, int& lastouch)
{
    bool changed = false;
    if (g.size() < 2) return false;
    size_t W = g[0].in.size();
    for (size_t i = 0; i < g.size(); ++i)
        for (size_t j = i + 1; j < g.size(); ++j) {
            mix_group& a = g[i];
            mix_group& b = g[j];
            // A pair is worth another look only if one of its groups changed in this pass or the
            // one before. On the first pass lastouch is 1 and changed is 0, so the test 0 < 0
            // fails and no pair is skipped for its age.
            if ((!a.nmiss && !b.nmiss) || a.tree == b.tree || (a.changed < lastouch - 1 && b.changed < lastouch - 1)) continue;
            // Di and Dj are certain differences: a taxon of one group that the other's tree places
            // outside. Ei and Ej also count taxa the other tree lacks, which Li and Lj single out.
            // Cross marks a taxon absent from one tree that the other tree has outside its group.
            bool overlap = false, Di = false, Dj = false, Ei = false, Ej = false, Li = false, Lj = false, Both = false,
                 Cross = false;
            for (size_t w = 0; w < W; ++w) {
                uint32_t ii = a.in[w], ij = b.in[w], mi = a.miss[w], mj = b.miss[w];
                overlap |= (ii & ij) != 0;
                Di |= (ii & ~ij & ~mj) != 0;
                Dj |= (ij & ~ii & ~mi) != 0;
                Ei |= (ii & ~ij) != 0;
                Ej |= (ij & ~ii) != 0;
                Li |= (ii & mj) != 0;
                Lj |= (ij & mi) != 0;
                Both |= (mi & mj) != 0;
                Cross |= (mi & ~ij & ~mj) != 0 || (mj & ~ii & ~mi) != 0;
            }
            if (overlap && Di && Dj) {
                a.status = b.status = 0;
                continue;
            }
            // Equal in-sets are treated as the same group, so a taxon that either tree places
            // outside is outside for both. With {A,B} missing C and {A,B} missing D, the shared
            // set is empty and both groups become fully defined. Nothing is done if a third group
            // would then conflict.
            if (overlap && !Ei && !Ej) {
                mix_taxon_set both(W);
                for (size_t w = 0; w < W; ++w) both[w] = a.miss[w] & b.miss[w];
                if (chekontra(g, i, j, both)) continue;
                set_miss(a, both, lastouch, changed);
                set_miss(b, both, lastouch, changed);
                continue;
            }
            if (overlap && Ei && Ej) {
                // A group takes the other's extra taxa only if its own tree lacks all of them.
                // Take a = {A,B,C} and b = {A,B,D}, with C absent from b's tree and D outside a in
                // a's tree: Di is false, Dj and Li are true, so b becomes {A,B,C,D} and now
                // contains a. If neither difference is certain, both may grow, but only without
                // Cross.
                bool into_j = !Di && Li && (Dj || !Cross);
                bool into_i = !Dj && Lj && (Di || !Cross);
                mix_taxon_set ii = a.in, ij = b.in, mi = a.miss, mj = b.miss;
                if (into_j) {
                    mix_taxon_set add(W);
                    for (size_t w = 0; w < W; ++w) add[w] = ii[w] & mj[w];
                    take_in(b, add, lastouch, changed);
                }
                if (into_i) {
                    mix_taxon_set add(W);
                    for (size_t w = 0; w < W; ++w) add[w] = ij[w] & mi[w];
                    take_in(a, add, lastouch, changed);
                }
                continue;
            }
            if (overlap) {
                // one in-set inside the other: the smaller group cannot hold
                // what the larger group's tree has outside that group
                mix_group& small = Ei ? b : a;
                mix_group& large = Ei ? a : b;
                // For small = {A,B} missing C and D, and large = {A,B,C,E} whose tree has D
                // outside, D is dropped from the missing set and C stays undecided.
                mix_taxon_set m = small.miss;
                for (size_t w = 0; w < W; ++w) m[w] &= large.in[w] | large.miss[w];
                set_miss(small, m, lastouch, changed);
                continue;
            }
            // Only pairs without a common taxon get this far. When each has a member certainly
            // outside the other and no taxon is undecided in both, they are kept apart: a taxon of
            // one can no longer be taken into the other.
            if (Di && Dj && (Li || Lj) && !Both) {
                mix_taxon_set mi = a.miss, mj = b.miss;
                for (size_t w = 0; w < W; ++w) {
                    mj[w] &= ~a.in[w];
                    mi[w] &= ~b.in[w];
                }
                set_miss(b, mj, lastouch, changed);
                set_miss(a, mi, lastouch, changed);
            }
        }
    ++lastouch;
    return changed;
}

// Gives the final status once the sets have settled. Groups with undecided taxa become undefined,
// but they are still compared, so they can contradict others or be contradicted. Of two groups
// with equal sets, the one stored earlier becomes the duplicate, leaving one copy to be made into
// a node.
void touchfreqs(std::vector<mix_group>& g)
{
    // This guard also protects the loop below, since size() - 1 is unsigned and would wrap round
    // for an empty list.
    if (g.size() < 2) return;
    for (size_t i = g.size() - 1; i >= 1; --i)
        for (size_t j = i; j-- > 0;) {
            mix_group& a = g[i];
            mix_group& b = g[j];
            if (a.nmiss && a.status > 0) a.status = -1;
            if (b.nmiss && b.status > 0) b.status = -1;
            if (!a.status && !b.status) continue;
            bool overlap = any_of_words(a.in, b.in, false);
            bool aonly = any_of_words(a.in, b.in, true), bonly = any_of_words(b.in, a.in, true);
            if (overlap && aonly && bonly) a.status = b.status = 0;
            else if (!aonly && !bonly && a.status > 0) b.status = -2;
        }
}

// The tree of the accepted groups (they are compatible), every included taxon in it.
void tree_of_groups(const mix_run& r, const std::vector<mix_group>& g, short* result)
{
    std::vector<size_t> order;
    // Leaving out taxa can shrink a group to one taxon or none, and such a group makes no node.
    for (size_t i = 0; i < g.size(); ++i)
        if (g[i].status > 0 && g[i].size > 1) order.push_back(i);
    // Larger groups come first, so a group's container already has its node when the group is
    // placed, and the search below, running from the newest node back, meets the smallest
    // container first.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return g[a].size > g[b].size; });
    for (int j = 0; j < nodz; ++j) result[j] = 0;
    int included = 0;
    for (int t = 0; t < nt; ++t)
        if (r.excl[static_cast<size_t>(t)] <= 0) {
            result[t] = static_cast<short>(nt);
            ++included;
        }
    int next = nt + 1;
    std::vector<const mix_taxon_set*> node_set(static_cast<size_t>(nodz), nullptr);
    for (size_t i : order) {
        // A group of all the included taxa is the root itself, which exists already. The other
        // test stops new nodes at the end of the node array.
        if (g[i].size >= included || next >= nodz) continue;
        int node = next++;
        node_set[static_cast<size_t>(node)] = &g[i].in;
        // the smallest node already made that holds the group
        int parent = nt;
        for (int v = node - 1; v > nt; --v) {
            const mix_taxon_set& s = *node_set[static_cast<size_t>(v)];
            if (!any_of_words(g[i].in, s, true)) {
                parent = v;
                break;
            }
        }
        result[node] = static_cast<short>(parent);
        // Only taxa hanging directly from the parent move down; those already under a deeper node
        // keep their place.
        for (int t = 0; t < nt; ++t)
            if (result[t] == parent && (g[i].in[static_cast<size_t>(t / 32)] >> (t % 32) & 1)) result[t] = static_cast<short>(node);
        for (int v = nt + 1; v < node; ++v)
            if (result[v] == parent && !any_of_words(*node_set[static_cast<size_t>(v)], g[i].in, true))
                result[v] = static_cast<short>(node);
    }
    // The root's entry holds the first unused node number instead of an ancestor. With nt = 5 and
    // two groups, nodes 6 and 7 are made and result[5] is 8.
    result[nt] = static_cast<short>(next);
    reset_nodz(result, nullptr);
}

// One random order of the trees and of their nodes; the supertree goes to
// the next slot of the buffer. Returns whether the first order found
// contradicted groups among more than two trees.
bool domix(mix_run& r, int seed, bool first, bool single)
{
    // Two seeds are at work: the given one sets the order of the trees, and v, renewed after each
    // tree, sets the order of that tree's nodes. ranseed is overwritten for both and put back at
    // the end, so the caller's own sequence isn't disturbed by these settings.
    int v = riduda_rand();
    int saved = ranseed;
    struct restore {
        int s;
        ~restore() { ranseed = s; }
    } back{saved};
    char* mark = losegis();
    int ntrees = static_cast<int>(r.trees.size());
    short* order = lo_alloc<short>(static_cast<uint32_t>(ntrees + 1));
    ranseed = seed;
    randomlist(ntrees, order, -1, nullptr);
    short* gruli = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    std::vector<mix_group> g;
    for (int k = ntrees - 1; k >= 0; --k) {
        const short* tree = mem_tree[r.trees[static_cast<size_t>(order[k])]];
        ranseed = v;
        int top = tree[nt];
        randomlist(top, gruli, -1, nullptr);
        v = riduda_rand();
        // All groups of a tree start with the same missing set: the included taxa whose entry in
        // that tree is 0. Excluded taxa enter neither set.
        mix_taxon_set miss(static_cast<size_t>(r.words), 0);
        for (int t = 0; t < nt; ++t)
            if (r.excl[static_cast<size_t>(t)] <= 0 && !tree[t]) miss[static_cast<size_t>(t / 32)] |= 1u << (t % 32);
        int nmiss = count_bits(miss);
        for (int i = 0; i < top; ++i) {
            int node = gruli[i];
            // The shuffled list runs over all numbers below the tree's first unused node, so it
            // also yields taxa and the root, which are not groups to collect.
            if (node <= nt) continue;
            mix_group m;
            m.in.assign(static_cast<size_t>(r.words), 0);
            for (int t = 0; t < nt; ++t) {
                if (!tree[t] || r.excl[static_cast<size_t>(t)] > 0) continue;
                // Membership is found by climbing from the taxon until the node or the root is
                // met; the taxon belongs to the group only in the first case.
                int x = t;
                while (x != nt && x != node) x = tree[x];
                if (x == node) m.in[static_cast<size_t>(t / 32)] |= 1u << (t % 32);
            }
            m.size = count_bits(m.in);
            m.miss = miss;
            m.nmiss = nmiss;
            m.tree = order[k];
            g.push_back(std::move(m));
        }
        if (single) dildit(ntrees - k, ntrees, "Creating super-tree");
    }
    int lastouch = 1;
    // This must end: each change takes at least one taxon out of some missing set, and none is
    // ever put back. Statuses are settled afterwards because they depend on the final missing
    // sets.
    while (fillmissing(g, lastouch)) {}
    touchfreqs(g);
    bool contradicted = false;
    for (const mix_group& m : g) contradicted |= m.status == 0;
    bool incongruent = first && contradicted && ntrees > 2;
    if (first && contradicted && r.show_incomps && !r.conslike && ntrees > 2) {
        erdil();
        char text[96];
        snprintf(text, sizeof text, "You are about to combine %i trees\nwith incompatibilities\n", ntrees);
        warnem(std::string(text) + "\nThe heuristic supertree algorithms of " + "\nVUK can create spurious groups when" +
               "\nmore than two incompatible trees are" + "\ncombined with only one sequence." + "\n");
    }
    tree_of_groups(r, g, mem_tree[trees_in_mem]);
    // Marks add up over all mixes, so a taxon left undecided in a single order is still reported.
    for (const mix_group& m : g)
        if (m.status == -1)
            for (int t = 0; t < nt; ++t)
                if (r.excl[static_cast<size_t>(t)] <= 0 && (m.miss[static_cast<size_t>(t / 32)] >> (t % 32) & 1))
                    r.misstax[static_cast<size_t>(t)] = 1;
    trinc(nullptr, 0);
    loset(mark);
    return incongruent;
}

// Counts the nodes above the root from the first unused number: with nt = 5 and tree[5] = 8 the
// answer is 2.
int groups_in(const short* tree) { return tree[nt] - nt - 1; }

// dostrict gets its own copy of the exclusion flags, so r stays untouched and each consensus
// starts from the same choice of taxa. The support marks and excluding_taxa are reset before each
// call.
void strict_of(const mix_run& r, short** list, int n, short* result)
{
    std::vector<signed char> excl = r.excl;
    shortset(issupp, nodz, 1);
    excluding_taxa = 0;
    dostrict(list, result, n, nullptr, excl.data(), 2);
}

// "=N" mixes, "=[S E]" S stabilizations checked every E mixes, "*" keeps the
// result as a tree of the buffer.
void read_mix_options(int& stabilize, int& random_mixes, bool& store)
{
    for (;;) {
        int c = peep();
        if (c == '=') {
            gtnb();
            if (gotc('[')) {
                // Both variables take S, so the test for at least one mix below covers the
                // bracketed form too. "=[3 10]" asks for 3 stabilizations with a check every 10
                // mixes, the 10 going to the global cyclesize.
                stabilize = random_mixes = gtnu();
                if (!isdigit(peep())) errmsg("Use [stabs every]");
                cyclesize = gtnu();
                if (!gotc(']')) errmsg("Use [stabs every]");
            } else random_mixes = gtnu();
            if (random_mixes < 1) errmsg("Must specify number of mixes");
        } else if (c == '*') {
            gtnb();
            store = true;
        } else break;
    }
}

// Taxa in none of the chosen trees are left out, with a warning.
void exclude_taxa_in_no_tree(mix_run& r)
{
    std::vector<int> gone;
    // Taxa are walked from last to first, so the warning names them in that order, five to a line.
    for (int t = nt - 1; t >= 0; --t) {
        if (r.excl[static_cast<size_t>(t)] > 0) continue;
        bool somewhere = false;
        for (int k : r.trees) somewhere |= mem_tree[k][t] != 0;
        if (!somewhere) {
            r.excl[static_cast<size_t>(t)] = 1;
            gone.push_back(t);
        }
    }
    if (!gone.empty() && report_status) {
        std::string text = "\nWARNING:\n    ";
        for (size_t i = 0; i < gone.size(); ++i) {
            if (i) text += i % 5 ? ", " : ",\n    ";
            text += taxname[gone[i]];
        }
        text += "\nmissing from all trees (excluded)\n";
        tojoin(text.c_str());
        spewout();
    }
}

void report_undefined_taxa(const mix_run& r)
{
    std::vector<int> undefined;
    for (int t = 0; t < nt; ++t)
        if (r.misstax[static_cast<size_t>(t)] && r.excl[static_cast<size_t>(t)] <= 0) undefined.push_back(t);
    if (!undefined.empty()) {
        std::string text = "\nNOTE: some taxa have undefined positions:\n     ";
        for (size_t i = 0; i < undefined.size(); ++i) {
            if (i) text += i % 6 ? ", " : ",\n     ";
            text += taxname[undefined[i]];
        }
        text += "\nEliminating taxa with undefined positions may improve resolution\n";
        tojoin(text.c_str());
        spewout();
    }
}

}  // namespace

// Reads options, trees and taxa in that order, then builds supertrees in the free slots above the
// input trees and reduces them to one strict consensus. Those slots are scratch: trees_in_mem goes
// back to its starting value before the result is stored or drawn.
void mixtreescom()
{
    int stabilize = 0, random_mixes = 1;
    bool store = false;
    notreeerror();
    // The shuffled tree positions are kept in shorts, with one more element than there are trees,
    // so the count must stay below the largest short.
    if (trees_in_mem > 32766) errmsg("Can't mix so many trees");
    tplotmem();
    read_mix_options(stabilize, random_mixes, store);
    int J = random_mixes;
    if (stabilize) {
        if (cyclesize < 1) errmsg("Use [stabs every]");
        // the sizes are summed in 64 bits: counts near the int limit are refused, not wrapped
        int64_t need = static_cast<int64_t>(trees_in_mem) + cyclesize + 1;
        if (maxtrees < need)
            errmsg("To do", intvert(J), "stabilizations must re-set maxtrees to", intvert(need), "or more");
        // The limit is 10737418, and 200 times that still fits an int. When stabilizing,
        // random_mixes is just the size of a batch of seeds, and more batches are drawn if the
        // mixes outrun it.
        if (J > INT32_MAX / 200) errmsg("Too many stabilizations (at most", intvert(INT32_MAX / 200), ")");
        random_mixes = 200 * J;
    } else if (maxtrees <= static_cast<int64_t>(trees_in_mem) + J)
        errmsg("To do", intvert(J), "sequences must re-set maxtrees to", intvert(static_cast<int64_t>(trees_in_mem) + J + 1), "or more");
    char* mark = losegis();
    mix_run r;
    signed char* tflags = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    if (!read_scope(tflags, 0, trees_in_mem, "tree", nullptr))
        for (int i = 0; i < trees_in_mem; ++i) tflags[i] = 1;
    for (int i = 0; i < trees_in_mem; ++i)
        if (tflags[i] > 0) r.trees.push_back(i);
    if (r.trees.empty()) errmsg("No trees selected");
    r.excl.assign(static_cast<size_t>(nodz + 1), 0);
    signed char* taxa = zlo_alloc<signed char>(static_cast<uint32_t>(nodz + 1));
    if (gotc('/') && read_scope(taxa, 0, nt, "taxon", taxname))
        for (int t = 0; t < nt; ++t) r.excl[static_cast<size_t>(t)] = taxa[t] > 0;
    int included = 0;
    for (int t = 0; t < nt; ++t) included += r.excl[static_cast<size_t>(t)] <= 0;
    if (included < 2) errmsg("Cannot exclude ALL taxa");
    // The trees count as having the same taxa when each included taxon is in all of them or in
    // none. Those in none don't matter here, as they are excluded further down.
    r.conslike = true;
    for (int t = 0; t < nt && r.conslike; ++t) {
        if (r.excl[static_cast<size_t>(t)] > 0) continue;
        int in = 0;
        for (int k : r.trees) in += mem_tree[k][t] != 0;
        if (in && in < static_cast<int>(r.trees.size())) r.conslike = false;
    }
    if (r.conslike) warnem("All the trees have the same taxa", "\nConsensus and supertree produce same results");
    r.words = (nt + 31) / 32;
    randinit();
    std::vector<int> seeds;
    auto draw_seeds = [&]() {
        // a batch of seeds, filled from its last entry to its first
        std::vector<int> batch(static_cast<size_t>(random_mixes));
        for (size_t i = batch.size(); i-- > 0;) batch[i] = riduda_rand();
        seeds.insert(seeds.end(), batch.begin(), batch.end());
    };
    draw_seeds();
    exclude_taxa_in_no_tree(r);
    r.misstax.assign(static_cast<size_t>(nt), 0);
    int saved_collapse = collapse_consensuses;
    collapse_consensuses = 0;
    struct restore {
        int v;
        ~restore() { collapse_consensuses = v; }
    } back{saved_collapse};
    bool single = random_mixes == 1 && !stabilize;
    r.show_incomps = single;
    int start = trees_in_mem;
    short* result = lo_alloc<short>(static_cast<uint32_t>(nodz));
    std::vector<std::vector<short>> stabilized;
    std::vector<short> current;
    int reached = 0, previous = -1, orders = 0;
    bool congruent = false, fresh = true;
    for (int k = 0;; ++k) {
        if (!stabilize && k >= random_mixes) break;
        if (stabilize && reached >= stabilize) break;
        if (k >= static_cast<int>(seeds.size())) draw_seeds();
        if (!single && !stabilize) dildit(k, random_mixes, "Working");
        else if (stabilize) {
            char text[64];
            snprintf(text, sizeof text, "%i stabilizations to go", stabilize - reached);
            dildit((k % cyclesize), cyclesize, text);
        }
        bool incongruent = domix(r, seeds[static_cast<size_t>(k)], k == 0, single);
        ++orders;
        // If the first mix finds no conflict, further orders are not tried and its tree is the
        // answer. With one or two trees domix can't return true, so a single mix always suffices.
        if (k == 0 && !incongruent) {
            congruent = true;
            break;
        }
        // The window is joined with the consensus reached so far, so groups lost in earlier
        // windows can't return. Its slots are then released for the next window.
        if (stabilize && (k + 1) % cyclesize == 0) {
            std::vector<short*> list;
            for (int i = trees_in_mem - cyclesize; i < trees_in_mem; ++i) list.push_back(mem_tree[i]);
            if (!fresh && !current.empty()) list.push_back(current.data());
            strict_of(r, list.data(), static_cast<int>(list.size()), result);
            trees_in_mem -= cyclesize;
            current.assign(result, result + nodz);
            int nodes = result[nt];
            fresh = false;
            // Two successive checks with equal node counts make one stabilization, after which a
            // new one starts from nothing. With a check every 10 mixes, counts of 8 at mix 10 and
            // 8 at mix 20 are enough. The -1 can't match a real count, so at least two checks are
            // always needed.
            if (nodes == previous) {
                ++reached;
                stabilized.push_back(current);
                previous = -1;
                fresh = true;
            } else previous = nodes;
        }
    }
    erdil();
    if (congruent) {
        memcpy(result, mem_tree[trees_in_mem - 1], sizeof(short) * static_cast<size_t>(nodz));
        if (r.trees.size() > 2 && report_status) spewem("Input trees are congruent (multiple sequences not needed)");
    } else if (stabilize) {
        // Each stabilized tree is itself a consensus, and the final tree keeps what they share.
        // The reported average divides all mixes by the stabilizations: 90 mixes for 3 give 30.
        std::vector<short*> list;
        for (std::vector<short>& s : stabilized) list.push_back(s.data());
        strict_of(r, list.data(), static_cast<int>(list.size()), result);
        if (report_status) {
            char text[160];
            snprintf(text, sizeof text, "Stabilized %i times (average: %g randomizations to stability)", stabilize,
                     static_cast<double>(orders) / stabilize);
            std::string line = text;
            line += "\nPartial Nodes: ";
            for (size_t i = 0; i < stabilized.size(); ++i) {
                if (i) line += ", ";
                line += std::to_string(groups_in(stabilized[i].data()));
            }
            line += ". Final nodes: " + std::to_string(groups_in(result)) + ".";
            spewem(line.c_str());
        }
    } else {
        std::vector<short*> list;
        for (int i = start; i < trees_in_mem; ++i) list.push_back(mem_tree[i]);
        strict_of(r, list.data(), static_cast<int>(list.size()), result);
    }
    // The mixes are dropped only after the consensus has been taken. The result lives in the
    // arena, so storing it in the first freed slot below overwrites a mix and not the result.
    trees_in_mem = start;
    if (report_status && !r.conslike) report_undefined_taxa(r);
    recalctree = 1;
    if (store) {
        memcpy(mem_tree[trees_in_mem], result, sizeof(short) * static_cast<size_t>(nodz));
        int slot = trees_in_mem;
        trinc("Super_tree", 1);
        spewem("Mixed trees as tree", intvert(slot));
    } else {
        snprintf(treetitle, sizeof treetitle, "Super-tree");
        drawtree(result, nt);
        newln();
    }
    // Releases the arena memory that holds the result, so it has to follow the copying or drawing.
    loset(mark);
}
