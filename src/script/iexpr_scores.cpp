// Internal expressions that score trees: length, score, fit and homoplasy of a
// tree or of one character (polytomies hard or soft), minimum and maximum
// possible steps, numbers of transformations, and the quantities of implied
// weighting. They call the optimizer, or the packed evaluation of the search
// when the packed data fit the tree, under temporary settings that are put
// back before they return (and by the destructors when an error abandons them).
#include "data/cnames.h"
#include "data/data.h"
#include "optim/change.h"
#include "optim/optmem.h"
#include "optim/packed.h"
#include "optim/passes.h"
#include "optim/softpoly.h"
#include "optim/weights.h"
#include "optim/zolf.h"
#include "script/expr.h"
#include "script/iexpr.h"
#include "script/vars.h"
#include "search/pack/bintrees.h"
#include "search/pack/evaluate.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/tokens.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include "trees/trees_state.h"
#include <vector>

enum score_mode { LENGTH, SCORE, FIT, HOMO };

static score_mode mode_of(const char* name)
{
    const char* base = name[0] == 's' && name[1] == 'o' ? name + 4 : name;   // "soft..."
    switch (base[0]) {
    case 'l': return LENGTH;
    case 's': return SCORE;
    case 'f': return FIT;
    default: return HOMO;
    }
}

// The tree's taxa are those of the packed data: outgroup 0, taxon 0 hangs
// from the root, and every taxon is in the tree exactly when it is active
// (or the tree holds every node slot).
static int oktreecomposition(const short* tree)
{
    if (outgroup || tree[0] != nt) return 0;
    if (tree[nt] == nodz) return 1;
    for (int i = nt - 1; i >= 0; --i)
        if ((tree[i] != 0) != (taxact[i] != 0)) return 0;
    return 1;
}

// Extra steps of character c after a pass over the tree; a landmark
// configuration's score less its minimum. Homoplasy is unweighted, as for
// discrete characters: the pass scores landmark points with weight 1, the
// scale of their minima.
static double extra_of(int c)
{
    const charcode_rec& r = charcodes[c];
    if (is_configuration(c)) return r.contlen - landmark_minimum(c, -1);
    if (r.cont) return r.contlen - r.contmin;
    return r.steps - r.minsteps;
}

static void weight_set_refusal(int c, int set)
{
    errmsg("Cannot calculate score for character", intvert(c), "individually --it's part of a weight-set",
           intvert(set));
}

static double character_score_of(int t, int c, score_mode mode, bool soft)
{
    short* tree = mem_tree[t];
    keep_setting<unsigned char> weighting(dozolf);
    keep_setting<int> unit_weights(avoid_all_wt_factors);
    if (mode == FIT) {
        check_taxon_composition(tree);
        dozolf = 1;
    } else {
        // length: one character's share of length[T], what cscores shows with
        // implied weighting off; homoplasy: as homo[T] and chomo count it,
        // implied weighting off and landmark points with weight 1
        if (mode == LENGTH || mode == HOMO) dozolf = 0;
        if (mode == HOMO) avoid_all_wt_factors = 1;
        if (mode != LENGTH && actlandnc && !dozolf) check_taxon_composition(tree);
    }
    check_counted_taxa(tree);
    mkoptlist(nodlist, tree);
    double value;
    if (soft) value = charsoftpolyoptimize(tree, c);
    else {
        bool weighted = mode == FIT || (mode == SCORE && dozolf);
        int set = xdozolf_isinset_user ? xdozolf_isinset_user[c] : -1;
        if (weighted && xdozolf_stat && set >= 0) {
            avoid_all_wt_factors = 0;
            weight_set_refusal(c, set);
        }
        value = chardownpass(tree, c);
    }
    return mode == HOMO ? extra_of(c) : value;
}

static double character_score(int t, score_mode mode, bool soft)
{
    optmem();
    int c = static_cast<int>(macnu());
    if (c < 0 || c >= nc) charerror();
    matchbra();
    return character_score_of(t, c, mode, soft);
}

static double tree_score(int t, score_mode mode, bool soft)
{
    short* tree = mem_tree[t];
    keep_setting<unsigned char> weighting(dozolf);
    keep_setting<int> unit_weights(avoid_all_wt_factors);
    if (!soft && mode != HOMO && schtag && nt == ntax && isbintree(tree) && oktreecomposition(tree) &&
        ((mode == LENGTH && !dozolf) || (mode == FIT && dozolf)))
        return schoptimize(tree, sch_score);
    optmem();
    // A tree's length is what "length" prints: implied weighting off, landmark
    // points with their factors and weights, as the search evaluation above
    // gives it too. Homoplasy scores landmark points with weight 1 (see extra_of).
    if (mode == HOMO || mode == LENGTH) dozolf = 0;
    else if (mode == FIT) dozolf = 1;
    if (mode == HOMO) avoid_all_wt_factors = 1;
    double value = soft ? softpolyoptimize(tree) : packdownpass(tree);
    if (mode != HOMO) return value;
    double sum = 0;
    for (int c = 0; c < nc; ++c)
        if (charcodes[c].active) sum += extra_of(c);
    return sum;
}

double tree_value_of(const char* name, int t, int c)
{
    bool soft = name[0] == 's' && name[1] == 'o';
    if (c < 0) return tree_score(t, mode_of(name), soft);
    optmem();
    return character_score_of(t, c, mode_of(name), soft);
}

double tree_length_of(int t, int c) { return tree_value_of("length", t, c); }

// "length", "score", "fit", "homo" and their "soft" forms: [T] or [T C].
static double score_expr(const char* name)
{
    score_mode mode = mode_of(name);
    bool soft = name[0] == 's' && name[1] == 'o';
    openbra();
    int t = imacnu();
    if (t < 0 || t >= trees_in_mem) treerror();
    if (!next_is(']')) return character_score(t, mode, soft);
    gtnb();
    return tree_score(t, mode, soft);
}

// --- minimum and maximum steps -------------------------------------------------------------

double possible_steps(int c, int point, bool maximum, bool active_only)
{
    // the records are counted for the query and then put back as they were:
    // the optimization memory was built from them
    if (c >= 0) {
        charcodes_kept kept(c);
        {
            keep_setting<int> only(check_only_active_taxa, active_only ? 1 : 0);
            set_one_charcode(c);
        }
        if (is_configuration(c)) return maximum ? landmark_maximum(c, point) : landmark_length_minimum(c, point);
        const charcode_rec& r = charcodes[c];
        if (r.cont) return maximum ? r.contmax : r.contmin;
        return maximum ? unsigned_value(static_cast<uint32_t>(r.maxsteps)) : r.minsteps;
    }
    if (!nc) return 0;
    charcodes_kept kept;
    if (active_only) set_all_charcodes();
    else set_charcodes();
    long long whole = 0;
    double real = 0;
    bool reals = false;
    for (int k = nc - 1; k >= 0; --k) {
        const charcode_rec& r = charcodes[k];
        if (!r.active) continue;
        if (is_configuration(k)) {
            reals = true;
            real += maximum ? landmark_maximum(k, -1) : landmark_length_minimum(k, -1);
        } else if (r.cont) {
            reals = true;
            real += (maximum ? r.contmax : r.contmin) * r.weight;
        } else whole += static_cast<long long>(maximum ? r.maxsteps : r.minsteps) * r.weight;
    }
    return reals ? static_cast<double>(whole) + real : static_cast<double>(whole);
}

int landmark_points_of(int c) { return landmark_points(c); }

static double steps_expr(const char* name)
{
    bool maximum = name[1] == 'a';
    bool active_only = name[8] == 'a';   // "minstepsact", "maxstepsact"
    if (!next_is('[')) return possible_steps(-1, -1, maximum, active_only);
    gtnb();
    int c = imacnu();
    if (c < 0 || c >= nc) charerror();
    int point = -1;
    if (is_configuration(c) && !next_is(']')) {
        point = gtnu();
        if (point < 0 || point >= landmark_points(c))
            errmsg("No landmark", intvert(point), "in char.", intvert(c));
    }
    matchbra();
    return possible_steps(c, point, maximum, active_only);
}

static double mintrans_expr(const char*) { return dotrans(0, '-', 0); }
static double maxtrans_expr(const char*) { return dotrans(0, '+', 0); }

// --- implied weighting -------------------------------------------------------------------

static double kval_expr(const char*) { return konk; }

static double zolf_expr(const char*)
{
    if (!dozolf) return 0;
    if (xdozolf_stat) return xdozolf_numsets ? 4 : 3;
    return doautowt ? 2 : 1;
}

static double whomo_expr(const char*)
{
    int n = 1;
    if (next_is('[')) {
        gtnb();
        n = imacnu();
        matchbra();
    }
    double cost = 0;
    int top = 0;
    if (!nc || !homoplasy_step_cost(n, cost, top)) errmsg("Maximum expected homoplasy is", intvert(top));
    return cost;
}

const double* implied_weight_table(int c, int* length, std::vector<double>& scratch, double* d)
{
    int L = zolf_init();
    const double* table = fitf;
    bool constant = false;
    if (c >= 0) {
        optmem();
        const charcode_rec& r = charcodes[c];
        L = r.cont ? static_cast<int>(r.contmax) : r.maxsteps;
        if (!multik_is_on || !xdozolf_stat) {
            L = zolf_init();
            table = fitf;
        } else if (xdozolf_fixwt_user && xdozolf_fixwt_user[c]) {
            constant = true;
            scratch.resize(static_cast<size_t>(L > 2 ? L : 2));
            for (size_t i = 0; i < scratch.size(); ++i) scratch[i] = xdozolf_factor * static_cast<double>(i);
            table = scratch.data();
        } else {
            double* own = nullptr;
            {
                int none = -1;
                keep_setting<int> unset(xdozolf_isinset_user ? xdozolf_isinset_user[c] : none, -1);
                multik_fitalloc(&own, c, nullptr);
            }
            if (own) table = own;
        }
    }
    *d = table[1] - table[0];
    if (constant && dozolf) *d = fitf[1] - fitf[0];
    *length = L;
    return table;
}

static double impwtlist_expr(const char*)
{
    bool one = next_is('[');
    int c = -1;
    if (one) {
        gtnb();
        c = imacnu();
        matchbra();
    }
    if (!nc) {
        listsize = 0;
        return 1;
    }
    if (one) isachar(c);
    std::vector<double> scratch;
    double d;
    const double* table = implied_weight_table(c, &listsize, scratch, &d);
    bool constant = !scratch.empty();
    isit_array(listsize, "Weight list");
    bool whole = nofloats != 0;
    if (whole) d = static_cast<double>(static_cast<long long>(d));
    double first = constant ? table[1] / d : 1;
    if (whole) first = static_cast<double>(static_cast<long long>(first));
    if (listsize > 0) put_list(0, first);
    for (int i = 1; i < listsize; ++i) {
        double diff = table[i] - table[i - 1];
        if (whole) diff = static_cast<double>(static_cast<long long>(diff));
        double q = d ? diff / d : 0;
        if (whole) q = static_cast<double>(static_cast<long long>(q));
        put_list(i - 1, q);
    }
    return first;
}

static double intpol_expr(const char*)
{
    if (nofloats) errmsg("Interpolation requires that floating point is enabled!");
    openbra();
    show_matched_varname = 1;
    int base = imacnu();
    if (!matched_varname) base = shifted_cell(base);
    int cell = check_dims(base, 0);
    int size = 1;
    if (var_ndims(base) > numdims) size = var_sizes(base)[numdims];
    double x = macnu();
    matchbra();
    if (cell + size > Maxvars) size = Maxvars - cell;
    return interpolate_fit(usvar + cell, size, x);
}

void score_expressions()
{
    static const expression_rec rows[] = {
        {"length", score_expr},       {"score", score_expr},          {"fit", score_expr},
        {"homo", score_expr},         {"softlength", score_expr},     {"softscore", score_expr},
        {"softfit", score_expr},      {"softhomo", score_expr},       {"minsteps", steps_expr},
        {"minstepsact", steps_expr},  {"maxsteps", steps_expr},       {"maxstepsact", steps_expr},
        {"mintrans", mintrans_expr},  {"maxtrans", maxtrans_expr},    {"kval", kval_expr},
        {"zolf", zolf_expr},          {"whomo", whomo_expr},          {"impwtlist", impwtlist_expr},
        {"intpol", intpol_expr},      {nullptr, nullptr},
    };
    add_expressions(rows);
}
