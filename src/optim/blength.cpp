// Branch lengths ("blength"): the least length of every branch (the changes
// every most parsimonious reconstruction puts on it), the cost of collapsing
// every branch, and for continuous characters the largest increase and
// decrease along each branch; and the automatic suboptimal value taken from
// the collapsing costs ("subopt :", Bremer supports).
#include "optim/blength.h"
#include "data/data.h"
#include "data/scopes.h"
#include "optim/map.h"
#include "optim/optim_state.h"
#include "optim/optmem.h"
#include "optim/passes.h"
#include "optim/softpoly.h"
#include "optim/sorttrees.h"
#include "optim/weights.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Landmarks are kept out because their records hold no state sets; the callers add their share per
// branch, through landmark_branch_length or landmark_collapse_cost.
bool usable(const charcode_rec& r) { return r.active && r.type != LANDMARK_TYPE; }

// State distance of an additive character: one-state shifts of u's set, both
// ways, until it meets a's set.
int shifts_apart(uint32_t u, uint32_t a)
{
    // The callers have ruled out a shared state already, so the count starts at 1. It stops at 31
    // since shifting a 32-bit value by 32 is undefined. With u = 1 (state 0) and a = 8 (state 3),
    // the left shift meets a at k = 3.
    for (int k = 1; k < 32; ++k)
        if (((u << k) & a) || ((u >> k) & a)) return k;
    // Reached when one of the sets is empty: such a pair adds no length.
    return 0;
}

// The least step-matrix cost from a state of a to a different state of u.
int least_cost(const charcode_rec& r, uint32_t a, uint32_t u)
{
    // Serves as the ceiling too: it is returned when no pair of different states costs less, as
    // when both sets hold the same single state.
    int best = 32700;
    // x &= x - 1 drops the lowest state of the set, so each turn handles one state. The order of
    // the arguments matters where costs are asymmetric: callers pass the ancestor's set as a and
    // the descendant's as u, and the cost is read from ancestor to descendant.
    for (uint32_t x = a; x; x &= x - 1)
        for (uint32_t y = u; y; y &= y - 1) {
            int f = lowest_state(x), t = lowest_state(y);
            if (f != t && r.costs[f][t] < best) best = r.costs[f][t];
        }
    return best;
}

// Gap between two continuous ranges in the character's units (the original
// ones when values are shown so and the character was rescaled linearly).
double range_gap(int c, uint32_t u, uint32_t a)
{
    if (cont_missing(u) || cont_missing(a)) return 0;
    // A cell packs a range, with its lower bound in the low 16 bits and its upper bound in the
    // high 16, both in thousandths. Ranges 1000-2000 and 2500-3000 lie 500 apart, which gives 0.5;
    // overlapping or touching ranges give 0.
    uint32_t ul = u & 0xffff, uh = u >> 16, al = a & 0xffff, ah = a >> 16;
    double g = uh < al ? al - uh : ah < ul ? ul - ah : 0;
    g /= 1000;
    // A log-transformed character stays in its scaled units, because a difference of logarithms
    // can't be turned into a difference of original values by one division.
    if (display_in_original_scale && cont_scale_back && cont_scale_back[c].logfactor == 0 && cont_scale_back[c].factor)
        g /= cont_scale_back[c].factor;
    return g;
}

// The step-matrix cost vectors with their least entry taken out.
void normalize_cost_vectors(const short* tree)
{
    // After this an entry says how much worse a state is than the best one at the node: 5, 3, 7
    // becomes 2, 0, 4. A second run changes nothing, as the least entry is then 0.
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        if (!r.sankoff || !r.active || !cost_matrix || !cost_matrix[c]) continue;
        for (int v = 0; v < tree[nt]; ++v) {
            uint16_t* V = costvec(c, v);
            uint16_t m = 0xffff;
            for (int s = 0; s < r.nstates; ++s) m = V[s] < m ? V[s] : m;
            for (int s = 0; s < r.nstates; ++s) V[s] = static_cast<uint16_t>(V[s] - m);
        }
    }
}

// Inactive continuous characters don't count, so a matrix whose active characters are all discrete
// can still be shown in whole steps.
bool any_continuous()
{
    for (int c = 0; c < nc; ++c)
        if (charcodes[c].cont && charcodes[c].active) return true;
    return false;
}

// Least lengths of the branches of an optimized tree: discrete in whole steps,
// continuous added as reals.
void branch_lengths(const short* tree, int* whole, double* real)
{
    // The -1 stays wherever there is no branch to measure: at the root, at terminals absent from
    // the tree and at node numbers the tree doesn't use.
    for (int v = 0; v < nodz; ++v) {
        whole[v] = -1;
        real[v] = -1;
    }
    // The root nt has no parent, so tree[nt] holds the upper bound of the node numbers instead. A
    // terminal whose parent is 0 is not in the tree.
    for (int v = 0; v < tree[nt]; ++v) {
        if (v == nt || (v < nt && !tree[v])) continue;
        int a = tree[v];
        long steps = 0;
        double cont = 0;
        for (int c = 0; c < nc; ++c) {
            const charcode_rec& r = charcodes[c];
            if (!usable(r)) continue;
            uint32_t x = cellof(v, c), y = cellof(a, c);
            if (r.cont) {
                cont += range_gap(c, x, y) * r.weight;
                continue;
            }
            // A state shared by both ends lets some reconstruction put no change here, so the
            // least length is 0. Otherwise the character's kind decides: sets {0} and {3} with
            // weight 2 add 6 steps if additive, but 2 if unordered.
            if (x & y) continue;
            if (r.sankoff) steps += static_cast<long>(r.weight) * least_cost(r, y, x);
            else if (r.additive) steps += static_cast<long>(r.weight) * shifts_apart(x, y);
            else steps += r.weight;
        }
        whole[v] = static_cast<int>(steps);
        if (actlandnc) cont += landmark_branch_length(v, tree);
        // The real value is the complete length. The whole-step value leaves out continuous and
        // landmark characters, and is usable alone only when there are none.
        real[v] = cont + static_cast<double>(steps);
    }
}

// The fit a character gains with its length raised by more (charfit_value
// takes the weight in).
double fit_rise(charcode_rec& r, int more, double more_real)
{
    // The record is changed in place for the second evaluation, so its length is saved first and
    // must be put back before anything else reads it. The rise depends on the length the character
    // already has, not only on the amount added.
    int steps = r.steps;
    double len = r.contlen;
    double before = charfit_value(&r);
    r.steps += more;
    r.contlen += more_real;
    double after = charfit_value(&r);
    r.steps = steps;
    r.contlen = len;
    // The result is dropped; evaluating again leaves whatever the function stores in the record in
    // line with the restored length.
    charfit_value(&r);
    return after - before;
}

std::string with_precision(double v)
{
    // The format is itself printed first: a precision of 5 makes "%.5f", which then formats the
    // value.
    char format[16], text[64];
    snprintf(format, sizeof format, "%%.%if", table_precision);
    snprintf(text, sizeof text, format, v);
    return text;
}

// Puts the node labels back on every way out of blengthcom, the early return after increases and
// decreases included, because nodmsg then points into arena memory of this command.
struct lengths_labels_back {
    ~lengths_labels_back() { reset_nodmsg(); }
};

void incr_decr(const scope_flags_rec* trees, bool increase, bool decrease)
{
    if (!num_continuous_chars) errmsg("Decreases/increases valid only for continuous characters (none in matrix)");
    scope_flags_rec* chars = zlo_alloc<scope_flags_rec>(static_cast<uint32_t>(nc > 0 ? nc : 1));
    bool named = false;
    if (peep() == '/') {
        gtnb();
        named = read_scope(chars, 0, nc, "character", charnames);
    }
    // With no list given, all the continuous characters are taken. In a given list the other
    // characters are dropped silently, and it is an error only if nothing is left.
    bool any = false;
    for (int c = 0; c < nc; ++c) {
        if (!named) chars[c] = charcodes[c].cont;
        if (chars[c] > 0 && charcodes[c].cont) any = true;
        else chars[c] = 0;
    }
    if (!any) errmsg("Command \"blength <\" and \"blength >\" can only be done for\ncontinuous characters.  None specified in list!");
    // One value per node, shared by all characters, which is why the characters are optimized one
    // at a time below. The previous pointers come back when the function ends.
    keep_setting<int32_t*> incr_rows(maxblenincr, lo_alloc<int32_t>(static_cast<uint32_t>(nodz)));
    keep_setting<int32_t*> decr_rows(maxblendecr, lo_alloc<int32_t>(static_cast<uint32_t>(nodz)));
    int chosen = 0, done = 0;
    for (int i = 0; i < trees_in_mem; ++i) chosen += trees[i] > 0;
    for (int i = 0; i < trees_in_mem; ++i) {
        if (trees[i] < 1) continue;
        dildit(done++, chosen, "Calculating");
        for (int c = 0; c < nc; ++c) {
            if (!chars[c]) continue;
            for (int v = 0; v < nodz; ++v) maxblenincr[v] = maxblendecr[v] = 0;
            {
                // With this character alone active, the rows that optimize fills belong to it and
                // no other. The block ends before the drawing, so the active characters and the
                // bounds switch are restored by then.
                std::vector<scope_flags_rec> one(static_cast<size_t>(nc), 0);
                one[static_cast<size_t>(c)] = 1;
                only_chosen_active hide(one.data());
                keep_setting<int> bounds(calcmaxincrdecr, 1);
                optimize(gettre(i));
            }
            // No branch leads to the root, so its label must show no change.
            maxblenincr[nt] = maxblendecr[nt] = 0;
            for (int pass = 0; pass < 2; ++pass) {
                if (pass == 0 ? !increase : !decrease) continue;
                char* mark = losegis();
                const int32_t* values = pass == 0 ? maxblenincr : maxblendecr;
                for (int v = 0; v < nodz; ++v) {
                    // The stored values are in thousandths: 1500 is shown as +1.500, or as +0.750
                    // when the character was rescaled linearly by a factor of 2.
                    double x = values[v] / 1000.0;
                    if (display_in_original_scale && cont_scale_back && cont_scale_back[c].logfactor == 0 &&
                        cont_scale_back[c].factor)
                        x /= cont_scale_back[c].factor;
                    char text[40];
                    snprintf(text, sizeof text, " %+.3f", x);
                    nodmsg[v] = new_label(text);
                }
                snprintf(treetitle, sizeof treetitle, pass == 0 ? "Tree %i, char. %i, maximum increase:" : "Tree %i, char. %i, maximum decrease:", i, c);
                erdil();
                drawtree(gettre(i), nt);
                newln();
                loset(mark);
            }
        }
    }
}

} // namespace

// Costs are given for internal nodes not joined to the root; other entries stay -1. Characters
// count as fits or as weighted steps according to dozolf as the caller set it. The tree is
// optimized once, then each branch sums what its characters would lose, except additive characters
// under dozolf, which take a separate pass at the end.
void save_min_collapsing_costs(int treeno, double* costs)
{
    // the memory built here is released here; a caller that built it keeps it
    // (releasing it would release the caller's arrays taken after it too)
    bool built_here = !opttag;
    char* mark = losegis();
    const short* tree = gettre(treeno);
    if (built_here) {
        // The weighting is switched on only while the memory is laid out; the costs below follow
        // the caller's own setting again.
        keep_setting<unsigned char> weighting(dozolf, 1);
        optmem();
    }
    keep_setting<int> extended(xdozolf_stat, 0);
    // Landmark lengths are kept during this optimization for the collapse costs further down. The
    // switch is global, so it is turned off on the error path as well.
    landmark_keep_lengths(1);
    try {
        optimize(tree);
    } catch (...) {
        landmark_keep_lengths(0);
        throw;
    }
    landmark_keep_lengths(0);
    normalize_cost_vectors(tree);
    for (int v = 0; v < nodz; ++v) costs[v] = -1.0;
    bool additive_fits = false;
    for (int v = nt + 1; v < tree[nt]; ++v) {
        int a = tree[v];
        if (a == nt) continue;
        double cost = 0;
        for (int c = 0; c < nc; ++c) {
            charcode_rec& r = charcodes[c];
            if (!usable(r)) continue;
            uint32_t x = cellof(v, c), y = cellof(a, c);
            if (r.cont) {
                double g = range_gap(c, x, y);
                cost += dozolf ? fit_rise(r, 0, g) : g * r.weight;
                continue;
            }
            if (x & y) continue;
            if (r.sankoff) {
                int m = least_cost(r, y, x);
                cost += dozolf ? fit_rise(r, m, 0) : static_cast<double>(r.weight) * m;
            } else if (r.additive) {
                // The fit of an additive character is not worked out branch by branch here; it is
                // only noted that such a character differs somewhere, so that the pass below runs.
                if (dozolf) additive_fits = true;
                else cost += static_cast<double>(r.weight) * shifts_apart(x, y);
            } else cost += dozolf ? fit_rise(r, 1, 0) : r.weight;
        }
        if (actlandnc) cost += landmark_collapse_cost(v, tree);
        costs[v] = cost;
    }
    // Comes after the loop above, which assigns each cost outright and would overwrite what this
    // pass puts there.
    if (additive_fits) {
        for (int v = nt + 1; v < tree[nt]; ++v) {
            int kids = 0;
            for (int u = 0; u < tree[nt]; ++u)
                if (u != nt && (u >= nt || tree[u]) && tree[u] == v) ++kids;
            if (kids > 2) {
                // errmsg does not come back here, so memory built by this call has to be released
                // first.
                if (built_here) wipetag(&opttag);
                errmsg("Sorry, to autocalculate value of suboptimal under zolf with additive\ncharacters, trees must be "
                       "binary (use \"randtree *\" to dichotomize)\n");
            }
        }
        mkoptlist(nodlist, tree);
        for (int c = 0; c < nc; ++c) {
            const charcode_rec& r = charcodes[c];
            if (usable(r) && !r.cont && r.additive && !r.sankoff) zolf_additive_cost_of_loosing_branch(c, tree, costs);
        }
    }
    if (built_here) wipetag(&opttag);
    loset(mark);
}

// Reads a tree number and an optional /P, and returns one of the tree's collapsing costs. Both
// memory tags are wiped first, so that save_min_collapsing_costs builds its own memory and
// releases it; the costs live in vectors, outside the arena.
double auto_suboptimal_value()
{
    long n = gtnu();
    isatree(n);
    double P = -1;
    if (peep() == '/') {
        gtnb();
        P = gtdouble();
        if (P < 0 || P >= 1) errmsg("Proportion P of groups to leave standing must be 0 <= P < 1");
    }
    const short* tree = mem_tree[n];
    wipetag(&schtag);
    wipetag(&opttag);
    std::vector<double> costs(static_cast<size_t>(nodz), -1.0);
    save_min_collapsing_costs(static_cast<int>(n), costs.data());
    std::vector<double> kept;
    for (int v = nt + 1; v < tree[nt]; ++v) kept.push_back(costs[static_cast<size_t>(v)]);
    int G = static_cast<int>(kept.size());
    if (!G) return 0;
    std::vector<int> order(static_cast<size_t>(G));
    mysorter(kept.data(), order.data(), G);
    // Without P, or with P = 0, the last cost in sorted order is taken. With 10 entries and P =
    // 0.25, 2.5 is cut to 2 and k = 7, which leaves two entries ranked above the value returned.
    int k = G - 1;
    if (P >= 0) k = G - 1 - static_cast<int>(P * G);
    if (k < 0) k = 0;
    timeit = 1;
    return kept[static_cast<size_t>(order[static_cast<size_t>(k)])];
}

void blengthcom()
{
    notreeerror();
    bool diagram = false, collapse = false, increase = false, decrease = false;
    for (;;) {
        int c = peep();
        if (c == '*') diagram = true;
        else if (c == '/') collapse = true;
        else if (c == '>' || c == '[') increase = true;
        else if (c == '<' || c == ']') decrease = true;
        else break;
        gtnb();
    }
    if (collapse) {
        // the collapsing costs are fits: the memory is built for them
        keep_setting<unsigned char> weighting(dozolf, 1);
        // Existing memory may have been built without weighting, so it is dropped and rebuilt.
        // Since the tag is then set, save_min_collapsing_costs leaves the memory alone, and the
        // arrays allocated from here on survive its calls.
        wipetag(&opttag);
        optmem();
    } else optmem();
    tplotmem();
    lengths_labels_back restore;
    scope_flags_rec* trees = zlo_alloc<scope_flags_rec>(static_cast<uint32_t>(trees_in_mem));
    if (!read_scope(trees, 0, trees_in_mem, "tree", nullptr))
        for (int i = 0; i < trees_in_mem; ++i) trees[i] = 1;
    if (!(diagram && store_treemsg)) newln();
    nodmsg = zlo_alloc<char*>(static_cast<uint32_t>(nodz));
    // This label is made before any per-tree mark, so it outlives the release at the end of each
    // turn and can be shared by all nodes.
    char* empty = new_label("");
    for (int v = 0; v < nodz; ++v) nodmsg[v] = empty;
    if (increase || decrease) {
        if (!diagram) warnem("Decreases/increases can't be displayed as tables; will use a tree");
        incr_decr(trees, increase, decrease);
        erdil();
        return;
    }
    bool reals = any_continuous() || actlandnc;
    int* whole = lo_alloc<int>(static_cast<uint32_t>(nodz));
    double* real = lo_alloc<double>(static_cast<uint32_t>(nodz));
    int step = 1;
    // The display routines return how far to move in the list: a negative step goes back, hence
    // the test on i, and 0 ends the listing.
    for (int i = 0; i >= 0 && i < trees_in_mem; i += step) {
        step = 1;
        if (trees[i] < 1) continue;
        char* mark = losegis();
        const short* tree = gettre(i);
        if (collapse) {
            {
                keep_setting<unsigned char> weighting(dozolf, 1);
                save_min_collapsing_costs(i, real);
            }
            int kids = 0, first = -1, second = -1;
            for (int u = 0; u < tree[nt]; ++u)
                if (u != nt && (u >= nt || tree[u]) && tree[u] == nt) {
                    ++kids;
                    (first < 0 ? first : second) = u;
                }
            // The two branches at a two-way root are a single branch of the unrooted tree, so
            // neither has a collapsing cost of its own; 0 replaces the -1 left for them.
            if (kids == 2) real[first] = real[second] = 0;
        } else {
            {
                // Lengths are plain steps whatever weighting is in force, so it is turned off for
                // this optimization only.
                keep_setting<unsigned char> weighting(dozolf, 0);
                optimize(tree);
            }
            normalize_cost_vectors(tree);
            branch_lengths(tree, whole, real);
        }
        if (diagram) {
            // The labels of the previous tree were released with its mark, so every pointer is
            // reset before new ones are made.
            for (int v = 0; v < nodz; ++v) nodmsg[v] = empty;
            for (int v = 0; v < tree[nt]; ++v) {
                if (v == nt || (v < nt && !tree[v])) continue;
                if (collapse) {
                    // Terminal branches can't be collapsed and stay unlabelled.
                    if (v > nt) nodmsg[v] = new_label(with_precision(real[v]));
                } else if (!reals) nodmsg[v] = new_label(std::to_string(whole[v]));
                else if (actlandnc) nodmsg[v] = new_label(with_precision(real[v]));
                else {
                    char text[40];
                    snprintf(text, sizeof text, "%.3f", real[v]);
                    nodmsg[v] = new_label(text);
                }
            }
            nodmsg[nt] = empty;
            snprintf(treetitle, sizeof treetitle, "Tree %i min. branch lengths", i);
            step = drawtree(tree, nt);
        } else if (collapse) {
            if (userdef_fitf && userdef_weighting_func)
                snprintf(tabletitle, sizeof tabletitle, "Tree %i, cost of branch collapsing (user weighting function)", i);
            else snprintf(tabletitle, sizeof tabletitle, "Tree %i, cost of branch collapsing (under k=%.5f)", i, konk);
            // The table starts after the root, as terminals have no collapsing cost; the table of
            // lengths below starts at 0 because terminal branches do have a length.
            step = printable_floats(nt + 1, tree[nt], real);
        } else {
            snprintf(tabletitle, sizeof tabletitle, "Tree %i, min. branch lengths", i);
            if (!reals) step = printable(0, tree[nt], whole);
            else {
                keep_setting<unsigned char> no_break(breakable, 0);
                // Continuous lengths are shown with three decimals, matching the diagram; with
                // landmarks the user's table precision holds.
                keep_setting<int> precision(table_precision, actlandnc ? table_precision : 3);
                step = printable_floats(0, tree[nt], real);
            }
        }
        loset(mark);
        if (!step) break;
    }
    erdil();
}
