// SPR-distance swapping: the tree given is swapped by SPR, clips and
// destinations in random order, each clip moved to its cheapest place when
// that is strictly cheaper than where it was, until the score reaches the
// target (the score of a tree with every group of the target tree) or a whole
// round of clips brings nothing. Moves are counted per group of the tree
// constraint, raw or weighted by their length. The caller builds the data and
// the constraints. Also the relative fit difference of two sums of changes.
#include "search/swap/sprdist.h"
#include "data/data.h"
#include "optim/weights.h"
#include "search/pack/checkers.h"
#include "search/pack/clipfit.h"
#include "search/pack/constraints.h"
#include "search/pack/evaluate.h"
#include "search/pack/reopt.h"
#include "search/pack/bintrees.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/search_state.h"
#include "search/pack/schzolf.h"
#include "search/swap/surgery.h"
#include "search/swap/swappers.h"
#include "shell/arena.h"
#include "shell/keep.h"
#include "shell/screen.h"
#include "shell/util.h"
#include "trees/treemodel.h"
#include <cmath>
#include <cstring>

void (*show_a_move_hook)(int, int, int, int, short*, const short*, int) = nullptr;
void (*set_tttomix_hook)(const short*, const short*) = nullptr;

namespace {

bool same_score(double a, double b) { return std::fabs(a - b) < 1e-6; }

// x lies on the path from s to the root.
bool on_path_to_root(const short* tree, int s, int x)
{
    int v = s;
    while (v != ntax && distoroot[v] > distoroot[x]) v = parent_of(tree, v);
    return v == x;
}

struct sprdiff_run {
    short* tree;
    short* order = nullptr;   // clips, in random order
    short* dests = nullptr;   // destinations of one clip
    double f = 0;             // current score
    double bound = 0;
    double vnorm = 1;         // V of the weights
    bool weighted = false;
    int mingain = 0;

    void set_bound(double cost)
    {
        ichk.bound = cost + swap_tolerance;
        if (num_cont && !dozolf) ichk.bound += 0.999;
        if (mingain > 0) ichk.bound -= mingain;
        if (weighted) ichk.bound += 1.0;
    }

    // The destinations of clipped node r: breadth-first from start, then shuffled.
    int list_destinations(int start, int forbidden)
    {
        int n = 0;
        dests[n++] = static_cast<short>(start);
        bool tc = use_treeconstraints != 0;
        for (int i = 0; i < n; ++i) {
            int y = dests[i];
            int kids[2] = {lef[y], rig[y]};
            if (riduda_rand() & 1) std::swap(kids[0], kids[1]);
            for (int z : kids) {
                if (tc && z == forbidden) continue;
                if (z > ntax && (!tc || !nodeisfix[z] || i == 0)) dests[n++] = static_cast<short>(z);
            }
        }
        for (int i = 0; i < n; ++i) std::swap(dests[i], dests[riduda_rand() % n]);
        return n;
    }

    void refresh_after_move()
    {
        filldistoroot();
        if (weighted) memcpy(sprdiff_unchgd_tree, tree, static_cast<size_t>(hinod) * sizeof(short));
    }
};

// Clips c for a move, as the searches do (clip_for_swap), except that a
// terminal or a group hanging from the root node of a constraint group may go
// inside its sister when the sister is no group of its own: the searches reach
// the same trees by clipping parts of the sister, but a count of moves must
// try the move itself (a subtree beside the rest of the ingroup would
// otherwise never move into it). Returns the start of the destination walk
// (0: no move) and, in forbidden, the node the walk must not enter.
int clip_for_sprdiff(short* tree, int c, int s, int* forbidden)
{
    bool into_sister = use_treeconstraints && nodeisfix[parent_of(tree, c)] && (c < ntax || nodeisfix[c]) &&
                       s > ntax && !nodeisfix[s];
    if (!into_sister) return clip_for_swap(tree, c, s, forbidden);
    clip_subtree(tree, c);
    do_constraints_on_clip(s, c, nullptr);
    *forbidden = sis[s];
    return parent_of(tree, s);
}

}  // namespace

int measure_spr_move(int c, int s, int x)
{
    const short* t = sprdiff_unchgd_tree;
    (void)s;
    int count = 0;
    bool met = false;
    int a = c, b = x;
    while (a != ntax && distoroot[a] > distoroot[b]) {
        a = parent_of(t, a);
        ++count;
        if (a == x) met = true;
    }
    if (met) return count - 1;
    while (b != ntax && distoroot[b] > distoroot[a]) {
        b = parent_of(t, b);
        ++count;
    }
    while (a != b) {
        a = parent_of(t, a);
        b = parent_of(t, b);
        count += 2;
    }
    return count - 2;
}

double sprdiff_swap(int show, short* tree, int seed, int target, short* counts, double* weights, const short* groupof,
                    int mingain, int* status)
{
    low_mark arena;
    keep_setting<double> keep_suboptimal(suboptimal, 0);
    keep_setting<int> keep_land(actlandnc, 0);
    keep_setting<int> keep_seed(ranseed);
    keep_setting<int> keep_interval(clip_report_interval);
    keep_setting<short*> keep_unchanged(sprdiff_unchgd_tree);
    sch_curtree = tree;
    sprdiff_run r;
    r.tree = tree;
    r.mingain = mingain;
    r.weighted = weights != nullptr;
    r.f = schoptimize(tree, sch_all_sets);
    if (same_score(r.f, target)) return 0;
    if (use_constraints) prepare_constraints(tree);
    if (swapcollapse) swap_tolerance = dozolf ? 0.001 : 0;
    else swap_tolerance = dozolf ? 0.001 : num_cont ? 0 : -1.0;
    clip_report_interval = 10;
    ranseed = seed;
    r.order = lo_alloc<short>(static_cast<uint32_t>(hinod + 1));
    r.dests = lo_alloc<short>(static_cast<uint32_t>(hinod + 1));
    randomlist(hinod, r.order, 0, nullptr);
    if (status) *status = 1;
    double K = sprdiff_kkk;
    if (r.weighted) {
        sprdiff_unchgd_tree = lo_alloc<short>(static_cast<uint32_t>(hinod + 1));
        memcpy(sprdiff_unchgd_tree, tree, static_cast<size_t>(hinod) * sizeof(short));
    }
    if (r.weighted || forbid_time_viols) filldistoroot();
    r.vnorm = (ntax - 3) / (K + (ntax - 3));
    double total = 0;
    int counter = 1, pos = 0;
    while (counter < hinod) {
        // a stop signal ends the swap at a clip boundary (the keys are polled
        // between replications); the caller sees the target not reached
        take_stop_signal();
        if (userstop) break;
        ++counter;
        pos = pos + 1 >= hinod ? 1 : pos + 1;
        int c = r.order[pos];
        if (c == ntax) continue;
        int p = parent_of(tree, c);
        if (p == ntax) continue;
        int g = parent_of(tree, p);
        int s = sis[c];
        if (g == ntax && s < ntax) continue;
        int o = p;
        while (use_treeconstraints && o != ntax && !nodeisfix[o]) o = parent_of(tree, o);
        if (!use_treeconstraints) o = ntax;
        int group = groupof ? groupof[o] : 0;
        int csize = tnodsize[c];
        int forbidden = 0;
        int start = clip_for_sprdiff(tree, c, s, &forbidden);
        if (!start) continue;
        reoptimize_after_move(s, -1);
        ichk.insert_set = pem[c].down;
        ichk.target_set = pem[s].up;
        ichk.bound = NO_BOUND;
        double c0 = clip_cost(c, s);
        best_insert_cost = c0;
        r.set_bound(c0);
        bool tried = c0 != 0;
        if (mingain > 0 && mingain > c0) {
            tried = false;
            if (status && static_cast<int>(c0) > *status) *status = static_cast<int>(c0);
        }
        int D = s;
        double least = 1000000;
        int chosen_length = 0;
        if (tried) {
            int n = r.list_destinations(start, forbidden);
            for (int i = 0; i < n; ++i) {
                int e = r.dests[i];
                int pair[2] = {lef[e], rig[e]};
                if (riduda_rand() & 1) std::swap(pair[0], pair[1]);
                for (int& x : pair)
                    if (use_treeconstraints && x == forbidden) x = 0;
                ichk.insert_set = pem[c].down;
                insert_checker_union(pem[c].down, pem[pair[0]].up, pem[pair[1]].up);
                if (ichk.within_bound && have_unpacked) unpacked_checker_union(c, pair[0], pair[1]);
                if (!ichk.within_bound) continue;
                for (int x : pair) {
                    ichk.insert_set = pem[c].down;
                    ichk.target_set = pem[x].up;
                    insert_checker();
                    if (ichk.within_bound && have_unpacked) unpacked_checker(c, x, 0);
                    if (ichk.within_bound && use_matconstraints) ichk.within_bound = isavalidpos(c, x);
                    if (!ichk.within_bound || x == 0) continue;
                    double cost = ichk.cost;
                    if (forbid_time_viols && on_path_to_root(tree, s, x)) {
                        cost = 1e11;
                        x = s;
                    }
                    double w = 0;
                    int len = 0;
                    if (r.weighted) {
                        len = measure_spr_move(c, s, x);
                        w = len / (K + len) / r.vnorm;
                        if (same_score(cost, best_insert_cost)) {
                            if (w < least) {
                                D = x;
                                least = w;
                                chosen_length = len;
                            }
                            continue;
                        }
                    }
                    if (x != s && cost < best_insert_cost) {
                        r.f -= best_insert_cost - cost;
                        best_insert_cost = cost;
                        r.set_bound(cost);
                        D = x;
                        least = w;
                        chosen_length = len;
                    }
                }
            }
        }
        // ties of a weighted search may pick a destination no cheaper than
        // the clip's own place: only a move that shortens the tree is made
        if (!(best_insert_cost < c0)) D = s;
        if (show && group == show && D != s) {
            join_subtree(tree, c, D);
            if (show_a_move_hook) show_a_move_hook(counts[group] + 1, c, D, show, tree, tnodsize, chosen_length);
            if (same_score(r.f, target)) {
                if (status) *status = -1;
                return 1.0;
            }
            clip_subtree(tree, c);
        }
        if (D == s) join_subtree(tree, c, s);
        else {
            if (r.weighted) {
                weights[group] += least;
                total += least;
            } else total += 1;
            ++counts[group];
            if (!show && same_score(r.f, target)) {
                join_subtree(tree, c, D);
                if (status) *status = -1;
                return total;
            }
            shift_node_sizes(tree, s, D, p, csize);
            join_subtree(tree, c, D);
            if (set_tttomix_hook) set_tttomix_hook(tree, tnodsize);
            r.refresh_after_move();
            counter = 1;
        }
        reoptimize_after_move(D, -1);
        if (use_constraints) do_constraints_on_unclip(D, c, D != s);
    }
    return total;
}

double relative_fit_difference_of(double worse, double better)
{
    if (worse > better) return (worse - better) / worse;
    if (better > 0) return -(better - worse) / better;
    return 0;
}

void fill_afitbuf(short* tree, double* values, double* contvalues)
{
    binmksis(tree);
    sch_curtree = tree;
    int n = binoptlist(tree, nodlist);
    if (dozolf) reset_step_counters();
    else {
        for (int i = 0; i < totnc; ++i) indcc[i].steps = 0;
        for (int j = 0; j < num_cont; ++j) contcodes[j].len = 0;
    }
    continuous_length = 0;
    // the counted down pass: every packed field's steps go to its record
    for (int i = n - 1; i >= 0; --i) {
        int v = nodlist[i];
        if (nc8 > 0) dodn_zolf(v);
        if (have_unpacked) xdodn(v);
    }
    if (dozolf) {
        record_fits(values, contvalues);
        return;
    }
    for (int i = 0; i < totnc; ++i) values[i] = static_cast<double>(indcc[i].weight) * indcc[i].steps;
    for (int j = 0; j < num_cont; ++j)
        contvalues[j] = contcodes[j].len / 1000.0 * static_cast<uint32_t>(contcodes[j].weight);
}

double RFD_from_scratch(short* a, short* b)
{
    char* mark = losegis();
    uint32_t n = static_cast<uint32_t>(totnc + num_cont + 1);
    double* va = lo_alloc<double>(n);
    double* vb = lo_alloc<double>(n);
    fill_afitbuf(a, va, va + totnc);
    fill_afitbuf(b, vb, vb + totnc);
    // differences per character of the data: the fields of one character
    // (an additive one is packed as several) count as one; continuous
    // characters take their place in the order they were packed
    double X = 0, Y = 0;
    int j = 0;
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        double d = 0;
        if (r.cont) {
            bool packed = r.active && r.weight && r.type != LANDMARK_TYPE && (slave_running_a_sector || r.contmin != r.contmax);
            if (!packed || j >= num_cont) continue;
            d = va[totnc + j] - vb[totnc + j];
            ++j;
        } else {
            const packed_place_rec& p = packed_place[c];
            if (p.record < 0) continue;
            for (int i = p.record; i < p.record + p.nfields * p.copies; ++i) d += va[i] - vb[i];
        }
        if (d > 0) X += d;
        else Y -= d;
    }
    loset(mark);
    return relative_fit_difference_of(X, Y);
}
