// The tree matrix of the SPR distance. Each group of the target tree that the
// source lacks becomes a binary character (2 inside the group, 1 outside),
// sixteen to a 32-bit cell, laid out as packed search data of 2-bit fields
// only, so that the packed optimizer, the insertion checkers and the
// SPR-distance swapper (search/swap/sprdist.cpp) run on it unchanged: a
// binary tree is one step per character long exactly when it holds every
// group. Also the tree constraint (first the target, then the strict
// consensus of both trees), the maps of the mixing tree, and the tests of
// supported branches and surviving groups used to count polytomy moves.
// Everything lives in the low arena for one computation (consensus/sprdiff.cpp).
//
// Worked example: five taxa, target (0 (1 (2 (3 4)))), source (0 (2 (1 (3 4)))).
// The target's groups of 2 to 3 taxa are {3 4} (node 8) and {2 3 4} (node 7);
// the source holds {3 4}, so only {2 3 4} is a character (one field, bits 0-1
// of cell 0). With 64-bit cells the cell count is rounded up to 2; every
// field past the last character stays 11 (missing) and never costs a step:
//
//          cell 0 (fields 15..0)   cell 1
//      0   0xFFFFFFFD (..11 01)    0xFFFFFFFF
//      1   0xFFFFFFFD              0xFFFFFFFF
//      2   0xFFFFFFFE (..11 10)    0xFFFFFFFF
//      3   0xFFFFFFFE              0xFFFFFFFF
//      4   0xFFFFFFFE              0xFFFFFFFF
#include "consensus/treematrix.h"
#include "consensus/compare.h"
#include "consensus/consensus_state.h"
#include "consensus/groups.h"
#include "consensus/strict.h"
#include "data/data.h"
#include "optim/optim_state.h"
#include "kernels/fields.h"
#include "search/pack/bintrees.h"
#include "search/pack/checkers.h"
#include "search/pack/evaluate.h"
#include "search/pack/schalloc.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/settings.h"
#include "trees/treemodel.h"
#include <cstring>

namespace {

uint32_t* cells_block() { return sch_zalloc<uint32_t>(static_cast<uint64_t>(cell_stride)); }

// Every count of the packed data as for no characters at all.
void clear_pack_counts()
{
    nc2 = nc4 = nc8 = nc16 = nc32 = ncsan16 = ncsan32 = 0;
    nc2cells = nc4cells = nc8cells = 0;
    nc2_64 = nc4_64 = nc8_64 = 0;
    num_cont = true_num_cont = num_sankoff_chars = 0;
    have_asymmetric = have_unpacked = 0;
    nform = step_lag = 0;
    continuous_step_lag = continuous_length = 0;
    store_individual_weights = 0;
    prepare_fusing = 0;
    sch_tbring = 0;
    onlymissmat = nullptr;
    costmat = wkcostmat = nullptr;
    contmat = nullptr;
    contcodes = nullptr;
    spem16 = spemsan16 = nullptr;
    xpem32 = xpemsan32 = nullptr;
}

// Field bit/2 of cell word of every taxon: 2 for a taxon inside the group of
// node, 1 outside (sizes: the target's node sizes).
void press_srcnod(const short* target, const short* sizes, int node, int word, int bit)
{
    for (int t = 0; t < nt; ++t) {
        if (!target[t]) continue;
        int v = target[t];
        while (v != nt && sizes[v] < sizes[node]) v = target[v];
        uint32_t code = v == node ? 2u : 1u;
        uint32_t& w = pembas[t].down[word];
        w = (w & ~(3u << bit)) | code << bit;
    }
}

void pack_tree_matrix(const short* target, const short* sizes, const short* equal)
{
    realntax = ntax = nt;
    hinod = 2 * nt - 1;
    pembas = sch_zalloc<node_sets_rec>(static_cast<uint64_t>(nodz));
    for (int t = 0; t < ntax; ++t) {
        pembas[t].down = cells_block();
        memset(pembas[t].down, 0xff, static_cast<size_t>(cell_stride) * 4);
    }
    indcc = sch_zalloc<search_char_rec>(static_cast<uint64_t>(totnc) + 1);
    tbrbufsteps = sch_zalloc<int32_t>(static_cast<uint64_t>(totnc) + 1);
    globwts = sch_zalloc<int32_t>(static_cast<uint64_t>(char_cells) + 1);
    for (int i = 0; i < totnc; ++i) indcc[i].weight = 1;
    int word = 0, bit = 0;
    for (int v = nt + 1; v < target[nt]; ++v) {
        if (sizes[v] < 2 || sizes[v] > ntax - 2 || (equal[v] >= 0 && !count_resolving_moves)) continue;
        press_srcnod(target, sizes, v, word, bit);
        bit += 2;
        if (bit > 30) {
            bit = 0;
            ++word;
        }
    }
}

void create_srctree_constraints(const short* target)
{
    use_constraints = use_treeconstraints = 1;
    use_matconstraints = 0;
    cncneg = cncpos = numcpos = numcneg = 0;
    cpempos = cpemneg = cpemposis = cpemnegis = nullptr;
    hardconst = hardconstis = sch_zalloc<short>(static_cast<uint64_t>(hinod) + 1);
    memcpy(hardconst, target, static_cast<size_t>(hinod) * sizeof(short));
    short** arrays[] = {&wagsz, &constsz, &nodeisfix, &bufnodeisfix, &constlast};
    for (short** a : arrays) *a = sch_zalloc<short>(static_cast<uint64_t>(hinod) + 1);
    secconst = sch_zalloc<short>(static_cast<uint64_t>(ntax) + 1);
}

void finish_tree_matrix(const short* target)
{
    int H = hinod;
    for (int t = 0; t < ntax; ++t) pembas[t].up = cells_block();
    for (int x = ntax; x < H; ++x) {
        pembas[x].down = cells_block();
        pembas[x].final = cells_block();
        pembas[x].down_union = cells_block();
        pembas[x].up = cells_block();
    }
    pem = sch_zalloc<node_sets_rec>(static_cast<uint64_t>(H));
    memcpy(pem, pembas, static_cast<size_t>(H) * sizeof(node_sets_rec));
    create_srctree_constraints(target);
    short** scratch[] = {&cladsz,   &rootlist, &deslist,     &reoplist,     &reoppath,  &tnodsize, &bufnodsize,
                         &distoroot, &tmptbuf,  &reroot_path, &reroot_other, &tbuf_ratss, &isinclu};
    for (short** a : scratch) *a = sch_zalloc<short>(static_cast<uint64_t>(H) + 1);
    reopmasks = sch_zalloc<uint64_t>(2 * (static_cast<uint64_t>(H) + 1));
    gooddest = sch_zalloc<good_dest_rec>(static_cast<uint64_t>(H) + 1);
    nodsuprt = sch_zalloc<short>(static_cast<uint64_t>(nodz) + 1);
    tmpsuprt = sch_zalloc<short>(static_cast<uint64_t>(nodz) + 1);
    xrandseq = sch_zalloc<short>(static_cast<uint64_t>(nodz) + 1);
    for (int t = 0; t < ntax; ++t) tnodsize[t] = 1;
}

}  // namespace

void create_tree_matrix(const short* target, const short* source)
{
    clear_pack_counts();
    char* himark = hisegis();
    short* equal = hi_alloc<short>(static_cast<uint32_t>(nodz + 1));
    short* sizes = hi_alloc<short>(static_cast<uint32_t>(nodz + 1));
    do_node_equivalences(source, target, equal, nullptr, 0);
    nodsizes(target, sizes);
    int count = 0;
    for (int v = nt + 1; v < target[nt]; ++v)
        if (sizes[v] >= 2 && sizes[v] <= nt - 2 && (equal[v] < 0 || count_resolving_moves)) ++count;
    treematrix_chars = count;
    nc2cells = (count + 15) / 16;
    // 64-bit words: an even number of cells, the last one padding (all missing)
    have_64bit_cells = 1;
    if (nc2cells & 1) ++nc2cells;
    char_cells = nc2cells;
    cell_stride = char_cells < 2 ? 2 : char_cells;
    totnc = num_packed_chars = non_sankoff_chars = 16 * nc2cells;
    packed_chars_alloc = totnc;
    packed_cells_alloc = char_cells;
    pack_tree_matrix(target, sizes, equal);
    hiset(himark);
    nc2 = nc4 = nc8 = nc2cells;
    nc2_64 = nc4_64 = nc8_64 = nc2cells / 2;
    type32shift = san16shift = san32shift = nc2cells;
    finish_tree_matrix(target);
}

void create_constraints_for_sprdiff(const short* source, const short* target)
{
    if (consensus_need() >= vailram()) errmsg("Not enough memory to compare trees");
    keep_setting<int> keep_nt(nt, ntax);
    keep_setting<unsigned char> keep_break(breakable, 0);
    keep_setting<unsigned char> keep_report(report_status, 0);
    keep_setting<int> keep_collapse(collapse_consensuses, 0);
    keep_setting<int> keep_budget(use_low_budget_only, 0);
    short* pair[2] = {const_cast<short*>(source), const_cast<short*>(target)};
    dostrict(pair, hardconst, 2, nullptr, nullptr, 1);
    use_constraints = use_treeconstraints = 1;
}

void mixing_tables(const short* mix, short* sizes, short* last)
{
    int top = mix[ntax];
    for (int v = ntax; v < top; ++v) sizes[v] = last[v] = 0;
    for (int t = 0; t < ntax; ++t) {
        sizes[t] = 1;
        last[t] = static_cast<short>(t);
        if (!mix[t]) continue;
        for (int v = mix[t];; v = mix[v]) {
            ++sizes[v];
            if (t > last[v]) last[v] = static_cast<short>(t);
            if (v == ntax) break;
        }
    }
}

void set_tttomix(const short* tree, const short* sizes)
{
    int top = hardconst[ntax];
    for (int i = ntax + 1; i < top; ++i) {
        int v = lastinmix[i];
        while (v != ntax && sizes[v] < mixsz[i]) v = parent_of(tree, v);
        tttomix[v] = static_cast<short>(i);
    }
    tttomix[ntax] = static_cast<short>(ntax);
}

void find_supported_nodes(short* tree, short* marks)
{
    schoptimize(tree, sch_inner_sets);
    for (int n = hinod - 1; n > ntax; --n) {
        int a = parent_of(tree, n);
        bool differs = a == ntax;
        for (int k = 0; k < nc2 && !differs; ++k) differs = pem[n].final[k] != pem[a].final[k];
        marks[n] = differs ? 1 : 0;
    }
    marks[ntax] = 1;
}

int group_is_at_the_end(int node, const short* tree, const short* final)
{
    if (node == ntax) return 1;
    low_mark mark;
    signed char* below = zlo_alloc<signed char>(static_cast<uint32_t>(ntax));
    short* sizes = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    int k = 0, last = -1;
    for (int t = 0; t < ntax; ++t) {
        if (!tree[t]) continue;
        for (int v = parent_of(tree, t); v != ntax; v = parent_of(tree, v))
            if (v == node) {
                below[t] = 1;
                ++k;
                last = t;
                break;
            }
    }
    if (last < 0) return 0;
    nodsizes(final, sizes);
    int v = last;
    while (v != ntax && sizes[v] < k) v = parent_of(final, v);
    if (sizes[v] != k) return 0;
    for (int t = 0; t < ntax; ++t) {
        if (!final[t] || below[t]) continue;
        for (int u = parent_of(final, t);; u = parent_of(final, u)) {
            if (u == v) return 0;
            if (u == ntax) break;
        }
    }
    return 1;
}

int worst_group_steps(short* tree)
{
    if (!nc2cells) return 0;
    low_mark mark;
    int32_t* steps = zlo_alloc<int32_t>(static_cast<uint32_t>(totnc + 1));
    binmksis(tree);
    int n = binoptlist(tree, nodlist);
    for (int i = n - 1; i >= 0; --i) {
        int v = nodlist[i];
        const uint32_t* a = pem[lef[v]].down;
        const uint32_t* b = pem[rig[v]].down;
        uint32_t* d = pem[v].down;
        for (int k = 0; k < nc2cells; ++k) {
            uint32_t x = a[k] & b[k];
            uint32_t e = empty2(x);
            d[k] = x | ((a[k] | b[k]) & spread2(e));
            each_flag<2>(e, 16 * k, [steps](int f) { ++steps[f]; });
        }
    }
    int worst = 0;
    for (int i = 0; i < treematrix_chars; ++i)
        if (steps[i] > worst) worst = steps[i];
    return worst;
}
