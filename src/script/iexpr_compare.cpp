// Internal expressions over tree comparisons, support and search results:
// relations and frequencies of groups, distances between trees, support
// lists per node, the counters of the last search and the state of
// sectorial searches. The values come from the consensus, search and
// strategy layers; this file reads the arguments and writes the lists.
#include "consensus/bremer.h"
#include "consensus/compare.h"
#include "consensus/freqs.h"
#include "consensus/sibyl.h"
#include "consensus/sprdiff.h"
#include "consensus/matchtax.h"
#include "consensus/consensus_state.h"
#include "data/data.h"
#include "data/scopes.h"
#include "script/correl.h"
#include "script/expr.h"
#include "script/iexpr.h"
#include "script/swapblock.h"
#include "script/swaploop_state.h"
#include "script/vars.h"
#include "search/pack/pack_state.h"
#include "search/pack/status.h"
#include "search/strategy/sectors.h"
#include "search/strategy/strategy_state.h"
#include "search/swap/precheck.h"
#include "search/swap/swap_state.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include "trees/trees_state.h"
#include <cstring>

// A tree number that must be a tree in memory ("Only N trees in memory" either way).
static int tree_in_mem()
{
    int t = imacnu();
    if (t < 0 || t >= trees_in_mem) treerror();
    return t;
}

// A node of tree t given as the first node of a comparison: in range only.
static int node_in_range(int t)
{
    int n = imacnu();
    if (n < 0 || n >= mem_tree[t][nt]) noderror();
    return n;
}

static int checked_tree()
{
    int t = imacnu();
    isatree(t);
    return t;
}

// --- groups of two trees ---------------------------------------------------------------------------

static double gcomp_x(const char*)
{
    openbra();
    int t1 = tree_in_mem();
    int n1 = node_arg(t1);
    int t2 = tree_in_mem();
    int n2 = node_arg(t2);
    matchbra();
    return group_compatibility(t1, n1, t2, n2);
}

static double gfreq_x(const char*)
{
    int t, n;
    get_treenod(t, n);
    if (n < nt) errmsg("Cannot calculate freqs. for terminals");
    return single_group_freq(t, n);
}

int tree_displays_group(const short* a, int n, const short* b)
{
    if (n < nt) return n;
    if (n >= a[nt]) return 0;
    low_mark mark;
    unsigned char* skip = zlo_alloc<unsigned char>(static_cast<uint32_t>(nt));
    for (int t = 0; t < nt; ++t) skip[t] = !a[t] || !b[t];
    int words = (nt + 63) / 64;
    const uint64_t* sa = node_taxon_sets(a, words, skip);
    const uint64_t* sb = node_taxon_sets(b, words, skip);
    const uint64_t* g = sa + static_cast<size_t>(n) * static_cast<size_t>(words);
    bool fits = true;
    for (int h = nt; h < b[nt]; ++h) {
        if (h > nt && !b[h]) continue;
        const uint64_t* s = sb + static_cast<size_t>(h) * static_cast<size_t>(words);
        bool same = true, inside = true, around = true, apart = true;
        for (int w = 0; w < words; ++w) {
            same &= s[w] == g[w];
            inside &= !(s[w] & ~g[w]);
            around &= !(g[w] & ~s[w]);
            apart &= !(s[w] & g[w]);
        }
        if (same) return h;
        if (!inside && !around && !apart) fits = false;
    }
    return fits ? 0 : -1;
}

// "[" T1 N1 T2 of "eqgroup", "simgroup" and "splitgroup".
static void group_and_tree(int& t1, int& n1, int& t2)
{
    openbra();
    t1 = tree_arg();
    n1 = node_in_range(t1);
    t2 = checked_tree();
}

static double eqgroup_x(const char*)
{
    int t1, n1, t2;
    group_and_tree(t1, n1, t2);
    matchbra();
    return tree_displays_group(mem_tree[t1], n1, mem_tree[t2]);
}

static double simgroup_x(const char*)
{
    int t1, n1, t2;
    group_and_tree(t1, n1, t2);
    matchbra();
    return most_similar_group(t1, n1, t2);
}

static double splitgroup_x(const char*)
{
    int t1, n1, t2;
    group_and_tree(t1, n1, t2);
    double limit = gtdouble();
    if (limit < 0) limit = 0;
    matchbra();
    low_mark mark;
    short* nodes = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    int k = find_split_group(t1, n1, t2, nodes, limit);
    isit_array(k, "Splitgroup");
    listsize = k;
    for (int i = 0; i < k; ++i) put_list(i, nodes[k - 1 - i]);
    return list_result();
}

static double grptogrp_x(const char*)
{
    int t1 = checked_tree(), t2 = checked_tree();
    low_mark mark;
    short* out = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    scope_flags_rec* flags = nullptr;
    if (gotc('/')) {
        flags = zlo_alloc<scope_flags_rec>(static_cast<uint32_t>(nt + 1));
        if (!read_scope(flags, 0, nt, "taxon", taxname)) flags = nullptr;
    }
    do_node_equivalences(mem_tree[t1], mem_tree[t2], out, flags, 0);
    int n = mem_tree[t2][nt];
    isit_array(n, "Group-to-group (\"grptogrp\")");
    listsize = n;
    for (int i = 0; i < n; ++i) put_list(i, out[i]);
    return list_result();
}

// --- distances ---------------------------------------------------------------------------------------

static double rfdist_x(const char* name)
{
    size_t len = strlen(name);
    return do_multiple_tree_RFs(0, name[1] == 'r', name[len - 1] == 'p');
}

static double coeff_x(const char* name) { return do_multiple_tree_ris(0, name[0] == 's'); }
static double grpdist_x(const char*) { return do_group_distances(0); }

// --- lists per node ----------------------------------------------------------------------------------

static double freqlist_x(const char* name)
{
    short* values = nullptr;
    listsize = name[4] == 'd' ? macro_freqdiflist(&values, shifted_liststart) : macro_freqlist(&values, shifted_liststart);
    for (int v = nt; v < listsize; ++v) put_list(v, name[4] == 'd' ? values[v] : static_cast<uint16_t>(values[v]));
    return list_result();
}

static double bremlist_x(const char*)
{
    double* values = nullptr;
    int end = macro_bremlist(&values, shifted_liststart);
    isit_array(end, "Bremer list");
    listsize = end;
    for (int v = nt; v < end; ++v) put_list(v, values[v]);
    return list_result();
}

static void check_list_target(int values, const char* label) { isit_array(values, label); }

// --- support and search results ------------------------------------------------------------------

static double lastsupp_x(const char*) { return macro_lastsupp(); }

static double lastsibyl_x(const char*)
{
    openbra();
    int n = imacnu();
    if (n < 0 || n > 9) errmsg("\"lastsibyl\" can take 10 values (0-9)");
    matchbra();
    return sibylcom(n + 1);
}

static double numhits_x(const char*) { return macro_last_numhits; }
static double tcount_x(const char*) { return last_tcount(); }
static double rearrangs_x(const char*) { return give_last_rearrangs(); }
static double accepted_x(const char*) { return static_cast<double>(acceprearrangs); }
static double subopt_x(const char*) { return suboptimal; }
static double rsubopt_x(const char*) { return relative_suboptimal; }
static double cutswap_x(const char*) { return cutswapis; }

// Progress of the rearrangement and branch-and-bound loops of scripts, read
// from their blocks; outside them the values the loops leave.
static bool in_swap_loop() { return macroswapping && rearrangement_loop_running() && sap; }

static double percswap_x(const char*)
{
    if (!in_swap_loop()) return 0;
    if (thisisalltrees) return atcli * 100 / 15;
    return sap[nt] ? atcli * 100 / sap[nt] : 0;
}
static double bbtax_x(const char*) { return in_swap_loop() ? bandbnum : nt; }
static double bbfull_x(const char*) { return in_swap_loop() && thisisalltrees && bandbnum == bandbmax; }

// --- sectorial searches ----------------------------------------------------------------------------

static double seclevel_x(const char*) { return ss_recurse_level; }
static double grandscore_x(const char*) { return give_grand_overall_bestscore(); }

static double deltascore_x(const char* name)
{
    if (ss_recurse_level) expression_not_available(name);
    return 0;
}

// The whole tree's nodes against the sector of a tracked sectorial search:
// the chart gives per node of the whole tree its node in the sector tree.
struct tracking_rec {
    const int* chart;
    int limit;                            // entries of the chart
    const short* sector;                  // the sector tree its entries refer to
};

// Refused outside a first-level tracked search; a slave running a sector
// keeps no chart here.
static tracking_rec tracking_chart(const char* name)
{
    if (!(ss_recurse_level == 1 && is_tracked_sectsch) && !slave_running_a_sector && !iamslave)
        myerr("Expression \"%s\" recognized only from first-level tracked sectorial searches", name);
    tracking_rec r{};
    r.chart = give_tracking_chart(&r.limit);
    r.sector = give_tracking_tree();
    if (!r.chart || !r.sector) expression_not_available(name);
    return r;
}

// The node of tree with the taxa of node n of the sector tree, -1 when none.
static int matching_node(const short* sector, int n, const short* tree)
{
    if (n < nt) return tree[n] ? n : -1;
    int m = tree_displays_group(sector, n, tree);
    return m > 0 ? m : -1;
}

static double insect_x(const char* name)
{
    tracking_rec r = tracking_chart(name);
    openbra();
    int t = tree_in_mem();
    matchbra();
    bool in = name[3] == 'i';
    low_mark mark;
    int* nodes = lo_alloc<int>(static_cast<uint32_t>(r.limit) + 1);
    int count = 0;
    for (int i = 0; i < r.limit; ++i)
        if (r.chart[i] >= 0 && (matching_node(r.sector, r.chart[i], mem_tree[t]) >= 0) == in) nodes[count++] = i;
    isit_array(count, in ? "Biginsect" : "Bignotsect");
    listsize = count;
    for (int i = 0; i < count; ++i) put_list(i, nodes[i]);
    return list_result();
}

static double nodtosect_x(const char* name)
{
    tracking_rec r = tracking_chart(name);
    openbra();
    int n = imacnu();
    if (n < 0) numerror();
    int t = tree_in_mem();
    matchbra();
    if (n >= r.limit || r.chart[n] < 0) return -1;
    return matching_node(r.sector, r.chart[n], mem_tree[t]);
}

static double bigntax_x(const char* name)
{
    if (ss_recurse_level == 1) return give_true_real_actual_nt();
    if (slave_running_a_sector) expression_not_available(name);
    errmsg("Expression \"bigntax\" invalid in present context");
}

// "sprdiff[T1 T2 N xP]" and "sprsim[...]": the estimate of SPR moves from T1
// to T2 (10 replications of one pass by default), and one minus it over nt-3
// (1 with three taxa or fewer, where that is 0/0).
static double sprdiff_x(const char* name)
{
    if (!next_is('[')) brackerror();
    gtnb();
    int t1 = checked_tree();
    int t2 = checked_tree();
    int reps = 10, passes = 1, combined = combined_est;
    if (!next_is(']')) read_sprdiff_counts(&reps, &passes, &combined);
    if (!next_is(']')) errmsg("Need closing brackets");
    gtnb();
    combined_est = combined;
    double v = dosprdiff(0, t1, t2, reps, passes);
    if (name[3] == 's') return spr_similarity(v, nt);
    return v;
}

// "matchtax[T] options X Y ...": the partners of taxon T found by "matchtax"
// (the heuristic form when "!" follows), as a list; the first partner.
static double matchtax_x(const char*)
{
    openbra();
    int t = imacnu();
    isatax(t);
    matchbra();
    low_mark mark;
    short* found = lo_alloc<short>(static_cast<uint32_t>(nt + 2));
    listsize = next_is('!') ? heur_label_match(t, found) : enumsyntax(t, found);
    isit_array(listsize, "Match list");
    for (int i = 0; i < listsize; ++i) put_list(i, found[i]);
    return list_result();
}

// "simgroup" leaves the taxa shared, added and missing for "regbeta", "regalfa" and "regr".
static void simgroup_counts(double shared, double added, double missing) { set_last_correl(added, shared, missing); }

void compare_expressions()
{
    static const expression_rec rows[] = {
        {"gcomp", gcomp_x},           {"gfreq", gfreq_x},         {"eqgroup", eqgroup_x},
        {"simgroup", simgroup_x},     {"splitgroup", splitgroup_x}, {"grptogrp", grptogrp_x},
        {"rfdist", rfdist_x},         {"rrfdist", rfdist_x},      {"rfdistp", rfdist_x},
        {"rrfdistp", rfdist_x},       {"discoeff", coeff_x},      {"symcoeff", coeff_x},
        {"grpdist", grpdist_x},       {"freqlist", freqlist_x},   {"freqdlist", freqlist_x},
        {"bremlist", bremlist_x},     {"lastsupp", lastsupp_x},   {"lastsibyl", lastsibyl_x},
        {"numhits", numhits_x},       {"tcount", tcount_x},       {"rearrangs", rearrangs_x},
        {"accepted", accepted_x},     {"subopt", subopt_x},       {"rsubopt", rsubopt_x},
        {"cutswap", cutswap_x},       {"percswap", percswap_x},   {"bbtax", bbtax_x},
        {"bbfull", bbfull_x},         {"seclevel", seclevel_x},   {"grandscore", grandscore_x},
        {"deltascore", deltascore_x}, {"biginsect", insect_x},    {"bignotsect", insect_x},
        {"nodtosect", nodtosect_x},     {"bigntax", bigntax_x},     {"sprdiff", sprdiff_x},
        {"sprsim", sprdiff_x},        {"matchtax", matchtax_x},        {nullptr, nullptr}};
    add_expressions(rows);
    freqlist_array_check = check_list_target;
    simgroup_counts_hook = simgroup_counts;
}
