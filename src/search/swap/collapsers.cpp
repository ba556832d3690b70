// Search collapsers: which internal branches of a search tree are kept by the
// collapsing rule in force, read from the final and down-pass sets that the
// search passes leave; the constraint marks; the selection of the collapser;
// swap-collapsing set-up and its exclusion counts; the command "qcollapse".
#include "data/data.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include "shell/settings.h"
#include "shell/tables.h"
#include "search/swap/collapsers.h"
#include "search/pack/constraints.h"
#include "search/pack/handovers.h"
#include "search/pack/fields.h"
#include "kernels/fields.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/search_state.h"
#include "search/pack/treeconv.h"
#include "optim/collapse.h"
#include "optim/weights.h"
#include "search/swap/swappers.h"
#include "search/swap/precheck.h"
#include "search/swap/memtrees.h"
#include "shell/arena.h"
#include "shell/keep.h"
#include "shell/settings.h"
#include "shell/tables.h"

namespace {

// Rule 1: some character has no state common to the node's and the parent's final sets.
bool rule1_differs(int x, int p)
{
    const uint32_t* X = pem[x].final;
    const uint32_t* P = pem[p].final;
    for (int k = 0; k < nc2; ++k) {
        uint32_t z = X[k] & P[k];
        if (~(z | z << 1) & 0xaaaaaaaau) return true;
    }
    for (int k = nc2; k < nc4; ++k)
        if (empty4(X[k] & P[k])) return true;
    for (int k = nc4; k < nc8; ++k)
        if (empty8(X[k] & P[k])) return true;
    for (int j = 0; j < nc16 + nc32; ++j)
        if (!(fitchset(X, j) & fitchset(P, j))) return true;
    for (int j = 0; j < num_sankoff_chars; ++j)
        if (!(sanset(X, j) & sanset(P, j))) return true;
    for (int j = 0; j < num_cont; ++j) {
        uint32_t a = contmat[x].final_iv[j], b = contmat[p].final_iv[j];
        if (iv_lo(a) > iv_hi(b) || iv_hi(a) < iv_lo(b)) return true;
    }
    return false;
}

// Ambiguous rule: some final set differs.
bool ambig_differs(int x, int p)
{
    const uint32_t* X = pem[x].final;
    const uint32_t* P = pem[p].final;
    for (int k = 0; k < char_cells; ++k)
        if (X[k] != P[k]) return true;
    for (int j = 0; j < num_cont; ++j)
        if (contmat[x].final_iv[j] != contmat[p].final_iv[j]) return true;
    return false;
}

// Rule 3: the parent's final set has a state outside the node's down-pass set.
bool rule3_differs(int x, int p)
{
    const uint32_t* D = pem[x].down;
    const uint32_t* P = pem[p].final;
    for (int k = 0; k < nc8; ++k)
        if (P[k] & ~D[k]) return true;
    for (int j = 0; j < nc16 + nc32; ++j)
        if (fitchset(P, j) & ~fitchset(D, j)) return true;
    for (int j = 0; j < num_sankoff_chars; ++j)
        if (sanset(P, j) & ~sanset(D, j)) return true;
    for (int j = 0; j < num_cont; ++j) {
        uint32_t a = contmat[p].final_iv[j], d = contmat[x].down_iv[j];
        if (iv_lo(a) < iv_lo(d) || iv_hi(a) > iv_hi(d)) return true;
    }
    return false;
}

// The node separates a positive constraint group: inside in its final set,
// outside in its parent's.
bool separates_group(int x, int p)
{
    if (!use_matconstraints || !cncpos) return false;
    const uint32_t* X = cpempos[x].final;
    const uint32_t* P = cpempos[p].final;
    for (int w = 0; w < cncpos; ++w) {
        uint32_t hit = (X[w] >> 1) & P[w] & 0x55555555u;
        if (w == cncpos - 1) hit &= schmask_for_last;
        if (hit) return true;
    }
    return false;
}

void constraint_marks(short* tree, short* support)
{
    if (!use_constraints) return;
    for (int i = ntax + 1; i < hinod; ++i) {
        if (support[i]) continue;
        int p = parent_of(tree, i);
        if ((use_treeconstraints && nodeisfix[i]) || separates_group(i, p)) support[i] = 1;
    }
}

template <bool (*DIFFERS)(int, int)> void rule_collapser(short* tree, short* support)
{
    support[ntax] = 1;
    for (int i = hinod - 1; i > ntax; --i) {
        int p = parent_of(tree, i);
        support[i] = p == ntax || DIFFERS(i, p);
    }
    constraint_marks(tree, support);
    // The ancestral configurations are continuous: a branch without changes
    // in the other characters may still have a landmark length, and stays.
    if (actlandnc) {
        if (land_search.supports) land_search.supports(tree, support);
        else schnocollapser(tree, support);
    }
}

}  // namespace

void schnocollapser(short*, short* support)
{
    support[ntax] = 1;
    for (int i = ntax + 1; i < hinod; ++i) support[i] = 1;
}

void schcollapser_rule_1(short* tree, short* support) { rule_collapser<rule1_differs>(tree, support); }
void schcollapser_rule_ambig(short* tree, short* support) { rule_collapser<ambig_differs>(tree, support); }
void schcollapser_rule_3(short* tree, short* support) { rule_collapser<rule3_differs>(tree, support); }
void constcollapser(short* tree, short* support) { constraint_marks(tree, support); }

void set_collapse_level()
{
    static const schcollapser_fn table[collapse_rule1] = {schnocollapser, schcollapser_rule_3, schcollapser_rule_ambig};
    collapse_level = current_collapsing_rule();
    schcollapser = collapse_level < collapse_rule1 ? table[collapse_level] : schcollapser_rule_1;
    // self-weighting reads its own final sets, whatever the rule (but none)
    if (doautowt && sl_collapser && collapse_level != collapse_none) schcollapser = sl_collapser;
}

static void reset_swap_counters()
{
    acceprearrangs = bigrearrangs = numrearrangs = 0;
    no_reports_yet = 1;
    perturbating = 0;
    real_maxtrees = maxtrees;
    set_collapse_level();
}

void prepare_swap_collapse()
{
    reset_swap_counters();
    chk_tree_status();
    schpack();
    int saved = automate_taxonomic_rooting;
    automate_taxonomic_rooting = 0;
    unpack_trees();
    automate_taxonomic_rooting = saved;
}

// Only the trees used are checked (one that a search would discard refuses
// the command); the data are packed without the trees, and
// each used tree is renumbered as the packing and its way back would leave it
// (canonically: the taxonomic rooting stays off for this step, as above).
void prepare_swap_collapse(const used_trees& used)
{
    reset_swap_counters();
    chk_tree_status(&used);
    schpack(false);
    for (int k = 0; k < trees_in_mem; ++k)
        if (used.use[k] > 0) reset_nodz(mem_tree[k], nullptr);
}

void set_exlist_for_htus()
{
    if (!swapcollapse_exlist) return;
    signed char* e = swapcollapse_exlist;
    for (int t = 0; t < ntax; ++t) e[t] = static_cast<signed char>(e[t] > 0 ? 2 : 0);
    int n = binoptlist(sch_curtree, nodlist);
    for (int i = n - 1; i >= 0; --i) {
        int v = nodlist[i];
        e[v] = static_cast<signed char>((e[lef[v]] == 2) + (e[rig[v]] == 2));
    }
}

void qcollapsecom() { onoff_whole(&quick_collapse, "Quick collapse"); }

// --- collapsing and supports by branch swapping --------------------------------------------

static signed char* swap_exclusions(const signed char* excl)
{
    signed char* exl = zlo_alloc<signed char>(static_cast<uint32_t>(hinod > 0 ? hinod : 1));
    if (excl)
        for (int t = 0; t < realnt; ++t) {
            int to = skip_pack_one || !gotopack ? t : gotopack[t];
            if (to >= 0 && to < ntax) exl[to] = excl[t];
        }
    swapcollapse_exlist = exl;
    return exl;
}

void swap_collapse_prepare(short* tree, int mode, short*& supp, signed char*& exl, const signed char* excl)
{
    if (!schtag) errmsg("Internal error: called swap-collapsing without having assigned memory!");
    supp = lo_alloc<short>(static_cast<uint32_t>(hinod > 0 ? hinod : 1));
    pack_one_tree(tree);
    swapcollapse = mode;
    swapcollapse_suprt = supp;
    exl = swap_exclusions(excl);
}

void swap_collapse_limit(short* tree)
{
    if (suboptimal > 0) set_suboptimal_limit(schoptimize(tree, sch_score));
}

void effect_swap_collapsing(swapper_fn swapper, short* tree, short* marks, const signed char* excl)
{
    // collapsing measures a tree: a swap that clips in random order leaves
    // the generator as it found it
    keep_setting<uint32_t> same_sequence(riduda_seed);
    char* mark = losegis();
    short* supp;
    signed char* exl;
    swap_collapse_off off;
    swap_collapse_prepare(tree, 1, supp, exl, excl);
    short* count = nullptr;
    short* list = nullptr;
    int nint = 0;
    if (excl) {
        count = zlo_alloc<short>(static_cast<uint32_t>(hinod > 0 ? hinod : 1));
        list = lo_alloc<short>(static_cast<uint32_t>(hinod > 0 ? hinod : 1));
        for (int t = 0; t < ntax; ++t) count[t] = exl[t] < 1 ? 1 : 0;
        binmksis(tree);
        nint = binoptlist(tree, list);
        for (int i = nint - 1; i >= 0; --i) {
            int v = list[i];
            count[v] = static_cast<short>((count[lef[v]] > 0) + (count[rig[v]] > 0));
        }
    }
    for (int n = 0; n < hinod; ++n) marks[n] = supp[n] = 1;
    swap_collapse_limit(tree);
    swapper(tree, 0, 1);
    if (excl)
        for (int i = nint - 1; i >= 0; --i) {
            int v = list[i];
            if (v == ntax || supp[v] || count[v] >= 2) continue;
            if ((lef[v] >= ntax && supp[lef[v]]) || (rig[v] >= ntax && supp[rig[v]])) supp[v] = 1;
        }
    for (int n = hinod - 1; n > ntax; --n) marks[n] = supp[n];
    swapcollapse = 0;
    loset(mark);
    unpack_one_tree(tree, marks);
}
