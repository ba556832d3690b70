// Rough recovery of groups (the degree to which a tree holds something like
// each group of another), the group-to-group distance and the command
// "rfreqs", and the measures of single groups: most similar group, split
// group, matching group, group frequency, compatibility and flip distance.
#include "consensus/compare.h"
#include "consensus/freqs.h"
#include "consensus/groups.h"
#include "data/data.h"
#include "optim/collapse.h"
#include "optim/weights.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "data/scopes.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/diagram.h"
#include "trees/tags.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

// Scratch arrays indexed by node number are sized with this: one slot more than the nodz entries
// the loops here run over.
uint32_t rough_slots() { return static_cast<uint32_t>(nodz + 1); }

// Marks (ORs value into) the taxa below node of tree; lef/sis are rebuilt for
// the tree. Returns how many taxa were marked.
int mark_rough_clade(const short* tree, int node, signed char* marks, int value, const signed char* excl = nullptr)
{
    // A terminal is marked straight from its ancestor entry, where 0 means the taxon is not in the
    // tree. This path returns before mksis, so lef and sis go on describing the earlier tree.
    if (node < nt) {
        if (!tree[node] || excluded(excl, node)) return 0;
        // ORing lets two calls share one array: group_compatibility marks with 1 and then 2, so a
        // taxon in both groups ends as 3.
        marks[node] = static_cast<signed char>(marks[node] | value);
        return 1;
    }
    char* mark = losegis();
    short* stack = lo_alloc<short>(rough_slots());
    // This overwrites the global lef/sis. A caller that next walks a different tree must rebuild
    // them after this call, not before it.
    mksis(tree);
    int n = 0, sp = 0;
    stack[sp++] = static_cast<short>(node);
    while (sp) {
        int x = stack[--sp];
        if (x >= nt) {
            for (int c = lef[x]; c >= 0; c = sis[c]) stack[sp++] = static_cast<short>(c);
        } else if (!excluded(excl, x)) {
            marks[x] = static_cast<signed char>(marks[x] | value);
            ++n;
        }
    }
    loset(mark);
    return n;
}

// The marked taxa below every node of a tree (list and lef/sis describe it).
void count_below(const short* list, int count, const signed char* member, int* below)
{
    for (int t = 0; t < nt; ++t) below[t] = member[t];
    // The list has ancestors before descendants, so going backwards finds the sums of the children
    // finished before their parent adds them up.
    for (int k = count - 1; k >= 0; --k) {
        int h = list[k], sum = 0;
        for (int c = lef[h]; c >= 0; c = sis[c]) sum += below[c];
        below[h] = sum;
    }
}

// The similarity of a group of s taxa (of N) to a node of t taxa sharing b of
// them, or 0 when the node differs from the group by more than the limits
// allow. missing and added receive the taxa of the group the node lacks and
// the taxa it adds.
double similarity(int s, int t, int b, int N, int& missing, int& added)
{
    // La limits the difference in proportion to the group's own size, Lr in proportion to the taxa
    // outside it. With maxgpprop 0.5, s = 5 and N = 12, La is 2 and Lr is 3 after truncation.
    int La = static_cast<int>(maxgpprop * s), Lr = static_cast<int>(maxgpprop * (N - s));
    // The sizes alone can rule out a node before the shared taxa are looked at. On this return and
    // the next one missing and added are left unset, so callers may read them only after a result
    // above 0.
    if (t >= s ? t - s > Lr : s - t > La) return 0;
    if (!b) return 0;
    missing = s - b;
    added = t - b;
    if (missing > La || missing > Lr || added > La || added > Lr) return 0;
    // M is the smaller of the taxa in both sets and the taxa in neither. With s = 5, t = 6, b = 4
    // and N = 12, five taxa are in neither, so M = 4; with 1 missing, 2 added and both weights 1,
    // the result is 4 / 7, about 0.57.
    int M = std::min(b, N - s - t + b);
    double den = M + static_cast<double>(wtoutside) * added + static_cast<double>(wtinside) * missing;
    // The denominator is 0 when, for instance, group and node both hold all N taxa and none is
    // left outside; that is taken as a perfect match.
    return den > 0 ? M / den : 1.0;
}

// Adds to out[g], for each group g of R (internal nodes but the root), its
// best similarity to a node of each selected tree.
void rough_frequencies(const short* R, short** trees, int ntrees, const signed char* treesel,
                       const signed char* excl, double* out)
{
    arena_marks marks;
    int N = 0;
    for (int t = 0; t < nt; ++t)
        if (R[t] && !excluded(excl, t)) ++N;
    short* rlist = lo_alloc<short>(rough_slots());
    short* rfirst = lo_alloc<short>(rough_slots());
    short* rnext = lo_alloc<short>(rough_slots());
    int rn = mkoptlist(rlist, R);
    // R's child lists are copied because calcusizes rebuilds lef/sis for each tree compared, while
    // R's groups must still be walked inside that loop.
    for (int j = 0; j < nodz; ++j) rfirst[j] = lef[j], rnext[j] = sis[j];
    signed char* member = zlo_alloc<signed char>(rough_slots());
    short* stack = lo_alloc<short>(rough_slots());
    short* tlist = lo_alloc<short>(rough_slots());
    short* tsize = lo_alloc<short>(rough_slots());
    short* trep = lo_alloc<short>(rough_slots());
    int* below = lo_alloc<int>(rough_slots());
    int total = count_selected(treesel, ntrees), done = 0;
    for (int i = 0; i < ntrees; ++i) {
        if (!selected(treesel, i)) continue;
        dildit(done++, total, "Working");
        const short* T = trees[i];
        // Besides the sizes and the list, this leaves lef/sis describing T, which count_below
        // relies on for each group below.
        int tn = calcusizes(T, tsize, trep, excl, tlist);
        // Entry 0 of the list is the root, so starting at 1 leaves it out as a reference group.
        for (int gi = 1; gi < rn; ++gi) {
            int g = rlist[gi], s = 0, sp = 0;
            stack[sp++] = static_cast<short>(g);
            while (sp) {
                int x = stack[--sp];
                if (x >= nt) {
                    for (int c = rfirst[x]; c >= 0; c = rnext[c]) stack[sp++] = static_cast<short>(c);
                } else if (!excluded(excl, x)) {
                    member[x] = 1;
                    ++s;
                }
            }
            // A group whose taxa are all excluded adds nothing. Skipping the clearing of member at
            // the end of the loop is harmless here, since no taxon was marked.
            if (!s) continue;
            count_below(tlist, tn, member, below);
            double best = 0;
            // The root of T is among the candidates. The search stops at 1.0 because a better
            // match cannot be found.
            for (int k = 0; k < tn && best < 1.0; ++k) {
                int h = tlist[k], missing, added;
                best = std::max(best, similarity(s, tsize[h], below[h], N, missing, added));
            }
            // The value is added, not stored, so out must arrive zeroed and the caller divides by
            // the number of trees.
            out[g] += best;
            for (int t = 0; t < nt; ++t) member[t] = 0;
        }
    }
    erdil();
}

}  // namespace

// The reference tree is compared with itself when treesel selects it; each of its groups with an
// included taxon then finds itself and gains a full 1.
void do_rough_frequencies(int R, const signed char* treesel, const signed char* excl, double* out)
{
    isatree(R);
    rough_frequencies(mem_tree[R], mem_tree, trees_in_mem, treesel, excl, out);
}

// Each tree serves once as reference against the other, and the distance is 1 minus the mean
// similarity over the groups of both. With 3 and 5 groups and similarities summing to 6, it is 1 -
// 6 / 8 = 0.25.
double symmetric_rfreqs(int A, int B, const signed char* excl)
{
    isatree(A);
    isatree(B);
    arena_marks marks;
    const short* a = mem_tree[A];
    const short* b = mem_tree[B];
    for (int t = 0; t < nt; ++t)
        if (!excluded(excl, t) && !a[t] != !b[t])
            errmsg("Group-to-Group distances require trees with identical taxon sets");
    // Pruning works on copies, so the trees in memory keep their excluded taxa.
    short* wa = tree_copy(a);
    short* wb = tree_copy(b);
    bool prune = false;
    char* flags = static_cast<char*>(zloram(rough_slots()));
    for (int t = 0; t < nt; ++t)
        if (excluded(excl, t) && a[t]) flags[t] = 1, prune = true;
    if (prune) {
        pruntaxa(wa, flags);
        pruntaxa(wb, flags);
    }
    gscut = 0;
    gsfromtree = -1;
    keep_setting<unsigned char> quiet(report_status, 0);
    short* pair[2] = {wa, wb};
    // These act as tree selections over pair: in_b picks the second entry and in_a the first, so
    // that neither tree is scored against itself.
    const signed char in_b[2] = {0, 1}, in_a[2] = {1, 0};
    double* outa = zlo_alloc<double>(rough_slots());
    double* outb = zlo_alloc<double>(rough_slots());
    rough_frequencies(wa, pair, 2, in_b, excl, outa);
    rough_frequencies(wb, pair, 2, in_a, excl, outb);
    double sum = 0;
    // outa is indexed by nodes of wa and outb by nodes of wb. Adding them at the same j pairs
    // unrelated groups, which does not matter because just the grand total is used.
    for (int j = 0; j < nodz; ++j) sum += outa[j] + outb[j];
    int groups = tree_groups(wa) + tree_groups(wb);
    // two trees without groups do not differ
    return groups ? 1 - sum / groups : 0;
}

void rfreqscom()
{
    notreeerror();
    // a cut given ("=N") has no reference tree with it: the command is refused
    int cut = freqdifcut;
    int T = getops(&cut, false);
    if (T < 0) errmsg("Must specify tree with reference groups");
    signed char* tflags = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    // Without a list of trees the whole of memory is used, the reference tree included.
    if (!read_scope(tflags, 0, trees_in_mem, "tree", nullptr))
        for (int i = 0; i < trees_in_mem; ++i) tflags[i] = 1;
    signed char* xflags = zlo_alloc<signed char>(rough_slots());
    if (gotc('/')) read_scope(xflags, 0, nt, "taxon", taxname);
    collapse_rule rule = current_collapsing_rule();
    // Under a swap-based collapsing rule the inactive taxa are excluded too. This is decided
    // before collapsing is switched off below, since it depends on that setting.
    if (collapse_consensuses && swap_based_rule(rule))
        for (int t = 0; t < nt; ++t)
            if (!taxact[t]) xflags[t] = 1;
    // The setting is saved before it may be set to 0, so that switching collapsing off lasts just
    // for this command.
    keep_setting<int> collapsing(collapse_consensuses);
    if (rule != collapse_none && collapse_consensuses) {
        warnem("To calculate rough frequencies,", "temporary collapsing will be deactivated");
        collapse_consensuses = 0;
    }
    gscut = freqdifcut;
    gsfromtree = T;
    keep_setting<signed char*> exlist(swapcollapse_exlist, xflags);
    short* ref = mem_tree[T];
    bool prune = false;
    for (int t = 0; t < nt; ++t)
        if (xflags[t] > 0 && ref[t]) prune = true;
    // The pruning has to come before the count: out, the node labels and the drawing all use the
    // node numbers of ref. The compared trees are not pruned, as their excluded taxa are skipped
    // through xflags.
    if (prune) {
        ref = tree_copy(ref);
        pruntaxa(ref, prune_flags(xflags));
    }
    double* out = zlo_alloc<double>(rough_slots());
    rough_frequencies(ref, mem_tree, trees_in_mem, tflags, xflags, out);
    gsfromtree = -1;
    int trees = count_selected(tflags, trees_in_mem);
    tplotmem();
    // The root gets no label. The sum of best similarities becomes a percentage of the trees: 7.5
    // over 10 trees is shown as 75.
    for (int v = nt + 1; v < ref[nt]; ++v)
        snprintf(nodmsg[v], static_cast<size_t>(2 * Namesize), "%.*f", table_precision,
                 trees ? 100 * out[v] / trees : 0.0);
    snprintf(treetitle, sizeof treetitle, "Frequency of Rough Recovery (groups from tree %i, in %i trees)", T, trees);
    if (usetables) spewem(treetitle);
    drawtree(ref, nt);
    if (!store_treemsg) spewem("Please note: these values do NOT measure group support!");
}

// --- single groups -----------------------------------------------------------------------------------

int most_similar_group(int T1, int N, int T2)
{
    isatree(T1);
    isatree(T2);
    isanod(N, T1);
    return most_similar_group_to(mem_tree[T1], N, T2);
}

// Returns 0 when no group of T2 has a similarity above 0. The root is not a candidate, and among
// equally similar groups the lowest node number wins.
int most_similar_group_to(const short* a, int N, int T2)
{
    isatree(T2);
    arena_marks marks;
    const short* b = mem_tree[T2];
    signed char* absent = zlo_alloc<signed char>(rough_slots());
    int both = 0;
    for (int t = 0; t < nt; ++t) {
        // Taxa not shared by the two trees are kept out of the marked group, and the number shared
        // serves as N in the similarity.
        absent[t] = !a[t] || !b[t];
        if (!absent[t]) ++both;
    }
    signed char* member = zlo_alloc<signed char>(rough_slots());
    int s = mark_rough_clade(a, N, member, 1, absent);
    short* list = lo_alloc<short>(rough_slots());
    short* size = lo_alloc<short>(rough_slots());
    short* rep = lo_alloc<short>(rough_slots());
    int* below = lo_alloc<int>(rough_slots());
    // This must follow mark_rough_clade, which left lef/sis describing the first tree; count_below
    // needs them to describe b.
    int n = calcusizes(b, size, rep, nullptr, list);
    count_below(list, n, member, below);
    double best = 0;
    int found = 0, fmissing = 0, fadded = 0, fshared = 0;
    for (int h = nt + 1; h < b[nt] && best < 1.0; ++h) {
        int missing = 0, added = 0;
        double sim = similarity(s, size[h], below[h], both, missing, added);
        if (sim > best) {
            best = sim;
            found = h;
            fmissing = missing;
            fadded = added;
            fshared = below[h];
        }
    }
    if (found && simgroup_counts_hook) simgroup_counts_hook(fshared, fadded, fmissing);
    return found;
}

// Finds the nodes of T2 over which the group is scattered: f is the fraction of a node's taxa that
// belong to the group, and nodes reaching limit are written to out. The return value is their
// number, which may be 0.
int find_split_group(int T1, int N, int T2, short* out, double limit)
{
    isatree(T1);
    isatree(T2);
    isanod(N, T1);
    arena_marks marks;
    const short* b = mem_tree[T2];
    signed char* member = zlo_alloc<signed char>(rough_slots());
    mark_rough_clade(mem_tree[T1], N, member, 1);
    short* list = lo_alloc<short>(rough_slots());
    // The child lists were last built for T1, so those of T2 are made here, after the marking.
    int n = mkoptlist(list, b);
    int* inside = lo_alloc<int>(rough_slots());
    int* taxa = lo_alloc<int>(rough_slots());
    double* f = lo_alloc<double>(rough_slots());
    for (int t = 0; t < nt; ++t) inside[t] = member[t], taxa[t] = 1;
    for (int k = n - 1; k >= 0; --k) {
        int v = list[k];
        inside[v] = taxa[v] = 0;
        for (int c = lef[v]; c >= 0; c = sis[c]) inside[v] += inside[c], taxa[v] += taxa[c];
        f[v] = taxa[v] ? static_cast<double>(inside[v]) / taxa[v] : 0;
    }
    for (int k = n - 1; k > 0; --k) {
        int v = list[k];
        // Going from the tips to the root, the parent's f is still its plain fraction here, while
        // those of the children may already have been set to 0. A node poorer in group taxa than
        // its parent is left for the parent to settle.
        if (f[v] < limit || f[v] < f[b[v]]) continue;
        int good = 0, bad = 0;
        for (int c = lef[v]; c >= 0; c = sis[c]) {
            if (c < nt ? member[c] != 0 : f[c] >= limit) ++good;
            else ++bad;
        }
        // With mostly good children the node stands for them and theirs are cleared; otherwise,
        // ties included, the node is dropped and its good children stay. Two group terminals
        // beside one foreign terminal give f = 0.67 and 2 against 1, so with a limit of 0.6 the
        // node is kept.
        if (good > bad) {
            for (int c = lef[v]; c >= 0; c = sis[c])
                if (c >= nt) f[c] = 0;
        } else {
            f[v] = 0;
        }
    }
    int count = 0;
    for (int k = n - 1; k >= 0; --k)
        if (f[list[k]] >= limit) out[count++] = list[k];
    return count;
}

// Each taxon of the group climbs in B to the first node with at least as many taxa as the group.
// The group exists in B if they all arrive at one node of exactly that size, since it then has no
// room for other taxa; otherwise the result is -1.
int find_matching_group(int A, int N, int B)
{
    isatree(A);
    isatree(B);
    if (N >= 0 && N < nt) return N;
    const short* a = mem_tree[A];
    const short* b = mem_tree[B];
    if (N < nt || N >= a[nt] || N >= b[nt]) return -1;
    arena_marks marks;
    short* asize = lo_alloc<short>(rough_slots());
    short* bsize = lo_alloc<short>(rough_slots());
    nodsizes(a, asize);
    nodsizes(b, bsize);
    signed char* member = zlo_alloc<signed char>(rough_slots());
    mark_rough_clade(a, N, member, 1);
    signed char* passed = zlo_alloc<signed char>(rough_slots());
    int s = asize[N], candidate = -1;
    for (int t = 0; t < nt; ++t) {
        if (!member[t]) continue;
        if (!b[t]) return -1;
        int y = b[t];
        // Nodes smaller than the group are marked as they are passed, so a later climb stops where
        // it joins an earlier one and no node is climbed through twice.
        while (y != nt && bsize[y] < s && !passed[y]) {
            passed[y] = 1;
            y = b[y];
        }
        if (passed[y]) continue;  // a taxon climbed this way before, to the candidate
        // A climb that ends on a larger node, or on a second node of the right size, shows that
        // the group is not in B. With s = 3, arriving at a node of 4 taxa ends the search.
        if (bsize[y] != s || (candidate >= 0 && candidate != y)) return -1;
        candidate = y;
    }
    return candidate;
}

int single_group_freq(int T, int N, const signed char* treesel, const signed char* excl)
{
    isatree(T);
    isanod(N, T);
    if (N < nt) errmsg("Cannot calculate freqs. for terminals");
    prepare_collapsing_for_consensus(0, "single group frequencies");
    shortset(issupp, nodz, 1);
    arena_marks marks;
    signed char* vote = lo_alloc<signed char>(rough_slots());
    consnt = nt;
    excluding_taxa = any_excluded(excl);
    alloc_group_tables();
    initmpbits(excl);
    bistree = mem_tree[T];
    addgroups(excl);
    int G = gsnum;
    // The groups of T are stored first, so they hold the indices below G. What T itself added is
    // remembered in case it has to be taken out again.
    for (int g = 0; g < G; ++g) vote[g] = static_cast<signed char>(gsstored[g].count);
    storenomore = 1;
    int counted = 0, total = count_selected(treesel, trees_in_mem);
    for (int i = 0; i < trees_in_mem; ++i) {
        if (i == T || !selected(treesel, i)) continue;
        dildit(counted, total, "Counting groups");
        bistree = mem_tree[i];
        addgroups(excl);
        ++counted;
    }
    erdil();
    // T was already counted when its groups were stored: if it is selected only the number of
    // trees grows, and if not its votes are subtracted.
    if (selected(treesel, T)) ++counted;
    else
        for (int g = 0; g < G; ++g) gsstored[g].count -= vote[g];
    // the group of node N, from the node sets of T
    bistree = mem_tree[T];
    nodcnt = bistree[nt];
    // The node sets still belong to the last tree counted, so they are computed again for T before
    // the set of N is read.
    dobis(nt);
    const uint32_t* set = nodbits[N];
    int size = nodtaxa[N];
    int count = counted;  // the group of every included taxon is held by every tree
    for (int g = 0; g < G; ++g) {
        if (gsstored[g].size != size) continue;
        bool same = true;
        for (int w = 0; w <= bitwords && same; ++w) same = gsbits[g][w] == set[w];
        if (same) {
            count = gsstored[g].count;
            break;
        }
    }
    // The percentage is cut to a whole number: 2 trees of 3 give 66. With no tree selected the
    // result is 0.
    return counted ? count * 100 / counted : 0;
}

// Returns 3 for equal sets, 4 for disjoint ones, 1 when the first holds the second, 2 when the
// second holds the first and 0 when they conflict. {A,B,C} and {B,C} leave marks 1, 3, 3, hence 1;
// {A,B} and {B,C} leave 1, 3, 2, hence 0.
int group_compatibility(int T1, int N1, int T2, int N2)
{
    isatree(T1);
    isatree(T2);
    isanod(N1, T1);
    isanod(N2, T2);
    arena_marks marks;
    signed char* in = zlo_alloc<signed char>(rough_slots());
    mark_rough_clade(mem_tree[T1], N1, in, 1);
    mark_rough_clade(mem_tree[T2], N2, in, 2);
    int both = 0, first = 0, second = 0;
    for (int t = 0; t < nt; ++t) {
        both += in[t] == 3;
        first += in[t] == 1;
        second += in[t] == 2;
    }
    if (!first && !second) return 3;
    if (!both) return 4;
    if (first && second) return 0;
    return first ? 1 : 2;
}

// For each active character, takes the cheapest set of state changes that makes its 1s coincide
// with one group or single taxon of the tree, and sums these costs. A 1 outside the group costs j
// and a 0 inside costs k; a negative j makes both cost 1.
double get_flipd(int T, int j, int k)
{
    nodaterror("Calculating flip distances");
    isatree(T);
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        if (r.active && (r.cont || r.sankoff || r.type == LANDMARK_TYPE || (r.present & ~3u)))
            myerr("Flip distance is to binary, non-sankoff matrices (char. %i)", c);
    }
    if (collapse_consensuses) {
        warnem("To calculate flip distance,", "temporary collapsing will be deactivated");
        collapse_consensuses = 0;
    }
    arena_marks marks;
    const short* tree = mem_tree[T];
    consnt = nt;
    excluding_taxa = 0;
    alloc_group_tables();
    initmpbits(nullptr);
    bistree = tree;
    addgroups(nullptr);
    int intree = 0;
    for (int t = 0; t < nt; ++t) intree += tree[t] != 0;
    uint32_t* known = lo_alloc<uint32_t>(static_cast<uint32_t>(bitwords + 1));
    uint32_t* ones = lo_alloc<uint32_t>(static_cast<uint32_t>(bitwords + 1));
    bool unit = j < 0;
    // counts of at most nt flips times weights below 2^31 fit in 64 bits;
    // the sum is kept where a double holds it exactly
    constexpr long long EXACT = 1LL << 53;
    long long total = 0;
    for (int c = 0; c < nc; ++c) {
        if (!charcodes[c].active) continue;
        int nones = 0;
        for (int w = 0; w < bitwords; ++w) known[w] = ones[w] = 0;
        for (int t = 0; t < nt; ++t) {
            if (!tree[t]) continue;
            uint32_t cell = cellof(t, c), bit = 1u << (t % 32);
            // A cell with any other value, such as both states, enters neither set and so costs
            // nothing wherever the taxon falls.
            if (cell == 1) known[t / 32] |= bit;
            else if (cell == 2) known[t / 32] |= bit, ones[t / 32] |= bit, ++nones;
        }
        auto cost = [&](int in0, int out1) {
            return unit ? static_cast<long long>(in0) + out1
                        : static_cast<long long>(k) * in0 + static_cast<long long>(j) * out1;
        };
        long long best = LLONG_MAX;
        // Single taxa are tried as groups of one: the taxon costs a flip if it has 0, and the 1s
        // of the other taxa are flipped away. Both searches stop at cost 0.
        for (int t = 0; t < nt && best; ++t) {
            if (!tree[t]) continue;
            bool one = ones[t / 32] >> (t % 32) & 1, zero = !one && (known[t / 32] >> (t % 32) & 1);
            best = std::min(best, cost(zero, nones - one));
        }
        for (int g = 0; g < gsnum && best; ++g) {
            const group_rec& r = gsstored[g];
            if (r.size == intree) continue;
            const uint32_t* set = gsbits[g];
            int in0 = 0, in1 = 0;
            // Just the words from first to last are scanned, the span recorded for the group's
            // bits.
            for (int w = r.first; w <= r.last; ++w) {
                in0 += fmems(set[w] & known[w] & ~ones[w]);
                in1 += fmems(set[w] & ones[w]);
            }
            // For group {A,B,C} with states 1, 1, 0 and a 1 in D outside, in0 = 1, in1 = 2 and
            // nones = 3: the unit cost is 1 + 1 = 2, and with j = 2 and k = 3 it is 3 + 2 = 5.
            best = std::min(best, cost(in0, nones - in1));
        }
        total += best;
        if (total > EXACT) myerr("Flip distance too large to count exactly (weights %i and %i)", j, k);
    }
    return static_cast<double>(total);
}
