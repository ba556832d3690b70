// Counting how many trees hold each group: majority rule (bit sets, or node
// lists when the arena is short), frequency differences and combinable
// components, and the commands and script lists that show the values. The
// group table and the strict consensus are in groups.cpp and strict.cpp.
#include "consensus/freqs.h"
#include "consensus/groups.h"
#include "data/data.h"
#include "optim/collapse.h"
#include "optim/weights.h"
#include "search/pack/search_state.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

// --- options -------------------------------------------------------------------------------------

int getops(int* cut, bool majority)
{
    usetables = 0;
    int c = peep();
    if (c == '[' || c == '(') {
        gtnb();
        usetables = c == '(';
        int n = gtnu();
        if (n < 0 || n >= trees_in_mem) errmsg(current_command, "[N] requires a tree number");
        int close = gtnb();
        if (close != ')' && close != ']') errmsg(current_command, "- expecting closing bracket or parnthesis");
        return n;
    }
    if (c == '=') {
        gtnb();
        if (!isdigit(peep())) errmsg(current_command, "= must be followed by a number");
        int n = gtnu();
        if (majority && (n < 50 || n > 100)) errmsg("Cutoff must be 50-100");
        if (!majority && n > 100) errmsg("Cutoff must be 0-100");
        *cut = n;
    }
    return -1;
}

void set_groups_from_and_cutis(int from, int cut)
{
    gsfromtree = from;
    gscut = cut;
}

int freq_percent(int count, int trees) { return trees ? count * 100 / trees : 0; }

void set_jaksumtotfreq(const int32_t* counts, const signed char* excl, int end, int trees)
{
    double sum = 0;
    if (trees)
        for (int v = nt + 1; v < end; ++v) sum += static_cast<double>(counts[v] * 100) / trees;
    int taxa = nt;
    if (excl) {
        taxa = 0;
        for (int t = 0; t < nt; ++t)
            if (!excl[t]) ++taxa;
    }
    jaksumtotfreq = taxa > 2 ? sum / (taxa - 2) : 0;
}

double macro_lastsupp() { return jaksumtotfreq; }

// --- counting on the group table ---------------------------------------------------------------------

namespace {

void complete_exclusions(short** trees, int ntrees, const signed char* treesel, signed char* excl)
{
    if (excl) completexlist(treesel, excl, trees, ntrees);
    else consnt = nt;
}

// The groups of the reference tree go first into the table. Its own vote for
// each (1, or 0 when the rule collapses the branch) is noted, so that a
// reference outside the chosen trees can take it back. The votes are taken
// before the tables, which must stay the last allocations while they grow.
struct reference_groups {
    int tree;
    int stored = 0;
    bool chosen = false;
    signed char* vote = nullptr;
    reference_groups(int r, const signed char* treesel) : tree(r)
    {
        if (r < 0) return;
        chosen = treesel && treesel[r] > 0;
        vote = lo_alloc<signed char>(static_cast<uint32_t>(nodz + 1));
    }
    void add(short** trees, const signed char* excl)
    {
        if (tree < 0) return;
        bistree = trees[tree];
        addgroups(excl);
        stored = gsnum;
        for (int g = 0; g < stored; ++g) vote[g] = static_cast<signed char>(gsstored[g].count);
    }
    void keep_only_its_groups() const
    {
        gsnum = stored;
        if (!chosen)
            for (int g = 0; g < stored; ++g) gsstored[g].count -= vote[g];
    }
};

int need_trees(const signed char* treesel, int ntrees)
{
    int n = count_selected(treesel, ntrees);
    if (!n) errmsg("No trees specified");
    return n;
}

}  // namespace

void domajority(short** trees, short* result, int ntrees, const signed char* treesel, signed char* excl,
                int32_t* counts)
{
    if (use_low_budget_only || consensus_need() >= vailram()) {
        majority_on_low_budget(trees, result, ntrees, treesel, excl, counts);
        return;
    }
    arena_marks marks;
    complete_exclusions(trees, ntrees, treesel, excl);
    int S = need_trees(treesel, ntrees);
    reference_groups ref(gsfromtree, treesel);
    alloc_group_tables();
    initmpbits(excl);
    ref.add(trees, excl);
    // a group held by more than the cut must be in one of the first T+1 trees
    int T = ref.tree < 0 ? S - gscut * S / 100 : 0;
    int k = 0;
    for (int i = 0; i < ntrees; ++i) {
        if (!selected(treesel, i) || i == ref.tree) continue;
        dildit(k, S, "Counting groups");
        bistree = trees[i];
        addgroups(excl);
        if (k >= T) storenomore = 1;
        ++k;
    }
    gsmincount = std::min(gscut * S / 100 + 1, S);
    if (ref.tree >= 0) {
        gsmincount = 0;
        ref.keep_only_its_groups();
    }
    formtree(result, counts, excl);
}

namespace {

// Two stored groups conflict: they share a taxon and each has one the other
// lacks. Only the words both sets span are compared; a set reaching beyond
// that range has taxa the other lacks.
bool conflicting(int j, int k)
{
    const group_rec& a = gsstored[j];
    const group_rec& b = gsstored[k];
    int lo = std::max(a.first, b.first), hi = std::min(a.last, b.last);
    if (lo > hi) return false;
    const uint32_t* aset = gsbits[j];
    const uint32_t* bset = gsbits[k];
    bool share = false;
    bool a_only = a.first < lo || a.last > hi;
    bool b_only = b.first < lo || b.last > hi;
    for (int w = lo; w <= hi; ++w) {
        share = share || (aset[w] & bset[w]);
        a_only = a_only || (aset[w] & ~bset[w]);
        b_only = b_only || (bset[w] & ~aset[w]);
    }
    return share && a_only && b_only;
}

}  // namespace

// The largest count of a group conflicting with each stored group. The groups
// are taken by decreasing count, so that the first conflicting one found is
// the largest and ends the search; groups of one tree never conflict, and
// two groups whose counts add up to more than the trees are held together by
// some tree (unless the counts are those of a reference tree's groups).
void docontra(int ntrees)
{
    gscontra = lo_alloc<int32_t>(static_cast<uint32_t>(gsnum + 1));
    int* tree = lo_alloc<int>(static_cast<uint32_t>(gsnum + 1));
    int* order = lo_alloc<int>(static_cast<uint32_t>(gsnum + 1));
    for (int g = 0, t = 0; g < gsnum; ++g) {
        while (gstreeends[t] <= g) ++t;
        tree[g] = t;
        order[g] = g;
        gscontra[g] = 0;
    }
    std::sort(order, order + gsnum, [](int a, int b) {
        return gsstored[a].count != gsstored[b].count ? gsstored[a].count > gsstored[b].count : a < b;
    });
    if (!prunnel_contra) erdil();
    for (int j = 0; j < gsnum; ++j) {
        if (!prunnel_contra) dildit(j, gsnum, "Comparing groups");
        int c = gsstored[j].count;
        for (int i = 0; i < gsnum; ++i) {
            int k = order[i], d = gsstored[k].count;
            if (d <= gscontra[j]) break;
            if (tree[k] == tree[j] || (!use_single_tree && d > ntrees - c)) continue;
            if (conflicting(j, k)) gscontra[j] = d;
        }
    }
    for (int g = 0; g < gsnum; ++g) gsstored[g].count -= gscontra[g];
    if (!prunnel_contra) erdil();
}

void dofreqdifs(short** trees, short* result, int ntrees, const signed char* treesel, signed char* excl,
                int32_t* counts)
{
    arena_marks marks;
    complete_exclusions(trees, ntrees, treesel, excl);
    int S = need_trees(treesel, ntrees);
    reference_groups ref(gsfromtree, treesel);
    gstreeends = lo_alloc<int>(static_cast<uint32_t>(S + 2));
    alloc_group_tables();
    initmpbits(excl);
    use_single_tree = ref.tree >= 0;
    int n = 0;
    ref.add(trees, excl);
    if (ref.tree >= 0) gstreeends[n++] = gsnum;
    for (int i = 0; i < ntrees; ++i) {
        if (!selected(treesel, i) || i == ref.tree) continue;
        dildit(n, S, "Counting groups");
        bistree = trees[i];
        addgroups(excl);
        gstreeends[n++] = gsnum;
    }
    gsmincount = gscut * S / 100 + 1;
    if (ref.tree >= 0) {
        gsmincount = 0;
        if (!ref.chosen)
            for (int g = 0; g < ref.stored; ++g) gsstored[g].count -= ref.vote[g];
    }
    docontra(S);
    if (ref.tree >= 0) {
        gsmincount = -ntrees;
        gsnum = ref.stored;
    }
    formtree(result, counts, excl);
}

void dobremercons(short** trees, short* result, int ntrees, const signed char* treesel, signed char* excl,
                  int32_t* counts)
{
    arena_marks marks;
    complete_exclusions(trees, ntrees, treesel, excl);
    int S = count_selected(treesel, ntrees);
    gstreeends = lo_alloc<int>(static_cast<uint32_t>(S + 1));
    alloc_group_tables();
    initmpbits(excl);
    int n = 0;
    for (int i = 0; i < ntrees; ++i) {
        if (!selected(treesel, i)) continue;
        dildit(n, S, "Checking groups");
        bistree = trees[i];
        addgroups(excl);
        gstreeends[n++] = gsnum;
    }
    use_single_tree = 0;
    docontra(S);
    gsmincount = 1;
    for (int g = 0; g < gsnum; ++g)
        if (gscontra[g]) gsstored[g].count = 0;
    formtree(result, counts, excl);
}

// --- majority rule on node lists ------------------------------------------------------------------

namespace {

bool marked(const uint32_t* row, int v) { return row[(v - nt) / 32] >> ((v - nt) % 32) & 1; }
void mark(uint32_t* row, int v) { row[(v - nt) / 32] |= 1u << ((v - nt) % 32); }

// A node of a tree that another node of the same tree above it holds with the
// same included taxa (its other taxa being left out) is not a group of its
// own: only the lowest of such a chain stands for the group, which is also
// the node a climb from a representative taxon reaches first.
void flag_upper_duplicates(const short* list, int count, const short* size, short* dup)
{
    for (int i = 0; i < count; ++i) {
        int v = list[i];
        dup[v] = 0;
        for (int c = lef[v]; c >= 0; c = sis[c])
            if (size[c] == size[v]) dup[v] = 1;
    }
}

}  // namespace

void majority_on_low_budget(short** trees, short* result, int ntrees, const signed char* treesel,
                            signed char* excl, int32_t* counts)
{
    lowmem_note("Note: using alternative consensus algorithm\n(memory is insufficient for standard algorithm)");
    if (excl)
        for (int t = 0; t < nt; ++t)
            if (excl[t] > 0)
                errmsg("Low memory majority rule doesn't allow exclusion of taxa\n"
                       "Condense trees (excluding taxa, if needed) and then consense");
    complete_exclusions(trees, ntrees, treesel, excl);
    int S = count_selected(treesel, ntrees);
    for (int j = 0; j < nodz; ++j) counts[j] = 0;
    if (collapse_consensuses && current_collapsing_rule() != collapse_none)
        errmsg("Low memory majority rule can't be done with temporary collapsing\n"
               "Condense trees (excluding taxa, if needed) and then consense");
    arena_marks marks;
    int R = gsfromtree;
    // compatible groups of consnt taxa, other than single taxa and all of them, are fewer than nt
    lowmem_group_rec* list = lo_alloc<lowmem_group_rec>(static_cast<uint32_t>(nt + 1));
    int words = (nt + 31) / 32 + 1;
    uint32_t* rows = zlo_alloc<uint32_t>(static_cast<uint32_t>(ntrees * words));
    gsmincount = R < 0 ? std::min(gscut * S / 100 + 1, S) : 0;
    short *psize = bufprvtree, *prep = htulist, *qsize = tmpspace, *qrep = waglist;
    short *plist = taxnum, *work = doat, *dup = ladd;
    uint32_t slots = static_cast<uint32_t>(nodz + 1);
    short* qmin = lo_alloc<short>(slots);
    short* qmax = lo_alloc<short>(slots);
    short* qout = lo_alloc<short>(slots);
    short* pos = lo_alloc<short>(slots);
    short* lo = lo_alloc<short>(slots);
    short* hi = lo_alloc<short>(slots);
    short* repchild = lo_alloc<short>(slots);
    short* found = lo_alloc<short>(slots);
    int length = 0, led = 0, waiting = S;
    for (int p = 0; p < ntrees; ++p) {
        if (R >= 0 ? p != R : !selected(treesel, p)) continue;
        if (R < 0) {
            if (waiting < gsmincount) break;
            dildit(led, S, "Checking groups");
        }
        const short* P = trees[p];
        int pn = mkoptlist(plist, P);
        sizes_and_reps(plist, pn, psize, prep, excl);
        flag_upper_duplicates(plist, pn, psize, dup);
        taxon_ranges(plist, pn, pos, lo, hi, work);
        rep_children(plist, pn, prep, repchild);
        uint32_t* prow = rows + static_cast<long>(p) * words;
        auto group = [&](int W) { return !dup[W] && psize[W] > 1 && psize[W] != consnt; };
        auto candidate = [&](int W) { return group(W) && !marked(prow, W); };
        for (int i = 0; i < pn; ++i) counts[plist[i]] = 1;
        // a tree whose groups were all counted in earlier passes brings nothing
        bool fresh = false;
        for (int i = 0; i < pn && !fresh; ++i) fresh = candidate(plist[i]);
        int done = 0;
        for (int q = R >= 0 ? 0 : p + 1; fresh && q < ntrees; ++q) {
            if (q == p || !selected(treesel, q)) continue;
            if (R >= 0) {
                snprintf(junkstr, sizeof junkstr, "Checking tree %i of %i", done, S);
                dildit(done++, S, junkstr);
            }
            const short* Q = trees[q];
            int qn = mkoptlist(work, Q);
            sizes_and_reps(work, qn, qsize, qrep, excl);
            places_in_other(Q, work, qn, P, pos, excl, qmin, qmax, qout);
            uint32_t* qrow = rows + static_cast<long>(q) * words;
            // Every group of P is looked for in Q, children before ancestors;
            // only those not counted before are counted. A node d of Q holds
            // the group of W when it has as many included taxa and all of
            // them lie in W: they are in P, and their places in P are inside
            // W's range.
            for (int i = pn - 1; i >= 0; --i) {
                int W = plist[i];
                found[W] = -1;
                if (!group(W)) continue;
                int K = prep[W], L = psize[W];
                if (K < 0 || !Q[K]) continue;
                int c = repchild[W];
                int d = c >= nt && found[c] >= 0 ? found[c] : K;
                while (d != nt && qsize[d] < L) d = Q[d];
                if (qsize[d] != L || qout[d] || qmin[d] < lo[W] || qmax[d] >= hi[W]) continue;
                found[W] = static_cast<short>(d);
                if (marked(prow, W)) continue;
                mark(qrow, d);
                ++counts[W];
            }
        }
        for (int i = pn - 1; i >= 0; --i) {
            int W = plist[i];
            if (!candidate(W) || counts[W] < gsmincount) continue;
            mark(prow, W);
            if (length < nt) list[length++] = {p, W, counts[W], psize[W]};
        }
        --waiting;
        ++led;
    }
    if (R >= 0 && !(treesel && treesel[R] > 0))
        for (int i = 0; i < length; ++i) --list[i].count;
    erdil();
    low_budget_formtree(result, counts, excl, list, length, trees);
}

void low_budget_formtree(short* result, int32_t* counts, const signed char* excl, lowmem_group_rec* list,
                         int length, short** trees)
{
    arena_marks marks;
    for (int j = 0; j < nodz; ++j) counts[j] = 0;
    auto qualifies = [&](const lowmem_group_rec& r) {
        return r.size > 1 && r.size != consnt && r.count >= gsmincount;
    };
    int total = 0, best = -1, bestlen = 0;
    for (int i = 0; i < length;) {
        if (!qualifies(list[i])) {
            ++i;
            continue;
        }
        int j = i;
        while (j < length && list[j].tree == list[i].tree && qualifies(list[j])) ++j;
        total += j - i;
        if (j - i > bestlen) best = i, bestlen = j - i;
        i = j;
    }
    uint32_t slots = static_cast<uint32_t>(nodz + 1);
    if (!total) {
        mkbush(result);
        for (int t = 0; t < nt; ++t)
            if (excluded(excl, t)) result[t] = 0;
        reset_nodz(result, counts);
        return;
    }

    // The starting tree keeps only the nodes of its run. Excluded taxa leave it
    // at once, as they leave the trees formed from bit sets; included taxa it
    // lacks join the root, and its own root becomes a node below (kept when
    // it is a group of the run).
    const short* start = trees[list[best].tree];
    short* del = lo_alloc<short>(slots);
    for (int j = 0; j < nodz; ++j) result[j] = j < start[nt] ? start[j] : 0;
    for (int v = nt; v < start[nt]; ++v) del[v] = 1;
    for (int i = best; i < best + bestlen; ++i) del[list[i].node] = 0;
    int top = join_missing_taxa(result, excl);
    if (top >= 0) del[top] = del[nt];
    del[nt] = 0;
    for (int t = 0; t < nt; ++t)
        if (excluded(excl, t)) result[t] = 0;
    delnodz(result, del);

    short* rsize = lo_alloc<short>(slots);
    short* rrep = lo_alloc<short>(slots);
    short* ssize = lo_alloc<short>(slots);
    short* srep = lo_alloc<short>(slots);
    short* nodes = lo_alloc<short>(slots);
    calcusizes(start, ssize, srep, excl, nodes);
    calcusizes(result, rsize, rrep, excl, nodes);
    rsize[nt] = static_cast<short>(nt + 1);  // the root holds every taxon
    for (int i = best; i < best + bestlen; ++i) {
        lowmem_group_rec& r = list[i];
        int y = srep[r.node];
        while (y != nt && rsize[y] < r.size) y = result[y];
        counts[y] = r.count;
        r.size = 0;
    }

    // The other groups, each as a new node. A group's taxa are listed from the
    // tree that held it; its node hangs from the lowest node above them that is
    // large enough, and takes from there what lies inside it: first by climbing
    // from every taxon, and, once half the groups are in, through the result's
    // own lists of descendants, which are then kept up to date.
    signed char* member = zlo_alloc<signed char>(slots);
    short* taxa = lo_alloc<short>(slots);
    short* stack = lo_alloc<short>(slots);
    short* first = lo_alloc<short>(slots);
    short* next = lo_alloc<short>(slots);
    int listed = -1, groups = bestlen, done = 0;
    bool own_lists = false;
    for (int i = 0; i < length; ++i) {
        lowmem_group_rec& r = list[i];
        if (!r.size || !qualifies(r)) continue;
        dildit(done++, length, "Combining groups");
        if (!own_lists && 2 * groups >= total) {
            mksis(result);
            for (int j = 0; j < nodz; ++j) first[j] = lef[j], next[j] = sis[j];
            listed = -1;
            own_lists = true;
        }
        if (listed != r.tree) {
            mksis(trees[r.tree]);
            listed = r.tree;
        }
        int n = 0, sp = 0;
        stack[sp++] = static_cast<short>(r.node);
        while (sp) {
            int x = stack[--sp];
            if (x < nt) {
                if (!excluded(excl, x)) taxa[n++] = static_cast<short>(x);
                continue;
            }
            for (int c = lef[x]; c >= 0; c = sis[c]) stack[sp++] = static_cast<short>(c);
        }
        int fresh = result[nt];
        int v = result[taxa[0]];
        while (v != nt && rsize[v] < r.size) v = result[v];
        if (!own_lists) {
            for (int k = 0; k < n; ++k) {
                int y = taxa[k];
                while (result[y] != v && result[y] != fresh) y = result[y];
                result[y] = static_cast<short>(fresh);
            }
        } else {
            for (int k = 0; k < n; ++k) member[taxa[k]] = 1;
            first[fresh] = -1;
            int prev = -1, tail = -1;
            for (int c = first[v]; c >= 0;) {
                int after = next[c];
                int x = c;
                while (x >= nt) x = first[x];
                if (member[x]) {
                    if (prev < 0) first[v] = static_cast<short>(after);
                    else next[prev] = static_cast<short>(after);
                    if (tail < 0) first[fresh] = static_cast<short>(c);
                    else next[tail] = static_cast<short>(c);
                    next[c] = -1;
                    tail = c;
                    result[c] = static_cast<short>(fresh);
                } else {
                    prev = c;
                }
                c = after;
            }
            next[fresh] = first[v];
            first[v] = static_cast<short>(fresh);
            for (int k = 0; k < n; ++k) member[taxa[k]] = 0;
        }
        result[fresh] = static_cast<short>(v);
        rsize[fresh] = static_cast<short>(r.size);
        counts[fresh] = r.count;
        result[nt] = static_cast<short>(fresh + 1);
        r.size = 0;
        ++groups;
    }
    reset_nodz(result, counts);
    erdil();
}

// --- the commands and lists ------------------------------------------------------------------------

namespace {

enum class freq_kind { majority, freqdifs, comcomp };

struct freq_count {
    short* result = nullptr;
    int32_t* counts = nullptr;
    signed char* tflags = nullptr;
    signed char* xflags = nullptr;
    int ref = -1;
    bool store = false;
    int trees = 0;
};

// Reads the options and lists of the command and counts; the result and the
// counts stay in the arena until the command ends.
freq_count count_groups(freq_kind kind)
{
    freq_count f;
    int& setting = kind == freq_kind::majority ? majorcut : freqdifcut;
    int cut = setting;
    if (kind != freq_kind::comcomp) f.ref = getops(&cut, kind == freq_kind::majority);
    notreeerror();
    wipetag(&schtag);
    if (use_low_budget_only && (!collapse_consensuses || current_collapsing_rule() == collapse_none)) wipetag(&opttag);
    if (gotc('*')) {
        if (f.ref >= 0) errmsg("Invalid option for", current_command);
        f.store = true;
    }
    // the arguments are all checked before the trees are prepared for
    // collapsing, the buffer grows or the cut is kept
    read_consensus_lists(f.tflags, f.xflags, f.ref, [&](const signed char* listed) {
        if (kind == freq_kind::majority && f.ref < 0 && cut < 50) errmsg("Cannot do majority rule with cut < 50");
        // the differences of a tree's groups in that tree alone are no comparison
        if (kind == freq_kind::freqdifs && f.ref >= 0 && listed[f.ref] > 0 && count_selected(listed, trees_in_mem) == 1)
            errmsg("Can't compare tree with itself");
        refuse_words_left();
        if (f.store) chktreespace();
    });
    setting = cut;
    f.result = f.store ? mem_tree[trees_in_mem] : lo_alloc<short>(static_cast<uint32_t>(nodz));
    set_groups_from_and_cutis(f.ref, kind == freq_kind::majority ? majorcut
                                     : kind == freq_kind::freqdifs ? freqdifcut
                                                                   : 0);
    f.counts = zlo_alloc<int32_t>(static_cast<uint32_t>(nodz + 1));
    {
        keep_setting<signed char*> exlist(swapcollapse_exlist, f.xflags);
        if (kind == freq_kind::majority) domajority(mem_tree, f.result, trees_in_mem, f.tflags, f.xflags, f.counts);
        else if (kind == freq_kind::freqdifs) dofreqdifs(mem_tree, f.result, trees_in_mem, f.tflags, f.xflags, f.counts);
        else dobremercons(mem_tree, f.result, trees_in_mem, f.tflags, f.xflags, f.counts);
    }
    erdil();
    f.trees = trees_chosen(f.tflags);
    return f;
}

const char* stored_name(freq_kind kind)
{
    return kind == freq_kind::majority   ? "Majority_rule_consensus"
           : kind == freq_kind::freqdifs ? "Freq_diff_consensus"
                                         : "Combinable_Component_Consensus";
}

void frequency_command(freq_kind kind)
{
    freq_count f = count_groups(kind);
    if (kind == freq_kind::majority)
        snprintf(treetitle, sizeof treetitle,
                 f.ref < 0 ? "Majority rule tree (from %i trees, cut %i)" : "Frequency of groups from tree %i, in %i trees",
                 f.ref < 0 ? f.trees : f.ref, f.ref < 0 ? gscut : f.trees);
    else if (kind == freq_kind::freqdifs)
        snprintf(treetitle, sizeof treetitle,
                 f.ref < 0 ? "Frequency differences (from %i trees, cut %i)"
                           : "Frequency differences of groups from tree %i, in %i trees",
                 f.ref < 0 ? f.trees : f.ref, f.ref < 0 ? gscut : f.trees);
    else
        snprintf(treetitle, sizeof treetitle, "Combinable component consensus (from %i trees)", f.trees);
    if (f.ref >= 0) {
        if (usetables) spewem(treetitle);
        gsfromtree = -1;
    }
    int end = f.result[nt];
    if (kind != freq_kind::comcomp) set_jaksumtotfreq(f.counts, f.xflags, end, f.trees);
    if (f.store) {
        if (kind == freq_kind::comcomp) {
            tojoinem(treetitle, ", saved as tree ", intvert(trees_in_mem));
            spewout();
        } else {
            spewem(treetitle, "calculated as tree", intvert(trees_in_mem));
        }
        trinc(stored_name(kind), 1);
        return;
    }
    if (usetables) {
        for (int v = nt + 1; v < end; ++v) {
            int p = freq_percent(f.counts[v], f.trees);
            f.counts[v] = kind == freq_kind::freqdifs && p < 0 ? -5 : p;
        }
        snprintf(tabletitle, sizeof tabletitle,
                 kind == freq_kind::majority ? "Frequency values (node numbers refer to tree %i)"
                                             : "Values (node numbers refer to tree %i)",
                 std::max(f.ref, 0));
        printable(nt + 1, end, f.counts);
        newln();
        return;
    }
    tplotmem();
    size_t room = static_cast<size_t>(2 * Namesize);
    if (kind == freq_kind::comcomp) {
        strncat(treetitle, " (some trees only = |O|)", sizeof treetitle - strlen(treetitle) - 1);
        for (int v = nt + 1; v < end; ++v)
            if (f.counts[v] != f.trees) snprintf(nodmsg[v], room, "|O|");
    } else {
        for (int v = nt + 1; v < end; ++v) {
            int p = freq_percent(f.counts[v], f.trees);
            if (p < 0) snprintf(nodmsg[v], room, "[%i]", -p);
            else snprintf(nodmsg[v], room, "%i", p);
        }
    }
    drawtree(f.result, nt);
    newln();
}

int frequency_list(freq_kind kind, short** values, int list_start)
{
    freq_count f = count_groups(kind);
    gsfromtree = -1;
    int end = f.result[nt];
    if (list_start >= 0 && freqlist_array_check) freqlist_array_check(end, "Frequency list");
    set_jaksumtotfreq(f.counts, f.xflags, end, f.trees);
    short* out = zlo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    out[nt] = 100;
    for (int v = nt + 1; v < end; ++v) out[v] = static_cast<short>(freq_percent(f.counts[v], f.trees));
    if (f.store) trinc(stored_name(kind), 0);
    *values = out;
    return end;
}

}  // namespace

int macro_freqlist(short** values, int list_start) { return frequency_list(freq_kind::majority, values, list_start); }

int macro_freqdiflist(short** values, int list_start)
{
    return frequency_list(freq_kind::freqdifs, values, list_start);
}

void majoritycom() { frequency_command(freq_kind::majority); }
void freqdifscom() { frequency_command(freq_kind::freqdifs); }
void comcompcom() { frequency_command(freq_kind::comcomp); }
