// Sectors of the tree being searched: the choice of a random sector, the
// small data set of a sector (its terminals are taxa, subtrees standing as one
// terminal, and terminal 0 for the rest of the tree), the reduced tree and its
// maps, the search inside a sector and the return of its tree into the whole
// tree. The reduced packing itself is search/pack/sector_data.cpp.
#include "search/strategy/sectors.h"
#include "data/data.h"
#include "search/pack/constraints.h"
#include "search/pack/evaluate.h"
#include "search/pack/schalloc.h"
#include "search/pack/schdata.h"
#include "search/pack/search_state.h"
#include "search/pack/sector_data.h"
#include "search/pack/schzolf.h"
#include "search/pack/status.h"
#include "search/strategy/drift.h"
#include "search/strategy/fuse.h"
#include "search/swap/memtrees.h"
#include "search/swap/precheck.h"
#include "search/swap/swappers.h"
#include "search/swap/wagner.h"
#include "optim/weights.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstring>

#define SECTOR_BUILD_FILE_STATE(X, A) \
    X(data, int, whole_nodes, 0)              /* nodes of the whole tree */ \
    X(data, int32_t*, whole_counts, nullptr)  /* implied weighting: step counters of the whole tree */ \
    X(data, int32_t*, whole_lengths, nullptr) /* and its continuous length counters */ \
    X(data, double*, whole_set_sums, nullptr) /* and the homoplasy sums of its weighting sets */ \
    X(data, uint32_t*, base_iv, nullptr)      /* continuous intervals of the base before the sector */ \
    X(data, double, whole_cont_length, 0)     /* continuous length of the whole tree before the sector */ \
    X(data, unsigned char*, sector_marks, nullptr) /* nodes of the sector put back */
VUK_FILE_STATE(SECTOR_BUILD_FILE_STATE)
#undef SECTOR_BUILD_FILE_STATE

namespace {

// The sets below x of the combination of nodes a and b go into x, through the
// down steps of the packed data (the counters they touch are not read).
void combine_into(int x, int a, int b)
{
    short l = lef[x], r = rig[x];
    lef[x] = static_cast<short>(a);
    rig[x] = static_cast<short>(b);
    if (nc8 > 0) packed_down_function()(x);
    if (have_unpacked) xdodn(x);
    lef[x] = l;
    rig[x] = r;
}


// Taxa below each node of anx into cladsz (binmksis done).
void clade_sizes()
{
    int n = binoptlist(anx, nodlist);
    for (int t = 0; t < ntax; ++t) cladsz[t] = 1;
    for (int i = n - 1; i >= 0; --i) {
        int v = nodlist[i];
        cladsz[v] = static_cast<short>(cladsz[lef[v]] + cladsz[rig[v]]);
    }
}

// A seed for a start or a drift inside a sector, drawn from the running
// generator; a seed of 0 would read the clock, and the same run would not
// repeat itself.
int drawn_seed()
{
    int seed = riduda_rand();
    return seed ? seed : 1;
}

// Trees kept for fusing in a sector: room for K trees of the reduced data,
// the sector tree first; null (with the warning, and fusing off) when the
// arena cannot hold them.
short** keep_trees_for_fusing(int K)
{
    uint64_t need = static_cast<uint64_t>(K) * 8 + static_cast<uint64_t>(K) * ntax * 4;
    if (vailram() < need) {
        newln();
        warnem("Not enough memory to fuse trees for sectors\nNo fusing will be done");
        newln();
        num_fuses_all_starts = 0;
        return nullptr;
    }
    short** kept = sch_alloc<short*>(K);
    for (int i = 0; i < K; ++i) kept[i] = sch_zalloc<short>(2 * ntax);
    memcpy(kept[0], sectree, static_cast<size_t>(hinod) * sizeof(short));
    return kept;
}

// Fuses the first count kept trees for the given rounds; each tree the fusing
// adds goes to take.
template <class F> void fuse_kept(short** kept, int count, int rounds, F&& take)
{
    int first_new = count;
    skip_seed_nit = 1;
    change_trees_in_mem = trees_in_mem;
    try {
        dofuse(&count, kept, rounds, 0);
    } catch (...) {
        change_trees_in_mem = -1;
        skip_seed_nit = 0;
        throw;
    }
    change_trees_in_mem = -1;
    skip_seed_nit = 0;
    for (int i = first_new; i < count; ++i) {
        memcpy(anx, kept[i], static_cast<size_t>(hinod) * sizeof(short));
        take(schoptimize(anx, sch_score));
    }
}

}  // namespace

void copy_down_sets(int f, int x)
{
    memcpy(pem[x].down, pem[f].down, static_cast<size_t>(cell_stride ? cell_stride : 2) * 4);
    for (int j = 0; j < num_sankoff_chars; ++j)
        memcpy(wkcostmat[x].down_costs[j], wkcostmat[f].down_costs[j],
               static_cast<size_t>(indcc[sankoff_record(j)].num_states) * 2);
    if (num_cont) memcpy(contmat[x].down_iv, contmat[f].down_iv, static_cast<size_t>(num_cont) * 4);
}

void sector_buffers()
{
    whole_nodes = hinod;
    sectree = sch_zalloc<short>(hinod + 1);
    wholetree = sch_zalloc<short>(hinod + 1);
    nodtosect = sch_zalloc<short>(hinod + 1);
    sectonod = sch_zalloc<short>(hinod + 1);
    nodwaselected = sch_zalloc<unsigned char>(hinod + 1);
    whole_counts = sch_zalloc<int32_t>(totnc + 1);
    whole_lengths = sch_zalloc<int32_t>(num_cont + 1);
    whole_set_sums = sch_zalloc<double>(xdozolf_numpacksets + 1);
    base_iv = sch_zalloc<uint32_t>(num_cont + 1);
    sector_marks = sch_zalloc<unsigned char>(hinod + 1);
    sector_incremental = whole_sets_current = 0;
}

int marknodz(short* list, int node, int mark, short* marks)
{
    int n = 0;
    list[n++] = static_cast<short>(node);
    marks[node] = static_cast<short>(mark);
    for (int i = 0; i < n; ++i) {
        int v = list[i];
        if (v < ntax) continue;
        int a = lef[v], b = rig[v];
        if (!(riduda_rand() & 1)) std::swap(a, b);
        list[n++] = static_cast<short>(a);
        list[n++] = static_cast<short>(b);
        marks[a] = marks[b] = static_cast<short>(mark);
    }
    return n;
}

// Constraint pseudo-characters around the sector based at b (rootlist holds
// the k nodes of the path from b up to the root's child, the whole tree's
// sets are current): the negative groups' steps outside the sector go into
// cnegsteps, and the path nodes down to b take the words the rest of the
// tree presents below them, as the characters' sets do.
void constraint_sets_of_rest(int b, int k)
{
    char* himark = hisegis();
    unsigned char* inner = sch_hialloc<unsigned char>(hinod + 1);
    memset(inner, 0, static_cast<size_t>(hinod) + 1);
    short* queue = nodlist;
    int nq = 0;
    queue[nq++] = static_cast<short>(b);
    for (int i = 0; i < nq; ++i) {
        int v = queue[i];
        inner[v] = 1;
        for (int c : {static_cast<int>(lef[v]), static_cast<int>(rig[v])})
            if (c >= ntax && deslist[c] != 2) queue[nq++] = static_cast<short>(c);
    }
    for (int i = 0; i < k; ++i) inner[rootlist[i]] = 1;
    inner[ntax] = 1;
    if (cncneg) {
        for (int i = 0; i < 16 * cncneg; ++i) cnegsteps[i] = 0;
        for (int v = ntax + 1; v < hinod; ++v)
            if (!inner[v]) putcdn(v, lef[v], rig[v], cncneg, cpemneg, cnegsteps);
    }
    auto walk = [&](int words, node_sets_rec* sets, int32_t* steps) {
        if (!words) return;
        memcpy(sets[rootlist[k - 1]].down, sets[0].down, static_cast<size_t>(words) * 4);
        for (int i = k - 2; i >= 0; --i) putcdn(rootlist[i], rootlist[i + 1], sis[rootlist[i]], words, sets, steps);
    };
    walk(cncpos, cpempos, nullptr);
    walk(cncneg, cpemneg, cnegsteps);
    hiset(himark);
}

// Removes the internal nodes of tree (search numbering) whose mark is set,
// renumbering the others from ntax+1 in the order they are met walking from
// each terminal (the last first) toward the root.
static void secdelnodz(short* tree, short* marks)
{
    char* himark = hisegis();
    short* newnum = sch_hialloc<short>(hinod + 1);
    short* newpar = sch_hialloc<short>(hinod + 1);
    for (int x = 0; x <= hinod; ++x) newnum[x] = newpar[x] = 0;
    marks[ntax] = 0;
    newnum[ntax] = static_cast<short>(ntax);
    int next = ntax + 1;
    for (int t = ntax - 1; t >= 0; --t) {
        int last = t;
        for (int a = tree[t]; ; a = tree[a]) {
            if (marks[a] && a != ntax) continue;
            bool seen = newnum[a] != 0;
            if (!seen) newnum[a] = static_cast<short>(next++);
            newpar[last == t ? t : newnum[last]] = newnum[a];
            if (seen) break;
            last = a;
        }
    }
    for (int x = 0; x < hinod; ++x) tree[x] = 0;
    for (int t = 0; t < ntax; ++t) tree[t] = newpar[t];
    for (int v = ntax + 1; v < next; ++v) tree[v] = newpar[v];
    tree[ntax] = static_cast<short>(next);
    hiset(himark);
}

namespace {

// The constraint buffers of the search outside a whole-tree sector, given back
// when the sector ends (the sector's own live in the arena it releases).
struct constraint_buffers {
    short *wagsz, *constsz, *nodeisfix, *bufnodeisfix, *constlast;
} outside_buffers{};

// The sector based at b whose nodes are the first count entries of waglist,
// for landmark characters and under self-weighting, which have no reduced
// form: the sector is searched on the whole tree under a temporary tree
// constraint that fixes every group outside it (and the groups of a tree
// constraint in force).
int just_fake_small_matrix(int b, int count)
{
    whole_sets_current = 0;
    sector_runs_insts = 0;
    if (use_constraints) prepare_constraints(anx);
    schoptimize(anx, sch_score);
    debuf_reduced_data(0);
    outside_buffers = {wagsz, constsz, nodeisfix, bufnodeisfix, constlast};
    if (!use_treeconstraints)
        for (short** a : {&wagsz, &constsz, &nodeisfix, &bufnodeisfix, &constlast})
            *a = static_cast<short*>(zloram(static_cast<uint32_t>((hinod + 1) * sizeof(short))));
    below_was = b;
    zert_to = parent_of(anx, b);
    // the internal nodes inside the sector: b and those between it and the
    // sector's terminals (marked 2), unless a tree constraint fixes them
    short* marks = static_cast<short*>(zloram(static_cast<uint32_t>((hinod + 1) * sizeof(short))));
    short* queue = rootlist;
    int nq = 0;
    queue[nq++] = static_cast<short>(b);
    for (int i = 0; i < nq; ++i) {
        int v = queue[i];
        marks[v] = !(use_treeconstraints && nodeisfix[v]);
        for (int d : {static_cast<int>(lef[v]), static_cast<int>(rig[v])})
            if (d >= ntax && deslist[d] != 2) queue[nq++] = static_cast<short>(d);
    }
    int n = 0;
    for (int i = 0; i < count; ++i)
        if (deslist[waglist[i]] == 2) ++n;
    ntax_for_sl_n_lands = n;
    for (int v = 0; v <= hinod; ++v) nodtosect[v] = sectonod[v] = static_cast<short>(v);
    memcpy(sectree, anx, static_cast<size_t>(hinod) * sizeof(short));
    memcpy(wholetree, anx, static_cast<size_t>(hinod) * sizeof(short));
    short* cons = static_cast<short*>(loram(static_cast<uint32_t>((hinod + 1) * sizeof(short))));
    memcpy(cons, anx, static_cast<size_t>(hinod) * sizeof(short));
    secdelnodz(cons, marks);
    hardconst = hardconstis = cons;
    use_constraints = use_treeconstraints = 1;
    sector_whole_tree = 1;
    return 1;
}

} // namespace

// The small data set of the sector based at b whose nodes are the first
// count entries of waglist (terminals marked 2 in deslist, b first).
int make_small_matrix(int b, int count)
{
    if (ssgotocomb && ssgotocomb < ssgotodrift) ssgotodrift = ssgotocomb;
    sector_incremental = 0;
    if (actlandnc || self_weighted()) return just_fake_small_matrix(b, count);
    if (use_sectsch_priv_buf && sectsch_priv_buf && sectsch_priv_bufsize >= expected_ntax && !use_user_ss_insts &&
        !num_sankoff_chars && whole_counts)
        return fix_small_matrix(b, count);
    whole_sets_current = 0;
    sector_runs_insts = 0;
    if (use_constraints) prepare_constraints(anx);
    schoptimize(anx, sch_score);
    if (dozolf) {
        for (int i = 0; i < totnc; ++i) whole_counts[i] = indcc[i].steps;
        for (int j = 0; j < num_cont; ++j) whole_lengths[j] = contcodes[j].len;
        for (int s = 0; s < xdozolf_numpacksets; ++s) whole_set_sums[s] = xdozolf_setlist[s].H;
    }
    // The path from b to the root, and the sets the rest of the tree
    // presents below each node of it: the root's child on the path takes the
    // outgroup's sets, each node below takes its parent's with its sister's.
    int k = 0;
    for (int x = b; x != ntax; x = parent_of(anx, x)) rootlist[k++] = static_cast<short>(x);
    below_was = b;
    zert_to = parent_of(anx, b);
    copy_down_sets(0, rootlist[k - 1]);
    for (int i = k - 2; i >= 0; --i) {
        int x = rootlist[i];
        combine_into(x, rootlist[i + 1], sis[x]);
    }
    if (use_matconstraints) constraint_sets_of_rest(b, k);
    int n = 0;
    for (int i = 0; i < count; ++i)
        if (deslist[waglist[i]] == 2) sectonod[n++] = waglist[i];
    if (!pack_reduced_data(n)) {
        // Nothing to search: the path nodes' sets go back to the whole tree's.
        schoptimize(anx, sch_score);
        return 0;
    }
    create_reduced_tree(b, n);
    settle_outside_steps(whole_counts, whole_lengths, whole_set_sums, sectree);
    return 1;
}

namespace {

// The down sets of the pair (p, s) into node x, reading p's final cells (the
// sets the rest of the tree presents above x) and writing x's final cells,
// or its down cells when into_down: the whole tree's down sets stay as they
// are. The down unions go to the branch cells.
void combine_rest_into(int x, int p, int s, bool into_down)
{
    auto swap_slots = [](int v) {
        std::swap(pem[v].down, pem[v].final);
        std::swap(pem[v].down_union, pem[v].up);
        if (num_cont) std::swap(contmat[v].down_iv, contmat[v].final_iv);
    };
    swap_slots(p);
    if (!into_down) swap_slots(x);
    combine_into(x, p, s);
    swap_slots(p);
    if (!into_down) swap_slots(x);
}

// Continuous down sets of every internal node of anx anew (binmksis done),
// with the lengths of the whole tree.
void continuous_down_pass()
{
    int n = binoptlist(anx, nodlist);
    continuous_length = 0;
    for (int j = 0; j < num_cont; ++j) contcodes[j].len = dozolf ? contcodes[j].extra_len - contcodes[j].min_len : 0;
    for (int i = n - 1; i >= 0; --i)
        for (int j = 0; j < num_cont; ++j) {
            int added;
            cont_down_step(nodlist[i], j, &added);
            contcodes[j].len += added;
            continuous_length += static_cast<double>(added) * static_cast<uint32_t>(contcodes[j].weight);
        }
}

// The whole tree's counters and lengths as they were before the sector.
void counters_back()
{
    if (!dozolf) return;
    for (int i = 0; i < totnc; ++i) indcc[i].steps = secsch_bupiste_all[i];
    for (int j = 0; j < num_cont; ++j) contcodes[j].len = whole_lengths[j];
}

}  // namespace

void discount_steps_in_sector(int b)
{
    int n = 0;
    nodlist[n++] = static_cast<short>(b);
    for (int i = 0; i < n; ++i) {
        int v = nodlist[i];
        for (int c : {static_cast<int>(lef[v]), static_cast<int>(rig[v])})
            if (c >= ntax && deslist[c] != 2) nodlist[n++] = static_cast<short>(c);
    }
    for (int i = n - 1; i >= 0; --i) fix_down_states_in_sector(nodlist[i], -1);
    for (int x = b; x != ntax;) {
        x = parent_of(anx, x);
        fix_down_states_in_sector(x, -1);
    }
}

int fix_small_matrix(int b, int count)
{
    if (use_constraints) prepare_constraints(anx);
    if (!whole_sets_current) schoptimize(anx, sch_score);
    else binmksis(anx);
    whole_sets_current = 1;
    whole_cont_length = continuous_length;
    if (dozolf) {
        for (int i = 0; i < totnc; ++i) secsch_bupiste_all[i] = indcc[i].steps;
        for (int j = 0; j < num_cont; ++j) whole_lengths[j] = contcodes[j].len;
        for (int s = 0; s < xdozolf_numpacksets; ++s) whole_set_sums[s] = xdozolf_setlist[s].H;
        discount_steps_in_sector(b);
        for (int i = 0; i < totnc; ++i) secsch_bupiste_out[i] = indcc[i].steps;
    }
    int k = 0;
    for (int x = b; x != ntax; x = parent_of(anx, x)) rootlist[k++] = static_cast<short>(x);
    below_was = b;
    zert_to = parent_of(anx, b);
    for (int j = 0; j < num_cont; ++j) base_iv[j] = contmat[b].down_iv[j];
    // The sets the rest of the tree presents below each node of the path go
    // into its final cells; the base takes them in its down cells.
    if (k == 1) copy_down_sets(0, b);
    else {
        int top = rootlist[k - 1];
        memcpy(pem[top].final, pem[0].down, static_cast<size_t>(cell_stride ? cell_stride : 2) * 4);
        for (int j = 0; j < num_cont; ++j) contmat[top].final_iv[j] = contmat[0].down_iv[j];
        for (int i = k - 2; i >= 0; --i) combine_rest_into(rootlist[i], rootlist[i + 1], sis[rootlist[i]], i == 0);
    }
    counters_back();
    continuous_length = whole_cont_length;
    if (use_matconstraints) constraint_sets_of_rest(b, k);
    int n = 0;
    for (int i = 0; i < count; ++i)
        if (deslist[waglist[i]] == 2) sectonod[n++] = waglist[i];
    if ((have_asymmetric && n > ntax / 2) || !pack_reduced_data(n)) {
        sector_left_unchanged();
        return 0;
    }
    create_reduced_tree(b, n);
    settle_outside_steps(secsch_bupiste_all, whole_lengths, whole_set_sums, sectree);
    sector_incremental = 1;
    return 1;
}

void sector_left_unchanged()
{
    sector_incremental = 0;
    binmksis(anx);
    fix_down_states_in_sector(below_was, 0);
    for (int j = 0; j < num_cont; ++j) contmat[below_was].down_iv[j] = base_iv[j];
    counters_back();
    continuous_length = whole_cont_length;
    if (dozolf) calculate_tree_fits();
}

void fix_again_sector(int a)
{
    sector_incremental = 0;
    if (dozolf) {
        for (int i = 0; i < totnc; ++i) indcc[i].steps = secsch_bupiste_out[i];
    }
    binmksis(anx);
    int n = binoptlist(anx, nodlist);
    for (int j = a + 1; j <= 2 * a - 2; ++j) sector_marks[sectonod[j]] = 1;
    sector_marks[below_was] = 1;
    for (int i = n - 1; i >= 0; --i) {
        int v = nodlist[i];
        if (!sector_marks[v]) continue;
        sector_marks[v] = 0;
        fix_down_states_in_sector(v, 1);
    }
    // Up the path: without implied weighting the sets above two unchanged
    // nodes are unchanged too.
    int unchanged = 0;
    for (int x = zert_to;; x = parent_of(anx, x)) {
        if (fix_down_states_in_sector(x, 1) && !dozolf && ++unchanged == 2) break;
        if (x == ntax) break;
    }
    if (num_cont) continuous_down_pass();
}

void create_reduced_tree(int b, int n)
{
    int whole_ntax = realntax;
    for (int i = 0; i < n; ++i) nodtosect[sectonod[i]] = static_cast<short>(i);
    // Internal nodes numbered breadth first from b (b is n+1).
    short* queue = rootlist;
    int next = n + 1, nq = 0;
    queue[nq++] = static_cast<short>(b);
    for (int i = 0; i < nq; ++i) {
        int v = queue[i];
        if (v != b && deslist[v] == 2) continue;
        nodtosect[v] = static_cast<short>(next);
        sectonod[next++] = static_cast<short>(v);
        queue[nq++] = lef[v];
        queue[nq++] = rig[v];
    }
    for (int i = 1; i < nq; ++i) {
        int u = queue[i];
        sectree[nodtosect[u]] = nodtosect[parent_of(anx, u)];
    }
    sectree[0] = sectree[n + 1] = static_cast<short>(n);
    sectree[n] = static_cast<short>(2 * n - 1);
    memcpy(wholetree, anx, static_cast<size_t>(whole_nodes) * sizeof(short));
    if (!ss_recurse_level && is_tracked_sectsch) prepare_tracking_buffers(whole_nodes, queue + 1, nq - 1);
    if (!use_treeconstraints) return;
    // The sector's tree constraint: the groups fixed in the whole tree that
    // lie inside the sector keep their place.
    short* marks = htulist;
    for (int x = 0; x < hinod; ++x) {
        secconst[x] = sectree[x];
        marks[x] = 0;
    }
    for (int i = 0; i < nq; ++i) {
        int u = queue[i];
        if (u >= whole_ntax && (u == b || deslist[u] != 2)) marks[nodtosect[u]] = !nodeisfix[u];
    }
    secdelnodz(secconst, marks);
    if (secconst[n] == n + 1 && (n < ssgotodrift || !dfthard)) {
        use_treeconstraints = 0;
        use_constraints = use_matconstraints;
    } else hardconst = hardconstis = secconst;
}

void prepare_tracking_buffers(int whole, const short* list, int length)
{
    if (!sectsch_tracking_chart || !sectsch_tracking_tree) return;
    char* mark = losegis();
    int* chart = sectsch_tracking_chart;
    for (int x = 0; x < nodz; ++x) chart[x] = -1;
    // The whole tree in data numbering, each listed node with its reduced
    // node; the internal nodes then renumbered in order, the chart with them.
    short* tree = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    for (int x = 0; x <= nodz; ++x) tree[x] = 0;
    int whole_root = (whole + 1) / 2, top = nt + 1;
    for (int x = 0; x < whole; ++x) {
        if (x == whole_root) continue;
        int d = backfrompack[x];
        tree[d] = backfrompack[wholetree[x]];
        if (d + 1 > top) top = d + 1;
    }
    tree[nt] = static_cast<short>(top);
    for (int i = 0; i < length; ++i) chart[backfrompack[list[i]]] = nodtosect[list[i]];
    reset_nodz(tree, chart);
    sectsch_tracking_limit = tree[nt];
    for (int t = 0; t < nt; ++t)
        if (!tree[t] || !taxact[t]) chart[t] = -1;
    chart[nt] = -1;
    for (int x = sectsch_tracking_limit; x < nodz; ++x) chart[x] = -1;
    int n = ntax;
    memcpy(sectsch_tracking_tree, sectree, static_cast<size_t>(2 * n - 1) * sizeof(short));
    loset(mark);
}

// The sector's tree back into the whole tree, on the full data.
void rezertree()
{
    int n = ntax, H = hinod;
    sector_terms = n;
    debuf_reduced_data(1);
    loset(ramwasat);
    if (sector_whole_tree) {
        // the sector was searched on the whole tree
        sector_whole_tree = 0;
        wagsz = outside_buffers.wagsz, constsz = outside_buffers.constsz, nodeisfix = outside_buffers.nodeisfix;
        bufnodeisfix = outside_buffers.bufnodeisfix, constlast = outside_buffers.constlast;
        memcpy(anx, sectree, static_cast<size_t>(H) * sizeof(short));
        placed_base = below_was;
        return;
    }
    // The reduced tree's internal nodes share numbers with taxa of the whole
    // tree: their clade sizes go back to one taxon.
    for (int t = 0; t < ntax; ++t) tnodsize[t] = 1;
    memcpy(anx, wholetree, static_cast<size_t>(whole_nodes) * sizeof(short));
    int top = -1;
    for (int j = 1; j < H; ++j) {
        if (j == n) continue;
        if (sectree[j] == n) top = j;
        else anx[sectonod[j]] = sectonod[sectree[j]];
    }
    placed_base = sectonod[top];
    anx[placed_base] = static_cast<short>(zert_to);
    anx[0] = static_cast<short>(ntax);
}

// A Wagner tree of the sector into anx; when the constraint groups leave
// none (see wagner_tree), the search starts from the sector's own tree.
static void wagner_start(int seed)
{
    if (!wagner_tree(anx, seed) && !userstop) memcpy(anx, sectree, static_cast<size_t>(hinod) * sizeof(short));
}

// Searches the sector in force; 1 when sectree was replaced by a better tree
// (or an equal one with "equals").
int minianal()
{
    // The user's commands search the sector as a data set of their own.
    if (use_user_ss_insts) {
        int replaced = run_sector_instructions();
        curalg = alg_sectors;
        sectsch_priv_bufsize = 0;
        return replaced;
    }
    unsigned char saved_report = report_status;
    int saved_hard = dfthard, saved_seed = ranseed;
    report_status = 0;
    int result = 0;
    double J = schoptimize(sectree, sch_score), o = J;
    curalg = alg_sectors;
    // A tree better than the best so far, or as good with "equals", replaces the sector's.
    auto take = [&](double t) {
        if (t > o || (t == o && !sstakequals)) return;
        memcpy(sectree, anx, static_cast<size_t>(hinod) * sizeof(short));
        result = 1;
        o = t;
    };
    try {
        int u = sector_whole_tree ? ntax_for_sl_n_lands : ntax;
        if (u < ssgotodrift) {
            // The sector tree and the tree of every start, kept for fusing.
            int F = num_fuses_all_starts, kept_n = 0;
            short** kept = F ? keep_trees_for_fusing(F + 2 * ssnumstarts + 1) : nullptr;
            if (kept) kept_n = 1;
            bool differ = false, at_limit = true;
            int start = 1;
            for (; start <= 2 * ssnumstarts && !userstop; ++start) {
                wagner_start(drawn_seed());
                double t = tbrswap(anx, 0, 0);
                if (kept) {
                    memcpy(kept[start], anx, static_cast<size_t>(hinod) * sizeof(short));
                    kept_n = start + 1;
                }
                if (t != J) differ = true;
                if (t > o) continue;
                take(t);
                if (!differ && start == ssnumstarts) {
                    at_limit = false;
                    break;
                }
            }
            // Without score differences the last start is left out of the fusing.
            if (kept && !userstop) fuse_kept(kept, at_limit ? kept_n : kept_n - 1, F, take);
        } else {
            int cycles = dftiters, fusefreq = dftfusefreq;
            double subopt = suboptimal;
            suboptimal = 0;
            dftiters = ssdriftcycles;
            dftfusefreq = 0;
            dfthard = 0;
            // The combined analysis: random addition, drifting and fusing.
            bool combined = ssgotocomb && u >= ssgotocomb;
            int starts = combined ? sscombstarts : 1;
            int F = num_fuses_all_starts ? num_fuses_all_starts : 3;
            short** kept = combined ? keep_trees_for_fusing(F + 2 + sscombstarts) : nullptr;
            try {
                for (int start = 1; start <= starts && !userstop; ++start) {
                    if (combined) {
                        wagner_start(drawn_seed());
                        tbrswap(anx, 0, 0);
                        if (userstop) break;
                    } else memcpy(anx, sectree, static_cast<size_t>(hinod) * sizeof(short));
                    // Each drift seeds the generator anew from a draw of its own.
                    ranseed = drawn_seed();
                    double t = dftree(anx, -1, nullptr, 0);
                    if (kept) memcpy(kept[start], anx, static_cast<size_t>(hinod) * sizeof(short));
                    take(t);
                }
                suboptimal = subopt;
                if (kept && !userstop) fuse_kept(kept, starts + 1, F, take);
            } catch (...) {
                dftiters = cycles;
                dftfusefreq = fusefreq;
                suboptimal = subopt;
                throw;
            }
            dftiters = cycles;
            dftfusefreq = fusefreq;
            suboptimal = subopt;
            curalg = alg_sectors;
        }
    } catch (...) {
        report_status = saved_report;
        dfthard = saved_hard;
        ranseed = saved_seed;
        throw;
    }
    minianal_score_gain = J - o;
    report_status = saved_report;
    xreports = report_status + xreport_status_trees + xreport_status_reps + xreport_status_time;
    dfthard = saved_hard;
    ranseed = saved_seed;
    return result;
}

int arandsel(int size)
{
    binmksis(anx);
    clade_sizes();
    int lim = size * 80 / 100;
    int x = ntax;
    if (!have_asymmetric) {
        x = riduda_rand() % hinod;
        while (x != ntax && cladsz[x] < lim) x = parent_of(anx, x);
        if (nodwaselected[x]) {
            int r = riduda_rand();
            for (int up = r % 15 + 1; up && x != ntax; --up) x = parent_of(anx, x);
        }
    }
    if (x == ntax) x = lef[ntax];
    if (x == 0) x = rig[ntax];
    if (lim <= cladsz[x] && cladsz[x] < size) nodwaselected[x] = 1;
    int count = marknodz(waglist, x, 0, deslist);
    for (int i = 0; i < count; ++i)
        if (waglist[i] < ntax) deslist[waglist[i]] = 2;
    int g = cladsz[x] + 1;
    short* order = reoplist;
    if (cladsz[x] >= size) {
        int seed = ranseed;
        ranseed = -1;
        randomlist(count, order, -1, nullptr);
        ranseed = seed;
        for (int i = 0; i < count && g > size; ++i) {
            int v = waglist[order[i]];
            if (v < ntax || deslist[v] || g + 1 - cladsz[v] < lim) continue;
            marknodz(nodlist, v, 1, deslist);
            int c = cladsz[v];
            for (int p = parent_of(anx, v); p != x && p != ntax; p = parent_of(anx, p)) {
                deslist[p] = 1;
                cladsz[p] = static_cast<short>(cladsz[p] - (c - 1));
            }
            deslist[v] = 2;
            g = g + 1 - c;
        }
    }
    deslist[x] = 2;
    if (g > size) {
        bool merged = true;
        while (g > size && merged) {
            merged = false;
            for (int i = 0; i < count && g >= size; ++i) {
                int v = waglist[order[i]];
                if (v < ntax || deslist[v] == 2 || deslist[lef[v]] != 2 || deslist[rig[v]] != 2) continue;
                deslist[v] = 2;
                deslist[lef[v]] = deslist[rig[v]] = 1;
                --g;
                merged = true;
            }
        }
    }
    expected_ntax = g;
    return make_small_matrix(x, count);
}

// The node of anx holding the group `group` of the tree constraint: from one
// of its taxa up, at least one level, to the node with as many taxa.
static int node_of_group(int group)
{
    int y = parent_of(anx, constsectlast[group]);
    while (y != ntax && realtreesize[y] != constsectsize[group]) y = parent_of(anx, y);
    return y;
}

// Marks every node below v (not v) with mark.
static void mark_sector_below(int v, int mark)
{
    short* stack = nodlist;
    int n = 0;
    stack[n++] = static_cast<short>(v);
    while (n) {
        int u = stack[--n];
        if (u < ntax) continue;
        for (int c : {static_cast<int>(lef[u]), static_cast<int>(rig[u])}) {
            deslist[c] = static_cast<short>(mark);
            stack[n++] = static_cast<short>(c);
        }
    }
}

int aconstsel(int group)
{
    binmksis(anx);
    int y = node_of_group(group);
    if (y == ntax) return 0;
    // Under asymmetric costs the tree is not rerooted: the sector is the
    // whole tree but the outgroup.
    bool asym = have_asymmetric != 0;
    int count = marknodz(waglist, asym ? sis[0] : y, 0, deslist);
    for (int i = 0; i < count; ++i)
        if (waglist[i] < ntax) deslist[waglist[i]] = 2;
    deslist[y] = 2;
    expected_ntax = 1;
    // Each child group of the group stands as one terminal.
    int top = hardconst[ntax];
    for (int j = ntax + 1; j < top; ++j) {
        if (parent_of(hardconst, j) != group) continue;
        int z = node_of_group(j);
        marknodz(rootlist, z, 1, deslist);
        deslist[z] = 2;
        ++expected_ntax;
    }
    if (asym) {
        // The group keeps its inner structure free; each sister on the way
        // to the root stands as one terminal.
        sankoff_asymmetric_entry_point = y;
        while (parent_of(anx, y) != ntax) {
            deslist[y] = 0;
            int s = sis[y];
            mark_sector_below(s, 1);
            deslist[s] = 2;
            ++expected_ntax;
            y = parent_of(anx, y);
            deslist[y] = 2;
        }
        int taxa = 0;
        for (int i = 0; i < count; ++i)
            if (waglist[i] < ntax && deslist[waglist[i]] == 2) ++taxa;
        if (taxa >= ntax / 2) return 0;
    }
    return make_small_matrix(y, count);
}

void sank_asym_css_prepare_constraints(int group)
{
    if (!group) {
        hardconst = css_saved_hardconst;
        return;
    }
    css_saved_hardconst = hardconst;
    int n = ntax, e = nodtosect[sankoff_asymmetric_entry_point];
    if (sectree[e] == n) return;
    binmksis(sectree);
    use_constraints = use_treeconstraints = 1;
    short* tree = fake_hardconst_css_sank_asym;
    short* marks = htulist;
    memcpy(tree, sectree, static_cast<size_t>(hinod) * sizeof(short));
    for (int x = 0; x < hinod; ++x) marks[x] = x > n;
    for (int x = e; x != n; x = sectree[x]) marks[x] = 0;
    secdelnodz(tree, marks);
    hardconst = hardconstis = tree;
}

void unmark_below(int v, uint64_t bit, short* stack)
{
    int n = 0;
    stack[n++] = lef[v];
    stack[n++] = rig[v];
    while (n) {
        int u = stack[--n];
        if (!(nodzx64bits[u] & bit)) continue;
        nodzx64bits[u] &= ~bit;
        if (u >= ntax) {
            stack[n++] = lef[u];
            stack[n++] = rig[u];
        }
    }
}
