// Comparing two trees group by group: groups of one tree absent from another
// (bit sets, or node lists when the arena is short), node correspondences,
// Robinson-Foulds distances, the coefficients of the dummy characters, the
// tree lists of the distance forms, and the command "tcomp". Rough recovery
// and the single-group measures are in rough.cpp.
#include "consensus/compare.h"
#include "consensus/freqs.h"
#include "consensus/groups.h"
#include "consensus/pcr.h"
#include "data/data.h"
#include "optim/collapse.h"
#include "optim/dummies.h"
#include "optim/weights.h"
#include "search/pack/search_state.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/keep.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "data/scopes.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/diagram.h"
#include "trees/reroot.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

uint32_t compare_slots() { return static_cast<uint32_t>(nodz + 1); }

// An exclusion list to complete: the caller's, or a fresh one excluding nothing.
signed char* exclusions_or_none(signed char* excl)
{
    // A caller's list is completed in place, so it can come back with more taxa excluded. A fresh
    // one is arena memory and lasts until the caller's arena mark is released.
    return excl ? excl : zlo_alloc<signed char>(compare_slots());
}

}  // namespace

// --- groups of one tree absent from another ----------------------------------------------------------

void dogroupsin(int A, int B, short* result, signed char* excl, int32_t* values)
{
    arena_marks marks;
    signed char* xl = exclusions_or_none(excl);
    short* pair[2] = {mem_tree[A], mem_tree[B]};
    completexlist(nullptr, xl, pair, 2);
    gstreeends = lo_alloc<int>(3);
    alloc_group_tables();
    initmpbits(xl);
    // The groups of A are entered first and take numbers 0 to G - 1; those of B come after, and a
    // group already present is counted again. A count below 2 at the end therefore means that the
    // group is in A alone.
    bistree = pair[0];
    addgroups(xl);
    // A count of 10 can never fall below 2 later, so such a group gets value 0 whether B has it or
    // not.
    int G = gsnum;
    // a group the rule removes from A is kept out of the result
    for (int g = 0; g < G; ++g)
        if (!gsstored[g].count) gsstored[g].count = 10;
    gstreeends[0] = G;
    bistree = pair[1];
    addgroups(xl);
    gstreeends[1] = gsnum;
    keep_setting<int> plain(use_single_tree, 0);
    docontra(2);
    // Groups only in A get 2 when nothing contradicts them and 1 when something does; bit 2 of
    // compcont drops the former and bit 1 the latter. With compcont 1, only compatible groups keep
    // a nonzero value.
    for (int g = 0; g < G; ++g) {
        int value = 0;
        if (gsstored[g].count < 2) {
            if (!gscontra[g]) value = compcont & 2 ? 0 : 2;
            else value = compcont & 1 ? 0 : 1;
        }
        gsstored[g].count = value;
    }
    // Cuts off the groups that only B has. With a minimum count of 1, formtree then builds the
    // tree from the groups left with value 1 or 2, and the shared ones, at 0, stay out.
    gsnum = G;
    gsmincount = 1;
    formtree(result, values, xl);
}

void dogroupsin_low_budget(int A, int B, short* result, signed char* excl)
{
    lowmem_note("Note: using alternative algorithm for comparison\n(memory is insufficient for standard algorithm)");
    arena_marks marks;
    signed char* xl = exclusions_or_none(excl);
    short* pair[2] = {mem_tree[A], mem_tree[B]};
    completexlist(nullptr, xl, pair, 2);
    const short* N = pair[1];
    memcpy(result, pair[0], sizeof(short) * static_cast<size_t>(nodz));
    short* mark = lo_alloc<short>(compare_slots());
    // In mark, 0 means that the rule removes the node. Later the meaning turns round: delnodz
    // takes out the nodes whose mark is not 0.
    rule_marks(result, mark, xl);
    int top = join_missing_taxa(result, xl);
    // The node added for the missing taxa was not there when rule_marks ran, so it is marked by
    // hand as one to examine.
    if (top >= 0) mark[top] = 1;
    short* rsize = lo_alloc<short>(compare_slots());
    short* rrep = lo_alloc<short>(compare_slots());
    short* rlist = lo_alloc<short>(compare_slots());
    int rn = calcusizes(result, rsize, rrep, xl, rlist);
    // Nodes the rule removes get 2: the main loop skips them as not being 1, and delnodz still
    // deletes them.
    for (int i = 0; i < rn; ++i)
        if (!mark[rlist[i]]) mark[rlist[i]] = 2;
    if (compcont) errmsg("Cannot distinguish compatible/contradictory groups with low memory algorithm");
    short* nsize = lo_alloc<short>(compare_slots());
    short* nrep = lo_alloc<short>(compare_slots());
    short* nlist = lo_alloc<short>(compare_slots());
    short* nkeep = lo_alloc<short>(compare_slots());
    rule_marks(const_cast<short*>(N), nkeep, xl);
    // The main loop reads lef and sis as the descendants in N, so N has to be measured after
    // result, and no other tree may be measured before the loop ends.
    calcusizes(N, nsize, nrep, xl, nlist);
    short* work = lo_alloc<short>(compare_slots());
    // Starts at 1 to pass over the first node of the list. For the others it takes one taxon K of
    // the group, finds the node d above K in N with the same number of taxa, and then checks that
    // the taxa of d all lie in the group.
    for (int j = 1; j < rn; ++j) {
        int i = rlist[j];
        if (mark[i] != 1) continue;
        int L = rsize[i], K = rrep[i];
        // nodes that are no group (too small, every included taxon, no taxon) go
        if (K < 0 || L <= 1 || L == consnt) continue;
        bool present = N[K] != 0;
        int d = K;
        if (present) {
            while (d != nt && nsize[d] < L) d = N[d];
            while (d > nt && nsize[d] == L && !nkeep[d]) d = N[d];
            present = nsize[d] == L && (d < nt || nkeep[d]);
        }
        if (present) {
            int n = 0;
            work[n++] = static_cast<short>(d);
            for (int w = 0; w < n && present; ++w) {
                int x = work[w];
                if (x >= nt) {
                    for (int c = lef[x]; c >= 0; c = sis[c]) work[n++] = static_cast<short>(c);
                } else if (!excluded(xl, x)) {
                    // Climbs in result from a taxon of d. Because d and i have equal sizes,
                    // finding each taxon of d below i is enough. With i = {1,2,3} and d = {1,2,4},
                    // taxon 4 ends at a node other than i, so the group is absent from N.
                    int y = x;
                    if (!result[y]) present = false;
                    else {
                        while (y != i && y != nt && rsize[y] <= L) y = result[y];
                        present = y == i;
                    }
                }
            }
        }
        // 1 deletes a group that N also has, and 0 keeps one that it lacks.
        mark[i] = present;
    }
    delnodz(result, mark);
    if (any_excluded(xl)) pruntaxa(result, prune_flags(xl));
    else reset_nodz(result, nullptr);
}

// --- node correspondences ---------------------------------------------------------------------------

namespace {

// For every node of B the node of A with the same included taxa, or -1 (out);
// taxa are left to the caller. Returns how many internal nodes of B (the root
// included) found one; the internal nodes of both trees go to a_nodes and b_nodes.
int equivalences(const short* A, const short* B, short* out, const signed char* xl, int& a_nodes, int& b_nodes)
{
    arena_marks marks;
    uint32_t n = compare_slots();
    short* bsize = lo_alloc<short>(n);
    short* brep = lo_alloc<short>(n);
    short* blist = lo_alloc<short>(n);
    short* pos = lo_alloc<short>(n);
    short* lo = lo_alloc<short>(n);
    short* hi = lo_alloc<short>(n);
    short* repchild = lo_alloc<short>(n);
    short* found = lo_alloc<short>(n);
    short* asize = lo_alloc<short>(n);
    short* arep = lo_alloc<short>(n);
    short* alist = lo_alloc<short>(n);
    short* amin = lo_alloc<short>(n);
    short* amax = lo_alloc<short>(n);
    short* aout = lo_alloc<short>(n);
    // The taxa are put in an order in which any node v of B covers the interval from lo[v] up to,
    // not including, hi[v]. A node of A lies within v if the lowest and highest positions of its
    // taxa fall in that interval, so no sets need comparing.
    int bn = calcusizes(B, bsize, brep, xl, blist);
    // alist is lent here as work space; the call of calcusizes for A fills it afterwards, so this
    // order matters.
    taxon_ranges(blist, bn, pos, lo, hi, alist);
    rep_children(blist, bn, brep, repchild);
    int an = calcusizes(A, asize, arep, xl, alist);
    places_in_other(A, alist, an, B, pos, xl, amin, amax, aout);
    for (int j = 0; j < nodz; ++j) out[j] = -1;
    // each node v of B, children first: the lowest node w of A above v's
    // representative with as many included taxa, when all of them lie in v
    int matched = 0;
    // Going backwards handles descendants before their ancestors, so found is ready for the branch
    // that holds the representative.
    for (int i = bn - 1; i >= 0; --i) {
        int v = blist[i], r = brep[v];
        found[v] = -1;
        if (r < 0 || !A[r]) continue;
        int L = bsize[v];
        int c = repchild[v];
        // Starts from the match of that branch rather than from the taxon, which shortens the
        // climb; without a match it starts at the taxon itself.
        int w = c >= nt && found[c] >= 0 ? found[c] : r;
        while (w != nt && asize[w] < L) w = A[w];
        // Same size and inclusion together prove the same taxa. If v covers positions 0 to 2 and a
        // node of A with three taxa reaches position 5, amax 5 is not below hi 3 and v stays
        // unmatched. aout refuses nodes of A with taxa outside B.
        if (asize[w] != L || aout[w] || amin[w] < lo[v] || amax[w] >= hi[v]) continue;
        out[v] = static_cast<short>(w);
        found[v] = static_cast<short>(w);
        ++matched;
    }
    a_nodes = an;
    b_nodes = bn;
    return matched;
}

}  // namespace

void do_node_equivalences(const short* A, const short* B, short* out, signed char* excl, int display)
{
    // A negative display leaves the exclusion list untouched; otherwise it is completed in place
    // from the taxa of A.
    if (excl && display >= 0) {
        short* one = const_cast<short*>(A);
        completexlist(nullptr, excl, &one, 1);
    }
    const signed char* xl = excl;
    int a_nodes, b_nodes;
    equivalences(A, B, out, xl, a_nodes, b_nodes);
    // Without a drawing, a taxon matches itself only if it is in both trees and not excluded;
    // otherwise it keeps -1. The drawing branch fills in all taxa and makes these tests when
    // writing the labels.
    if (display < 1) {
        for (int t = 0; t < nt; ++t)
            if (A[t] && B[t] && !excluded(xl, t)) out[t] = static_cast<short>(t);
        return;
    }
    for (int t = 0; t < nt; ++t) out[t] = static_cast<short>(t);
    tplotmem();
    size_t room = static_cast<size_t>(2 * Namesize);
    // The labels go on the nodes of B and show the matching node number of A, or X for none.
    for (int j = 0; j < B[nt]; ++j) {
        if (j < nt && !B[j]) continue;
        bool none = j < nt ? excluded(xl, j) || !A[j] : out[j] < 0;
        if (none) snprintf(nodmsg[j], room, "X");
        else snprintf(nodmsg[j], room, "%i", out[j]);
    }
    drawtree(B, nt);
}

int in_one_not_other(const short* A, const short* B)
{
    arena_marks marks;
    short* out = lo_alloc<short>(compare_slots());
    int a_nodes, b_nodes;
    // Not symmetric: it counts the internal nodes of B that A lacks. With 6 internal nodes in B
    // and 4 matched, the result is 2.
    int both = equivalences(A, B, out, nullptr, a_nodes, b_nodes);
    return b_nodes - both;
}

// --- Robinson-Foulds distances --------------------------------------------------------------------------

namespace {

// The root gets the outgroup and one node holding every other taxon.
void split_off_outgroup(short* tree)
{
    int children = 0;
    for (int j = 0; j < tree[nt]; ++j)
        if (j != nt && tree[j] == nt) ++children;
    // With fewer than three branches at the root there is nothing to gather.
    if (children < 3) return;
    // Uses the first free node number, so the tree array needs a free slot at that index. If the
    // root has the outgroup, 6 and 7, and the next free number is 9, then 6 and 7 move to 9, 9
    // joins the root and tree[nt] becomes 10.
    int fresh = tree[nt];
    for (int j = 0; j < fresh; ++j)
        if (j != nt && j != outgroup && tree[j] == nt) tree[j] = static_cast<short>(fresh);
    tree[fresh] = static_cast<short>(nt);
    tree[nt] = static_cast<short>(fresh + 1);
}

}  // namespace

double robinson_foulds_on_low_budget(int A, int B, const signed char* excl, int rooted, int rescaled)
{
    arena_marks marks;
    const short* a = mem_tree[A];
    const short* b = mem_tree[B];
    char* prune = static_cast<char*>(zloram(compare_slots()));
    int shared = 0;
    bool pruning = false;
    for (int t = 0; t < nt; ++t) {
        if (excluded(excl, t)) {
            prune[t] = 1;
            if (a[t] || b[t]) pruning = true;
        } else if (a[t] && b[t]) {
            ++shared;
        } else if (a[t] || b[t]) {
            prune[t] = 1;
            // The message is given at most once in a call, and not at all if an earlier taxon
            // already set pruning.
            if (!pruning) {
                snprintf(aprinbuf, sizeof aprinbuf,
                         "To calculate RF distances, trees must have the same taxa.\n"
                         "taxa (e.g. %s) present or absent in the tree(s) will be ignored.",
                         taxname[t]);
                warnem(aprinbuf);
            }
            pruning = true;
        } else {
            pruning = true;
        }
    }
    // Below 3 shared taxa (rooted) or 4 (unrooted), no two trees can differ in a group, so the
    // distance is 0.
    if (shared < (rooted ? 3 : 4)) return 0.0;
    const short* ca = a;
    const short* cb = b;
    if (!rooted || pruning) {
        // Rerooting and pruning change the links, so copies are used and the trees in memory stay
        // intact. A rooted comparison with nothing to prune reads them directly.
        short* wa = tree_copy(a);
        short* wb = tree_copy(b);
        if (!rooted) {
            if (prune[outgroup] || !a[outgroup])
                myerr("For unrooted Robinson-Foulds, outgroup (=%s) must be included in all trees", taxname[outgroup]);
            // Both trees get the same root, so that groups of unrooted trees become comparable.
            // This comes before pruning, and the outgroup is split off last, on the taxa that
            // remain.
            if (wa[outgroup] != nt) reroot(wa, outgroup, nt);
            if (wb[outgroup] != nt) reroot(wb, outgroup, nt);
        }
        if (pruning) {
            pruntaxa(wa, prune);
            pruntaxa(wb, prune);
        }
        if (!rooted) {
            split_off_outgroup(wa);
            split_off_outgroup(wb);
        }
        ca = wa;
        cb = wb;
    }
    // The plain form is the sum of the most groups two trees can have: for 10 shared taxa, 16
    // rooted or 14 unrooted. The rescaled form uses the groups actually present; unrooted, 2 is
    // taken off for the node in each tree that holds all taxa but the outgroup.
    double denominator = rescaled ? tree_groups(ca) + tree_groups(cb) - (rooted ? 0 : 2)
                                  : 2.0 * shared - (rooted ? 4 : 6);
    if (denominator <= 0) return 1.0;
    // the groups both trees hold pair off one to one (no node of a tree has a
    // single descendant), so one matching counts the groups of either tree
    // that the other lacks
    short* out = lo_alloc<short>(compare_slots());
    int a_nodes, b_nodes;
    int both = equivalences(ca, cb, out, nullptr, a_nodes, b_nodes);
    // With 14 as the denominator and 3 unmatched groups in each tree, the distance is 6 / 14,
    // about 0.43.
    return (a_nodes - both + b_nodes - both) / denominator;
}

// --- coefficients of the dummy characters -------------------------------------------------------------

double distortion_coefficient(int A, int B, const signed char* excl)
{
    // Tree A is the reference: its groups become the dummy characters and B is measured on them,
    // so exchanging the trees can change the value. The dummies are released before returning.
    char* mark = losegis();
    tree_2_dummies(mem_tree[A], excl);
    double value = calculate_discoeff(mem_tree[B]).value;
    loset(mark);
    return value;
}

double symmetric_coefficient(int A, int B, const signed char* excl)
{
    return calculate_sym_coeff(mem_tree[A], mem_tree[B], excl).value;
}

// --- two lists of trees -------------------------------------------------------------------------------

namespace {

// The flag arrays are arena memory, so a caller needs its own arena mark and must use the lists
// before that is released. A flag above 0 means chosen.
struct tree_lists {
    signed char* first = nullptr;
    signed char* second = nullptr;
    signed char* taxa = nullptr;          // null: no taxon left out
    int pairs = 0;
    bool single = false;                  // one tree against one tree
};

void all_trees(signed char* flags)
{
    for (int i = 0; i < trees_in_mem; ++i) flags[i] = 1;
}

int chosen(const signed char* flags)
{
    int n = 0;
    for (int i = 0; i < trees_in_mem; ++i) n += flags[i] > 0;
    return n;
}

// A list of trees: "/" alone for all of them, or a tree scope (nothing named
// means all) and an optional "/".
void read_compare_tree_list(signed char* flags)
{
    if (gotc('/')) {
        all_trees(flags);
        return;
    }
    // A scope that names nothing is not an error; it stands for all the trees.
    if (!read_scope(flags, 0, trees_in_mem, "tree", nullptr)) all_trees(flags);
    gotc('/');
}

// The lists of the distance forms; the group-to-group form (colon) ends its
// second list with ";" (all trees) or with "/" and the taxa.
tree_lists read_tree_lists(bool colon)
{
    tree_lists l;
    l.first = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    l.second = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    signed char* taxa = zlo_alloc<signed char>(compare_slots());
    read_compare_tree_list(l.first);
    bool taxa_follow = true;
    if (!colon) {
        read_compare_tree_list(l.second);
    } else if (peep() == ';') {
        all_trees(l.second);
        taxa_follow = false;
    } else {
        if (!read_scope(l.second, 0, trees_in_mem, "tree", nullptr)) all_trees(l.second);
        taxa_follow = gotc('/');
    }
    if (taxa_follow) read_scope(taxa, 0, nt, "taxon", taxname);
    // Flags below 1 are levelled to 0 so that only taxa actually chosen count as excluded.
    for (int t = 0; t < nt; ++t)
        if (taxa[t] < 1) taxa[t] = 0;
    l.taxa = any_excluded(taxa) ? taxa : nullptr;
    int n1 = chosen(l.first), n2 = chosen(l.second);
    if (!n1) errmsg("First tree list contains no trees!");
    if (!n2) errmsg("Second tree list contains no trees!");
    l.single = n1 == 1 && n2 == 1;
    // The total for the progress display. With trees 0 and 1 against trees 0, 1 and 2, the pairs
    // of a tree with itself are left out and 4 remain.
    for (int j = 0; j < trees_in_mem; ++j)
        for (int k = 0; k < trees_in_mem; ++k)
            if (l.first[j] > 0 && l.second[k] > 0 && (k != j || l.single)) ++l.pairs;
    return l;
}

enum class best_is { largest, smallest };

// Every pair of the lists (a tree against itself only for a single pair, or
// never when self is false); with display, one table row per tree of the first list.
template <class Measure>
double over_pairs(const tree_lists& l, bool self, int display, best_is rule, const char* rowtitle, Measure measure)
{
    // The result when no pair could be compared: 0 when looking for the largest, 1000 when looking
    // for the smallest.
    double none = rule == best_is::largest ? 0 : 1000;
    double best = none;
    double* row = lo_alloc<double>(static_cast<uint32_t>(trees_in_mem + 10));
    int done = 0;
    for (int j = 0; j < trees_in_mem; ++j) {
        if (l.first[j] <= 0) continue;
        // Cells that stay at -1 are pairs not compared.
        for (int k = 0; k < trees_in_mem; ++k) row[k] = -1;
        double rowbest = none;
        bool any = false;
        for (int k = 0; k < trees_in_mem; ++k) {
            if (l.second[k] <= 0 || (k == j && !(self && l.single))) continue;
            dildit(done++, l.pairs, "Comparing");
            double v = measure(j, k);
            row[k] = v;
            // The first value of a row is taken as it is, so the starting value cannot distort the
            // best shown for that row.
            rowbest = !any ? v : rule == best_is::largest ? std::max(rowbest, v) : std::min(rowbest, v);
            any = true;
        }
        // A tree with no partner gets no table row and does not affect the best.
        if (!any) continue;
        best = rule == best_is::largest ? std::max(best, rowbest) : std::min(best, rowbest);
        if (display) {
            erdil();
            // rowtitle must hold one integer and one floating-point conversion, in that order.
            snprintf(tabletitle, sizeof tabletitle, rowtitle, j, rowbest);
            printable_floats(0, trees_in_mem, row);
        }
    }
    erdil();
    // With display the tables are the result and the return value is 0, so a caller wanting the
    // best value must call without display.
    return display ? 0 : best;
}

}  // namespace

double do_multiple_tree_ris(int display, int symmetric)
{
    arena_marks marks;
    tree_lists l = read_tree_lists(false);
    if (display)
        joinem(symmetric ? "Symmetric-Coefficients (G-S/G-M for both MRPs):\n"
                         : "Distortion-Coefficients (RI for MRP of reference tree):\n");
    const char* title = symmetric ? "Similarity to tree %i (best %.3f)" : "Tree %i is reference (best %.3f)";
    if (symmetric)
        return over_pairs(l, false, display, best_is::largest, title,
                          [&](int j, int k) { return symmetric_coefficient(j, k, l.taxa); });
    // the dummies of each reference tree are built once for its row
    int built = -1;
    char* mark = nullptr;
    return over_pairs(l, false, display, best_is::largest, title, [&](int j, int k) {
        // Relies on over_pairs going through all k for one j before the next. The dummies of the
        // former reference are released first; the row of over_pairs was allocated before the
        // first mark, so it survives the release.
        if (built != j) {
            if (mark) loset(mark);
            mark = losegis();
            tree_2_dummies(mem_tree[j], l.taxa);
            built = j;
        }
        return calculate_discoeff(mem_tree[k]).value;
    });
}

double do_multiple_tree_RFs(int display, int rooted, int rescaled)
{
    arena_marks marks;
    tree_lists l = read_tree_lists(false);
    if (display) {
        std::string header = "Robinson-Foulds distances";
        if (rooted) header += " (rooted";
        if (rescaled) header += std::string(rooted ? ", " : " (") + "rescaled to 0 for a bush";
        if (rooted || rescaled) header += ")";
        joinem(header + ":\n");
    }
    // With self true, a single tree against itself is measured; with longer lists such pairs are
    // skipped.
    return over_pairs(l, true, display, best_is::smallest, "Tree %i is reference (best %.3f)", [&](int j, int k) {
        return robinson_foulds_on_low_budget(j, k, l.taxa, rooted, rescaled);
    });
}

double do_group_distances(int display)
{
    wipetag(&schtag);
    wipetag(&opttag);
    arena_marks marks;
    tree_lists l = read_tree_lists(true);
    refuse_words_left();
    // The distances need the trees uncollapsed, so the setting is turned off, with a warning,
    // before any pair is measured.
    if (current_collapsing_rule() != collapse_none && collapse_consensuses) {
        warnem("To calculate rough frequencies,", "temporary collapsing will be deactivated");
        collapse_consensuses = 0;
    }
    if (display) joinem("Group-to-Group distances", ":\n");
    return over_pairs(l, false, display, best_is::smallest, "Distance to tree %i (best %.3f)",
                      [&](int j, int k) { return symmetric_rfreqs(j, k, l.taxa); });
}

// --- the command ----------------------------------------------------------------------------------------

namespace {

// Two tree numbers, checked.
void two_trees(int& M, int& N)
{
    M = gtnu();
    // The second number is not read when the first fails, so the error comes up at once.
    N = M < 0 ? -1 : gtnu();
    if (M < 0 || N < 0) errmsg("Two tree numbers required");
    isatree(M);
    isatree(N);
}

// An optional "/" and taxa to leave out; null when none is chosen.
signed char* optional_taxa()
{
    signed char* taxa = zlo_alloc<signed char>(compare_slots());
    if (gotc('/')) read_scope(taxa, 0, nt, "taxon", taxname);
    return any_excluded(taxa) ? taxa : nullptr;
}

void node_correspondences()
{
    int M, N;
    two_trees(M, N);
    signed char* taxa = optional_taxa();
    short* out = lo_alloc<short>(compare_slots());
    snprintf(treetitle, sizeof treetitle, "Tree %i (group equivalences with tree %i)", N, M);
    do_node_equivalences(mem_tree[M], mem_tree[N], out, taxa, 1);
    newln();
}

void groups_absent()
{
    compcont = 0;
    // Sets the bits dogroupsin tests: "[" hides contradictory groups and "]" compatible ones. It
    // is called on both sides of "*", so either order is accepted.
    auto bracket = [] {
        if (gotc('[')) compcont |= 1;
        else if (gotc(']')) compcont |= 2;
    };
    bracket();
    bool store = gotc('*');
    // The result will be written to the slot past the last tree, so its room is checked before any
    // work is done.
    if (store) chktreespace();
    bracket();
    bool collapsing = announce_collapsing_for_consensus();
    // The trees and taxa are read first, outside the arena (the packing for
    // collapsing by swapping locks what lies below it): only the two trees are
    // checked for that collapsing.
    int M, N;
    two_trees(M, N);
    std::vector<signed char> left_out(compare_slots(), 0);
    if (gotc('/')) read_scope(left_out.data(), 0, nt, "taxon", taxname);
    refuse_words_left();
    std::vector<signed char> use(static_cast<size_t>(trees_in_mem) + 1, 0);
    use[static_cast<size_t>(M)] = use[static_cast<size_t>(N)] = 1;
    used_trees used(use.data());
    if (collapsing) ready_collapsing_for_consensus(1, nullptr, &used);
    signed char* taxa = nullptr;
    if (any_excluded(left_out.data())) {
        // Copied to the arena only after the packing, for the rule that whatever lies below it is
        // locked. The keep_setting that follows passes the list to the collapsing code and
        // restores the old one on leaving.
        taxa = zlo_alloc<signed char>(compare_slots());
        memcpy(taxa, left_out.data(), left_out.size());
    }
    keep_setting<signed char*> exlist(swapcollapse_exlist, taxa);
    excluding_taxa = 0;
    shortset(issupp, nodz, 1);
    uint64_t n = static_cast<uint64_t>(nodz), W = static_cast<uint64_t>((nt + 31) / 32);
    // Bytes wanted by the bit set method, growing with nodes times words of 32 taxa. For 100 taxa
    // W is 4; with nodz at 200 the sum is 8 + 2000 + 12800 + 12000 = 26808.
    uint64_t need = 8 + 10 * n + 64 * n + (nt > 10000 ? 4 * n : 0) + 12 * n * (W + 1);
    short* result = store ? mem_tree[trees_in_mem] : lo_alloc<short>(compare_slots());
    int32_t* values = zlo_alloc<int32_t>(compare_slots());
    // If that does not fit, the node list method is used. It fills no values and stops with an
    // error when "[" or "]" was given.
    bool bitsets = need < vailram() && !use_low_budget_only;
    if (bitsets) dogroupsin(M, N, result, taxa, values);
    else dogroupsin_low_budget(M, N, result, taxa);
    snprintf(treetitle, sizeof treetitle, "Groups of tree %i absent from %i", M, N);
    if (store) {
        // trees_in_mem is printed before trinc adds the tree, so it is the number the new tree
        // will have.
        tojoinem(treetitle, ", saved as tree ", intvert(trees_in_mem));
        spewout();
        char name[64];
        snprintf(name, sizeof name, "Comparison_trees_%i-%i", M, N);
        trinc(name, 1);
        return;
    }
    tplotmem();
    // Only the bit set method tells the two kinds of group apart, so only then are labels and
    // their legend added.
    if (bitsets) {
        strncat(treetitle, " (compatible = |O|, contradictory = |X|)", sizeof treetitle - strlen(treetitle) - 1);
        for (int v = nt + 1; v < result[nt]; ++v)
            if (values[v]) snprintf(nodmsg[v], static_cast<size_t>(2 * Namesize), values[v] == 2 ? "|O|" : "|X|");
    }
    drawtree(result, nt);
    newln();
}

}  // namespace

void tcompcom()
{
    notreeerror();
    int c = gtnb();
    switch (c) {
    case '&':
        node_correspondences();
        break;
    case '=':
        // A second "=" asks for the symmetric coefficient in place of the distortion coefficient.
        do_multiple_tree_ris(1, gotc('='));
        break;
    case '<':
    case '>':
        // ">" compares rooted trees and "<" unrooted ones; doubling the sign asks for rescaled
        // distances.
        do_multiple_tree_RFs(1, c == '>', gotc(c));
        break;
    case ':':
        do_group_distances(1);
        break;
    case '!':
        show_pcrvals();
        break;
    default:
        // The character read belongs to the arguments of the default form, such as a tree number
        // or "[", so it is put back for groups_absent.
        ungtch();
        groups_absent();
    }
}
