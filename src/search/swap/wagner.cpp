// Wagner trees: the three-taxon start (netnit), stepwise addition of every
// further taxon on the branch where it adds least (bounded insertion checks,
// pairs of branches tested first against their union, the bound tightened at
// every improvement) followed by incremental re-optimization, under the
// constraints in force; and the step tally of a join under implied weighting.
#include "search/swap/wagner.h"
#include "data/data.h"
#include "optim/weights.h"
#include "search/pack/checkers.h"
#include "search/pack/constraints.h"
#include "search/pack/evaluate.h"
#include "search/pack/fields.h"
#include "search/pack/handovers.h"
#include "kernels/fields.h"
#include "search/pack/reopt.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/schzolf.h"
#include "search/pack/status.h"
#include "search/swap/precheck.h"
#include "search/swap/surgery.h"
#include "shell/errors.h"
#include "shell/util.h"
#include "trees/treemodel.h"
#include <utility>

void netnit(int a, int b, int c)
{
    short* tree = sch_curtree;
    int r = ntax, m = ntax + 1;
    for (int t = 0; t < ntax; ++t) tree[t] = 0;
    tree[m] = static_cast<short>(r);
    tree[a] = static_cast<short>(r);
    tree[b] = tree[c] = static_cast<short>(m);
    tree[r] = static_cast<short>(ntax + 2);
    lef[r] = static_cast<short>(a);
    rig[r] = static_cast<short>(m);
    lef[m] = static_cast<short>(b);
    rig[m] = static_cast<short>(c);
    sis[a] = static_cast<short>(m);
    sis[m] = static_cast<short>(a);
    sis[b] = static_cast<short>(c);
    sis[c] = static_cast<short>(b);
    if (dozolf) reset_step_counters();
    dodn_fn down = packed_down_function();
    if (nc8) {
        down(m);
        down(r);
    }
    if (have_unpacked) {
        continuous_length = 0;
        xdodn(m);
        xdodn(r);
    }
    set_root_finals();
    for (int v : {m, b, c}) {
        if (nc8) doup(v);
        if (have_unpacked) xdoup(v);
    }
    if (use_treeconstraints) init_treeconsts();
    if (cncpos) init_matconsts(cncpos, cpempos, cpossteps, nullptr, nullptr);
    if (cncneg) init_matconsts(cncneg, cpemneg, cnegsteps, cnegsets, cnegsinglesets);
}

void tally_char_steps_between(int node, int target)
{
    const uint32_t* N = tally_from_up_set ? pem[node].up : pem[node].down;
    const uint32_t* T = pem[target].up;
    auto bump = [](int rec) { ++indcc[rec].steps; };
    each_empty(N, T, bump);
    for (int j = 0; j < nc16 + nc32; ++j)
        if (!(fitchset(N, j) & fitchset(T, j))) bump(fitch_record(j));
    for (int j = 0; j < num_sankoff_chars; ++j) {
        if (sanset(N, j) & sanset(T, j)) continue;
        search_char_rec& r = indcc[sankoff_record(j)];
        int n = r.num_states > 0 ? r.num_states : 1;
        const uint16_t* tv = wkcostmat[target].branch_costs[j];
        const uint16_t* nv = tally_from_up_set ? wkcostmat[node].branch_costs[j] : wkcostmat[node].down_costs[j];
        uint32_t best = 0xffffffffu;
        for (int l = 0; l < n; ++l)
            for (int m = 0; m < n; ++m) {
                uint32_t v = tv[l] + static_cast<uint32_t>(r.cost_rows[l][m]) + nv[m];
                if (v < best) best = v;
            }
        r.steps += static_cast<int32_t>(best);
        if (sch_tbring && r.asymmetric && numpistbas) numpistbas[j] += static_cast<int32_t>(best);
    }
    for (int j = 0; j < num_cont; ++j) {
        uint32_t a = tally_from_up_set ? contmat[node].up_iv[j] : contmat[node].down_iv[j];
        uint32_t b = contmat[target].up_iv[j];
        if (iv_lo(a) > iv_hi(b)) contcodes[j].len += static_cast<int32_t>(iv_lo(a) - iv_hi(b));
        else if (iv_hi(a) < iv_lo(b)) contcodes[j].len += static_cast<int32_t>(iv_lo(b) - iv_hi(a));
    }
    if (xdozolf_stat && xdozolf_numpacksets) calculate_tree_fits();
}

void join_at(short* tree, int t, int v)
{
    int a = tree[v], u = sis[v], w = tree[t];
    tree[v] = static_cast<short>(w);
    tree[w] = static_cast<short>(a);
    lef[w] = static_cast<short>(v);
    rig[w] = static_cast<short>(t);
    sis[v] = static_cast<short>(t);
    sis[t] = static_cast<short>(v);
    lef[a] = static_cast<short>(u);
    sis[u] = static_cast<short>(w);
    rig[a] = static_cast<short>(w);
    sis[w] = static_cast<short>(u);
    ++tree[ntax];
}

bool price_set_on_branch(int node, const uint32_t* set, int x)
{
    ichk.insert_set = set;
    ichk.target_set = pem[x].up;
    insert_checker();
    if (ichk.within_bound && have_unpacked) unpacked_checker(node, x, 0);
    if (ichk.within_bound && use_matconstraints) ichk.within_bound = isavalidpos(node, x);
    return ichk.within_bound != 0;
}

// Cost of joining taxon t on the branch above x against the current bound;
// false when it passes no check.
bool price_branch(int t, int x) { return price_set_on_branch(t, pem[t].down, x); }

bool price_pair(int t, int a, int b)
{
    insert_checker_union(pem[t].down, pem[a].up, pem[b].up);
    if (ichk.within_bound && have_unpacked) unpacked_checker_union(t, a, b);
    return ichk.within_bound != 0;
}

// The negative-constraint bookkeeping of an added taxon.
void note_negative_fields(int t)
{
    for (int w = 0; w < cncneg; ++w) {
        uint32_t x = cpemneg[t].down[w];
        uint32_t one = ((x ^ (x << 1)) & 0xaaaaaaaau);
        uint32_t single = x & (one | one >> 1);
        cnegsets[w] |= single & cnegsinglesets[w];
        cnegsinglesets[w] |= single;
        uint32_t both = cnegsets[w] & (cnegsets[w] >> 1) & 0x55555555u;
        cneginfomsk[w] = both | both << 1;
    }
}

void tree_constraints_after_join(int t, int v)
{
    short* tree = sch_curtree;
    int w = tree[t];
    if (v >= 0) {
        wagsz[w] = static_cast<short>(v < ntax ? 2 : wagsz[v] + 1);
        for (int a = tree[w]; a; a = tree[a]) {
            ++wagsz[a];
            if (a == ntax) break;
        }
    }
    for (int g = hardconst[t]; g < hardconst[ntax]; g = hardconst[g]) {
        ++constsz[g];
        constlast[g] = static_cast<short>(t);
        if (!g) break;
    }
}

// Bookkeeping of the constraints after taxon t joined on the branch above v.
void constraints_after_join(int t, int v)
{
    if (use_treeconstraints) tree_constraints_after_join(t, v);
    auto count = [&](int words, node_sets_rec* sets, int32_t* steps) {
        const uint32_t* ts = sets[t].down;
        const uint32_t* vs = v == 0 ? sets[0].down : sets[v].up;
        for (int w = 0; w < words; ++w)
            each_flag<2>(empty2(ts[w] & vs[w]), 16 * w, [steps](int f) { ++steps[f]; });
        creoptimize(t, -1, words, sets);
    };
    if (cncpos) count(cncpos, cpempos, cpossteps);
    if (cncneg) count(cncneg, cpemneg, cnegsteps);
}

int wagner_start_node(int t)
{
    int s = use_constraints ? givemenode(t) : sis[0];
    return s == ntax ? sis[0] : s;
}

int list_wagner_branches(int s)
{
    bool only_start = s < ntax || (use_treeconstraints && nodeisfix[s]);
    if (only_start) return 0;
    int n = 0;
    waglist[n++] = static_cast<short>(s);
    for (int k = 0; k < n; ++k) {
        int e = waglist[k];
        for (int d : {static_cast<int>(lef[e]), static_cast<int>(rig[e])})
            if (d > ntax && !(use_treeconstraints && nodeisfix[d])) waglist[n++] = static_cast<short>(d);
    }
    return n;
}

void grow_insertion_order(int n, int& used_positions, int rnd)
{
    int npos = n > used_positions ? n : used_positions;
    int kpos = rnd % (npos + 1);
    for (int m = npos; m > kpos; --m) xrandseq[m] = xrandseq[m - 1];
    xrandseq[kpos] = static_cast<short>(npos);
    for (int m = npos + 1; m >= 1; --m) {
        int o = riduda_rand() % m;
        short tmp = xrandseq[m - 1];
        xrandseq[m - 1] = xrandseq[o];
        xrandseq[o] = tmp;
    }
    used_positions = npos + 1;
}

namespace {

bool landmark_wagner() { return actlandnc && land_search.wagner_start && sch_curtree; }

// Wagner addition priced with landmark costs as well: the landmark estimate
// of a branch is not bounded by the other characters' insertion cost, so
// every branch is priced in full (no bound) and the cheapest total wins,
// the first of equal ones. From the fifth taxon on the working positions of
// the partial tree are re-placed first.
void place_taxon_with_landmarks(short* tree, int t, int i)
{
    tree[t] = tree[ntax];
    if (cncneg) note_negative_fields(t);
    if (i >= 4) land_search.wagner_pass(tree);
    int s = wagner_start_node(t);
    int n = list_wagner_branches(s);
    int best = -1;
    double best_cost = NO_BOUND;
    auto price = [&](int x) {
        ichk.bound = NO_BOUND;
        if (!price_branch(t, x)) return;
        double cost = ichk.cost + land_search.wagner_increase(tree, t, x);
        if (best < 0 || cost < best_cost - 1e-9) {
            best = x;
            best_cost = cost;
        }
    };
    price(s);
    for (int k = 0; k < n; ++k) {
        int e = waglist[k];
        price(lef[e]);
        price(rig[e]);
    }
    if (best < 0) {
        if (use_matconstraints) errmsg("Sorry, cannot build a tree with specified constraints");
        best = s;
    }
    best_insert_cost = best_cost;
    join_at(tree, t, best);
    if (dozolf) tally_char_steps_between(t, best);
    reoptimize_after_move(t, -1);
    land_search.wagner_joined(tree, t);
    if (use_constraints) constraints_after_join(t, best);
}

} // namespace

void place_item(short* tree, int t, int i, int how, insertion_order& order)
{
    if (how == PLACE_TAXON && landmark_wagner()) {
        place_taxon_with_landmarks(tree, t, i);
        return;
    }
    bool completing = how == PLACE_COMPLETING, clade = how == PLACE_CLADE;
    if (!clade) tree[t] = tree[ntax];
    ichk.bound = NO_BOUND;
    if (cncneg && !clade) note_negative_fields(t);
    int s = completing || clade ? sis[0] : wagner_start_node(t);
    bool passed = price_branch(t, s);
    best_insert_cost = ichk.cost;
    int best = s;
    // Under implied weighting the bound admits equal fits only (the last of
    // equally cheap branches wins); fits are compared exactly, never truncated.
    // Step counts admit only strictly cheaper branches: a whole step less,
    // or with continuous characters a thousandth less (the checkers keep
    // 0.999 of such a bound for the whole steps, as the swappers' bounds do).
    auto tighten = [&](double cost) {
        ichk.bound = dozolf ? cost + 1e-9 : num_cont ? cost - 0.001 + 0.999 : cost - 1.0;
    };
    tighten(best_insert_cost);
    if (use_matconstraints && !passed) ichk.bound = best_insert_cost = NO_BOUND;
    int n = list_wagner_branches(s);
    int rnd = riduda_rand();
    bool randomized = order.randomized;
    bool reversed = !randomized && (rnd & 1);
    double start_cost = best_insert_cost;
    if (reversed) ichk.bound = best_insert_cost = NO_BOUND;
    int scan = randomized && order.used_positions > n ? order.used_positions : n;
    for (int k = 0; k < scan; ++k) {
        int pos = randomized ? xrandseq[k] : reversed ? n - 1 - k : k;
        if (pos >= n) continue;
        int e = waglist[pos];
        int a = lef[e], b = rig[e];
        if (!price_pair(t, a, b)) continue;
        int first = a, second = b;
        if (randomized && !(rnd & 1)) {
            first = b;
            second = a;
        }
        for (int x : {first, second})
            if (price_branch(t, x) && (!dozolf || ichk.cost <= best_insert_cost + 1e-12)) {
                best_insert_cost = ichk.cost;
                best = x;
                tighten(best_insert_cost);
            }
        if (best_insert_cost == 0 && !completing) break;
    }
    if (randomized && order.whole) {
        // a permutation of every position the tree can have: shuffled again
        for (int m = order.used_positions; m >= 1; --m) {
            int o = riduda_rand() % m;
            std::swap(xrandseq[m - 1], xrandseq[o]);
        }
    } else if (randomized) grow_insertion_order(n, order.used_positions, rnd);
    if (reversed && start_cost < best_insert_cost) {
        best = s;
        best_insert_cost = start_cost;
    }
    // A completion honours the positive groups: with no branch that keeps
    // them all the tree cannot be completed (a group broken already).
    if (completing && use_matconstraints && best_insert_cost >= NO_BOUND)
        errmsg("Sorry, cannot build a tree with specified constraints");
    // a clade goes back on the node it kept: the tree gains no node
    if (clade) join_subtree(tree, t, best);
    else join_at(tree, t, best);
    if (dozolf) tally_char_steps_between(t, best);
    reoptimize_after_move(t, -1);
    if (use_constraints && !clade) constraints_after_join(t, best);
}

namespace {

// Adds the taxa of ladd from position `from` on; returns false when stopped.
// Completing a partial tree skips the taxa it holds, starts every taxon on
// the branch of taxon 0's sister and scans every branch even after a free one.
bool add_taxa(short* tree, int from = 3, bool completing = false)
{
    insertion_order order;
    order.randomized = xrandom_addseq && !use_constraints;
    if (order.randomized) xrandseq[0] = 0;
    for (int i = from; i < ntax; ++i) {
        wagner_percentage = ntax > 3 ? i * 100 / ntax : 0;
        if (i > 150 && i % 25 == 0) {
            report_search_status(0, -1.0);
            if (userstop) return false;
        }
        int t = ladd[i];
        if (completing && tree[t]) continue;
        place_item(tree, t, i, completing ? PLACE_COMPLETING : PLACE_TAXON, order);
    }
    wagner_percentage = 0;
    return true;
}

}  // namespace

// Under implied weighting the insertions are priced by fits.
void install_fit_checker()
{
    if (dozolf && !doautowt) {
        insert_checker = xdozolf_stat ? chk_insert_fit_xzolf : chk_insert_fit_zolf;
        numpist = numpistbas;
    }
}

namespace {

void build(short* tree)
{
    if (cncneg && (cncpos || use_treeconstraints)) check_addition_sequence();
    unsigned char saved_zolf = dozolf;
    if (doautowt) {
        dozolf = 0;
        set_score_checkers();
        dozolf = saved_zolf;
    }
    netnit(ladd[0], ladd[1], ladd[2]);
    if (landmark_wagner()) land_search.wagner_start(ladd[0], ladd[1], ladd[2]);
    install_fit_checker();
    wagner_percentage = 0;
    add_taxa(tree);
}

}  // namespace

namespace {

void build_wagner(short* tree, int seed)
{
    if (actlandnc && (cluster_wagner || selected_addseqs))
        errmsg("Wagner with clusters or selected add. seqs. not implemented for landmarks");
    if (selected_addseqs) {
        wagner_with_sas(tree, seed);
        return;
    }
    if (cluster_wagner && cluster_wagner < ntax && !doautowt) {
        wagner_with_clusters(tree, seed);
        return;
    }
    sch_curtree = tree;
    int saved = ranseed;
    ranseed = seed;
    randomlist(ntax, ladd, 0, nullptr);
    int r = 0;
    if (randomize_outgroup && !use_constraints && !have_asymmetric) {
        r = riduda_rand() % ntax;
        if (r) switch_pems(r);
    }
    if (informative_addseqs) get_informative_sequence();
    ranseed = saved;
    // the landmark positions of the taxa follow the switched outgroup
    bool land = r && landmark_wagner() && land_search.switch_taxa;
    auto switch_back = [&] {
        switch_pems(r);
        if (land) land_search.switch_taxa(r);
    };
    if (land) land_search.switch_taxa(r);
    try {
        build(tree);
    } catch (...) {
        if (r) switch_back();
        throw;
    }
    if (r) {
        if (!userstop) fix_outgroup(r);
        switch_back();
    }
}

// Addition sequences tried before a Wagner tree under constraint groups is
// given up.
constexpr int WAGNER_TRIES = 10;

}  // namespace

bool wagner_tree(short* tree, int seed)
{
    for (int attempt = 0; attempt < WAGNER_TRIES; ++attempt) {
        // the next sequences follow the random numbers on
        build_wagner(tree, attempt ? -1 : seed);
        if (userstop || !use_matconstraints || groups_hold(tree)) return true;
    }
    return false;
}

void wagner(short* tree, int seed)
{
    if (!wagner_tree(tree, seed)) errmsg("Sorry, cannot build a tree with specified constraints");
}

void complete_wagner(short* tree)
{
    sch_curtree = tree;
    if (outgroup) errmsg("Cannot complete trees with an outgroup other than first taxon");
    // A negative group may look formed in a partial tree and be broken by a
    // taxon still to come, and the groups of a tree constraint are kept by
    // bookkeeping that a partial tree does not have: both are refused.
    // Positive groups are kept by their pseudo-characters, prepared on the
    // partial tree and updated after every join.
    if (use_treeconstraints || cncneg) errmsg("Sorry, cannot complete trees with constraints");
    int present = 0;
    for (int t = 0; t < ntax; ++t) present += tree[t] != 0;
    if (!tree[0] || present < 3) errmsg("A tree to complete must hold the first taxon and two others or more");
    quick_randomlist(ntax, ladd, 0, 0);
    // The partial tree as it stands: down and up passes over the taxa it holds.
    schoptimize(tree, sch_all_sets);
    if (cncpos) {
        prepare_constraints(tree);
        for (int f = 0; f < 16 * cncpos; ++f)
            if (cpossteps[f] > 1) errmsg("Sorry, cannot complete a tree that breaks the constraints");
    }
    sch_curtree = tree;
    install_fit_checker();
    add_taxa(tree, 1, true);
}
