// The entry points of self-weighted optimization: its memory (set_slmem),
// the score of a tree (selfoptimize) and of one character, the search
// collapser, and the installation of all of them, with the swappers and the
// reconstruction reports, in the hooks of the layers below.
#include "criteria/selfwt.h"
#include "criteria/lik.h"
#include "criteria/slopt.h"
#include "criteria/slrecons.h"
#include "criteria/slswap.h"
#include "criteria/selfwt_state.h"
#include "data/data.h"
#include "optim/optmem.h"
#include "optim/weights.h"
#include "search/pack/pack_state.h"
#include "search/pack/schdata.h"
#include "search/swap/collapsers.h"
#include "search/swap/perttbr.h"
#include "search/swap/swap_state.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "trees/treemodel.h"
#include <cstdio>
#include <string>

namespace {

// Base costs, 16 x 16, row = ancestor's state.
uint16_t* nonadditive_costs()
{
    auto* C = lo_alloc<uint16_t>(256);
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) C[16 * i + j] = i != j;
    return C;
}

// The cost is the distance between the states: from 2 to 5 it is 3, at entry 16 * 2 + 5 = 37.
uint16_t* additive_costs()
{
    auto* C = lo_alloc<uint16_t>(256);
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) C[16 * i + j] = static_cast<uint16_t>(i > j ? i - j : j - i);
    return C;
}

// A table of the character's own. Costs are held within 0 to 30000, so they fit 16 bits: -5
// becomes 0 and 40000 becomes 30000. Without a matrix every change costs 1.
uint16_t* matrix_costs(const charcode_rec& r)
{
    auto* C = zlo_alloc<uint16_t>(256);
    int n = r.nstates;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            int x = r.costs ? r.costs[i][j] : i != j;
            C[16 * i + j] = static_cast<uint16_t>(x < 0 ? 0 : x > 30000 ? 30000 : x);
        }
    return C;
}

// W(n), the cost of n occurrences of one change, and its increments.
void build_costw()
{
    // Entries run from 0 to n, hence the n + 1 allocated. slhinod must be set before, as set_slmem
    // does.
    int n = slhinod + 2;
    slcostw = lo_alloc<double>(static_cast<uint32_t>(n + 1));
    slcostdw = lo_alloc<double>(static_cast<uint32_t>(n + 1));
    double* W = slcostw;
    W[0] = 0;
    W[1] = 1;
    if (n > 2) W[2] = 2;
    // The first two occurrences cost 1 each and the extra ones ever less. With konk 3, W[3] = 2 +
    // 3 * 1 / 4 = 2.75 and W[4] = 2 + 3 * 2 / 5 = 3.2, so the total stays below 2 + konk.
    if (!userdef_weighting_func || !userdef_fitf) {
        for (int i = 3; i <= n; ++i) W[i] = 2 + konk * (i - 2) / (konk + i - 2);
    } else {
        int m = zolf_init();
        double d = fitf[1] - fitf[0];
        // The user's increments are scaled by the first one. With fitf 0, 1, 1.5 the third
        // occurrence costs q(1) = 0.5, so W[3] = 2.5. Past the end of the table the last increment
        // repeats, and a first increment of 0 makes all the later ones 0.
        auto q = [&](int l) { return d != 0 ? (fitf[l + 1] - fitf[l]) / d : 0.0; };
        double last = m >= 2 ? q(m - 1) : 0;
        for (int i = 3; i <= n; ++i) {
            int l = i - 2;
            if (m < 2) W[i] = W[i - 1] + last;
            else W[i] = W[i - 1] + (l <= m - 1 ? q(l) : last);
        }
    }
    for (int i = 0; i < n; ++i) slcostdw[i] = W[i + 1] - W[i];
    // There is no W[n + 1] to subtract from, so the last increment is repeated.
    slcostdw[n] = slcostdw[n - 1];
    if (!userdef_weighting_func) return;
    // An increment may not exceed the one before it; the 1e-12 lets rounding differences pass.
    for (int i = 1; i < n; ++i)
        if (slcostdw[i] > slcostdw[i - 1] + 1e-12)
            myerr("Auto-weighted optimization requires convex or lineal user\ndefined weighting functions, but implied "
                  "weight for %i\nextra transformations (%.5f) has been defined as greater\nthan implied weight for %i "
                  "(%.5f)",
                  i - 1, slcostdw[i], i - 2, slcostdw[i - 1]);
}

// The same test decides which characters are checked, counted and filled for a search. If the
// count and the fill in set_slmem used different ones, k would no longer match slnchars.
bool handled_in_search(const charcode_rec& r) { return r.active && r.weight && __builtin_popcount(r.present) > 1; }

void check_characters(int mode)
{
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        // Mode 0 checks every active character, mode 1 only those the search uses: an active
        // character of weight 0 with 20 states stops the first but not the second.
        if (!r.active || (mode == 1 && !handled_in_search(r))) continue;
        if (r.cont || r.type == LANDMARK_TYPE)
            errmsg("Auto-weighted optimization cannot handle continuous/landmark characters");
        if (r.nstates > 16)
            myerr("Auto-weighted optimization can handle 16 states at the most.\nCharacter %i has too many states (%i)", c,
                  r.nstates);
    }
}

// The states a node may take: the states present, with those between them
// for an additive character and every state up to the highest for a step
// matrix (a state no taxon shows can be the cheap way between two).
uint16_t selfwt_states_of(const charcode_rec& r)
{
    uint32_t p = r.present & 0xffff;
    if (!p) return 1;
    // p is not 0 here, which both bit counts need. With states 1 and 4 present lo is 1 and hi is
    // 4: a step matrix gets states 0 to 4, an additive character 1 to 4, and any other just 1 and
    // 4.
    int lo = __builtin_ctz(p), hi = 31 - __builtin_clz(p);
    if (r.sankoff) return static_cast<uint16_t>((2u << hi) - 1);
    if (r.additive) return static_cast<uint16_t>(((2u << hi) - 1) & ~((1u << lo) - 1));
    return static_cast<uint16_t>(p);
}

// Fills record k from character c of the data. With mode 1 the taxa are those of the search and
// taxon_of gives their numbers in the data; with mode 0 it is null and the numbers are the same.
void fill_character(int k, int c, int mode, const uint16_t* na, const uint16_t* ad, const short* taxon_of)
{
    const charcode_rec& r = charcodes[c];
    slchar_rec& s = mycharcodes[k];
    s.weight = r.weight;
    s.changed = 0;
    s.nstates = static_cast<int16_t>(r.nstates > 16 ? 16 : r.nstates);
    s.charnum = c;
    s.score = s.saved_score = s.tent_score = 0;
    // A step matrix goes before additivity, and one without costs falls back to the additive or
    // nonadditive table.
    s.sankoff = r.sankoff && r.costs;
    s.additive = !s.sankoff && r.additive;
    s.asym = r.asym;
    s.ancfixed = r.ancfixed;
    s.cost = s.sankoff ? matrix_costs(r) : s.additive ? ad : na;
    s.states = selfwt_states_of(r);
    // nstates must reach past the highest state in the mask: with states 1 and 4 and nstates 3 it
    // is raised to 5.
    if (s.states > (1u << s.nstates) - 1) s.nstates = static_cast<int16_t>(32 - __builtin_clz(s.states));
    s.nst = static_cast<int16_t>(__builtin_popcount(s.states));
    uint32_t anc = cellof(0, c);
    // The ancestral states are those of taxon 0; when it is missing or shows none of the first 16
    // states, any state the nodes may take is allowed.
    s.ancset = anc == MISSING || !(anc & 0xffff) ? s.states : static_cast<uint16_t>(anc & 0xffff);
    uint32_t present = r.present & 0xffff;
    uint16_t* sets = slrow(slsets, k);
    uint16_t* obs = slobs0 + static_cast<long>(k) * slntax;
    uint8_t* poly = slpoly + static_cast<long>(k) * slntax;
    for (int t = 0; t < slntax; ++t) {
        int d = mode ? taxon_of[t] : t;
        uint32_t cell = cellof(d, c);
        uint16_t set;
        // A cell with all the states present restricts nothing, so it counts as missing. A
        // character with a single state present is excepted, or all its taxa would become missing.
        if (cell == MISSING || !(cell & 0xffff) || (present && (cell & 0xffff) == present && __builtin_popcount(present) > 1))
            set = 0;
        else set = static_cast<uint16_t>(cell & 0xffff);
        poly[t] = 0;
        // set & (set - 1) is nonzero only with two or more states: 6 & 5 is 4, but 4 & 3 is 0.
        // Such a cell becomes missing under sl_polymissing and is marked in poly otherwise.
        if (set && (set & (set - 1))) {
            if (sl_polymissing) set = 0;
            else poly[t] = 1;
        }
        // obs keeps 0 for a missing cell, while the working sets get SL_ANY.
        obs[t] = set;
        sets[t] = set ? set : SL_ANY;
    }
}

}  // namespace

void set_slmem(int mode)
{
    if (!doautowt) return;
    check_characters(mode);
    // Stays -1 until everything is filled, so that an error on the way does not leave
    // sl_need_memory taking half-built tables for ready ones.
    slmode = -1;
    const short* taxon_of = nullptr;
    if (mode == 1) {
        slntax = ntax;
        taxon_of = backfrompack;
    } else slntax = nt;
    // The nodes of a binary tree with its root: 4 taxa make 7.
    slhinod = 2 * slntax - 1;
    int n = 0;
    for (int c = 0; c < nc; ++c)
        if (mode == 0 || handled_in_search(charcodes[c])) ++n;
    slnchars = n;
    mycharcodes = zlo_alloc<slchar_rec>(static_cast<uint32_t>(n > 0 ? n : 1));
    auto cells = static_cast<uint32_t>(n > 0 ? n : 1) * static_cast<uint32_t>(slhinod);
    slsets = static_cast<uint16_t*>(fulloram(item_bytes<uint16_t>(cells)));
    slsets2 = static_cast<uint16_t*>(fulloram(item_bytes<uint16_t>(cells)));
    slsets3 = static_cast<uint16_t*>(fulloram(item_bytes<uint16_t>(cells)));
    auto taxcells = static_cast<uint32_t>(n > 0 ? n : 1) * static_cast<uint32_t>(slntax);
    slobs0 = zlo_alloc<uint16_t>(taxcells);
    slpoly = zlo_alloc<uint8_t>(taxcells);
    slmincount = zlo_alloc<uint16_t>(256u * static_cast<uint32_t>(n > 0 ? n : 1));
    slmaxcount = zlo_alloc<uint16_t>(256u * static_cast<uint32_t>(n > 0 ? n : 1));
    auto nodes = static_cast<uint32_t>(slhinod + 1);
    sl_anc = lo_alloc<short>(nodes);
    sl_lef = lo_alloc<short>(nodes);
    sl_rig = lo_alloc<short>(nodes);
    sl_list = lo_alloc<short>(nodes);
    build_costw();
    uint16_t* na = nonadditive_costs();
    uint16_t* ad = additive_costs();
    int k = 0;
    for (int c = 0; c < nc; ++c)
        if (mode == 0 || handled_in_search(charcodes[c])) fill_character(k++, c, mode, na, ad, taxon_of);
    sl_reset_work_memory();
    if (mode == 1) sl_swap_memory();
    slcutnode = slcutanc = -1;
    slmode = mode;
}

namespace {

}  // namespace

void sl_need_memory(int mode)
{
    // The mode alone is not enough: the tag of the memory, schtag for a search and opttag
    // otherwise, must still be set. Only the memory of mode 0 is rebuilt here.
    if (slmode == mode && (mode ? schtag : opttag)) return;
    if (mode == 0) {
        if (opttag) wipetag(&opttag);
        optmem();
    }
    if (slmode != mode) errmsg("Internal error: auto-weighted optimization without its memory");
}

namespace {

// Optimizes character k with the tree taken; its record and fit updated.
double optimize_record(int k, uint16_t* sets)
{
    slchar_rec& s = mycharcodes[k];
    charcode_rec& r = charcodes[s.charnum];
    sl_outcome o = sl_optimize_char(k, sets, 0);
    // fit holds the score without the weight, and the record holds it weighted: fit 2.75 with
    // weight 2 gives 5.5.
    r.fit = o.score;
    r.steps = o.steps;
    s.score = o.score * s.weight;
    return s.score;
}

}  // namespace

double sl_score_all_kept()
{
    // one scoring of a large tree may take minutes
    sl_trial_scores cut;
    double total = 0;
    for (int k = 0; k < slnchars; ++k) {
        if (sl_poll_cuts()) return NO_SCORE;
        slchar_rec& s = mycharcodes[k];
        charcode_rec& r = charcodes[s.charnum];
        sl_outcome o = sl_optimize_char(k, slrow(slsets, k), 1);
        r.fit = o.score;
        r.steps = o.steps;
        // saved_score starts equal to score and changed at 0, so the records agree with the tree
        // just scored.
        s.score = s.saved_score = o.score * s.weight;
        s.changed = 0;
        total += s.score;
    }
    // A stop can come during the last character, after the last poll in the loop, so it is asked
    // for once more before the total is given out.
    return sl_stop_cuts() ? NO_SCORE : total;
}

// A stop asked for while the characters are optimized is left in userstop
// for the caller. Outside a search (keep 0) the score is always that of every
// character, fully searched; in one (keep 1) a stop cuts the scoring, and
// the score is then NO_SCORE (see sl_score_all_kept).
double selfoptimize(const short* tree, int keep)
{
    sl_need_memory(keep ? 1 : 0);
    slcutnode = slcutanc = -1;
    sl_take_tree(tree);
    double total = 0;
    if (keep) {
        total = sl_score_all_kept();
        // A scoring cut short returns before tnodsize is touched.
        if (total >= NO_SCORE) return total;
    }
    else
        for (int k = 0; k < slnchars; ++k) {
            charcode_rec& r = charcodes[mycharcodes[k].charnum];
            // The memory of mode 0 has a record for every character, so inactive ones have to be
            // passed over here.
            if (!r.active) {
                r.fit = 0;
                continue;
            }
            total += optimize_record(k, nullptr);
        }
    if (keep) {
        for (int t = 0; t < slntax; ++t) tnodsize[t] = 1;
        // Goes backward so that both descendants have their sizes before the node adds them, which
        // needs sl_list to hold each node ahead of its descendants. For ((a b) c) the sizes are 2,
        // then 3.
        for (int i = sl_nlist - 1; i >= 0; --i) {
            int v = sl_list[i];
            tnodsize[v] = static_cast<short>(tnodsize[sl_lef[v]] + tnodsize[sl_rig[v]]);
        }
    }
    return total;
}

double unichar_uniselfo(const short* tree, int c)
{
    sl_need_memory(0);
    charcode_rec& r = charcodes[c];
    r.fit = 0;
    if (!r.active) return 0;
    slcutnode = slcutanc = -1;
    sl_take_tree(tree);
    // c serves as the record number because mode 0 fills one record per character, in order; with
    // the memory of a search the two could differ.
    return optimize_record(c, nullptr);
}

// Sets support[v] to 1 when the branch below v is kept. It reads the sets in slsets, so these must
// belong to the same tree. Nodes joined directly to the root are always kept.
void sl_schcollapser(short* tree, short* support)
{
    support[ntax] = 1;
    bool disjoint = dacollrule > collapse_amb;
    for (int v = ntax + 1; v < hinod; ++v) {
        int a = parent_of(tree, v);
        if (a == ntax) {
            support[v] = 1;
            continue;
        }
        bool kept = false;
        for (int k = 0; k < slnchars && !kept; ++k) {
            const uint16_t* S = slrow(slsets, k);
            // With sets {0} at v and {0,1} at its ancestor, the disjoint rule does not support the
            // branch, as they share 0, but the other rule does, as they differ. One supporting
            // character is enough and ends the loop.
            kept = disjoint ? !(S[v] & S[a]) : S[v] != S[a];
        }
        support[v] = kept;
    }
    if (use_constraints) constcollapser(tree, support);
}

void criteria_startup()
{
    // Until these are assigned the hooks do not lead to the functions here, so this has to run
    // before the first self-weighted optimization.
    autowt_length = selfoptimize;
    autowt_char_length = unichar_uniselfo;
    autowt_memory = set_slmem;
    autowt_report_tbr = sl_report_tbr_params;
    sl_collapser = sl_schcollapser;
    sl_swapper = sl_tbr_spr_swapper;
    sl_perttbrswap = sl_pert_swapper;
    autowt_allrecons = slfwt_allrecons;
    autowt_countrans = sl_countrans;
    likelihood_expressions();
    slfwt_expressions();
}
