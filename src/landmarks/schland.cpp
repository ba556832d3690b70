// Landmark scores of search trees: every point of the search data optimized
// on a tree in search numbering, serially or dealt out to the worker threads
// (thread k takes the points k, k+T, ...). Each point starts its random
// generator from the search's seed and leaves its part of the score in its
// record; the command thread sums the parts in point order after the pass and
// gives the warnings, so the score does not depend on the number of threads.
#include "landmarks/schland.h"
#include "data/data.h"
#include "landmarks/fermat.h"
#include "landmarks/landmarks.h"
#include "landmarks/landopt.h"
#include "landmarks/landerr.h"
#include "landmarks/landswap.h"
#include "landmarks/landthreads.h"
#include "search/pack/handovers.h"
#include "search/swap/swap_state.h"
#include "search/swap/swappers.h"
#include "optim/optim_state.h"
#include "optim/weights.h"
#include "search/pack/pack_state.h"
#include "shell/errors.h"
#include "shell/screen.h"
#include "trees/treemodel.h"
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The pass in hand: the tree view and what the points write.
land_tree pass_tree{};
int pass_save = 0, pass_whole = 0;

bool point_takes_part(const landpoint_rec& r)
{
    return r.coords && r.userwt > 0 && r.factor != 0 && r.maxdist != 0;
}

// The part of record i in the score, by the weighting of its character
// (land_plain, land_constant, or land_in_set, whose fit the
// caller adds); the value kept for the point goes to wholescore or newscore.
void score_point(int i, land_work& w)
{
    landpoint_rec& r = landlist[i];
    land_contrib[i] = 0;
    land_oldmin[i] = -1;
    if (!point_takes_part(r)) return;
    *w.seed = sch_pass_seed;
    double s = landoptimize(pass_tree, r, w);
    if (pass_save)
        for (int n = 0; n < pass_tree.nint; ++n) {
            int v = pass_tree.nodlist[n];
            r.savedcoords[v] = r.coords[v];
        }
    land_weighting kind = land_kind(r.matchar);
    if (dozolf && kind == land_plain) {
        if (s < r.minimum) {
            land_oldmin[i] = r.minimum;
            r.minimum = s;
        }
        s -= r.minimum;
        double k, e;
        land_concavity(r.matchar, k, e);
        land_contrib[i] = e * r.weight * s / (k + s);
    } else if (kind == land_plain) land_contrib[i] = s;
    else if (kind == land_constant) s *= r.userwt;
    if (pass_whole) r.wholescore = s;
    else r.newscore = s;
}

void thread_job(int k)
{
    int T = threads_to_use;
    for (int i = k; i < totpoints; i += T) score_point(i, sch_works[k]);
}

// The lowered minima of the pass, in point order (the warning when by more
// than 0.1%), and the sums of the characters.
double collect(int whole)
{
    double total = 0;
    for (int a = 0; a < actlandnc; ++a) {
        charcode_rec& cr = charcodes[landischar[a]];
        double sum = 0;
        for (int i = schfirstrec[a]; i < schfirstrec[a] + schgnumrecs[a]; ++i) {
            const landpoint_rec& r = landlist[i];
            total += land_contrib[i];
            if (!point_takes_part(r)) continue;
            sum += whole ? r.wholescore : r.newscore;
            double old = land_oldmin[i];
            if (old >= 0 && (old - r.minimum) / r.minimum > 0.001) {
                warned_change_of_minimum = 1;
                char text[300];
                snprintf(text, sizeof text,
                         "Ch. %i, landmark %i, user min. set to %6f, but found a tree with %6f\nMinimum will be updated "
                         "(this may affect previous calculations).",
                         r.matchar, r.pointnum, old, r.minimum);
                warnem(text);
            }
        }
        cr.fit = 0.0;
        cr.contlen = sum;
        (whole ? homoindwhole : homoindnew)[a] = sum;
    }
    return total;
}

} // namespace

int make_land_view(const short* tree)
{
    static std::vector<short> scratch;
    scratch.resize(static_cast<size_t>(hinod > 0 ? hinod : 1));
    // the taxa ranked by their data numbers, as a tree in data numbering is
    // scored: whatever the outgroup, a search scores a tree as length does
    int n = canonical_land_view(tree, ntax, hinod, {land_anc, land_lef, land_sis, land_nodlist, scratch.data()},
                                land_order);
    land_anc[ntax] = static_cast<short>(hinod);
    pass_tree = {land_anc, land_lef, land_sis, land_nodlist, n, ntax, land_order};
    return n;
}

double sch_landoptimize(const short* tree, int save, int whole)
{
    make_land_view(tree);
    pass_save = save;
    pass_whole = whole == 1;
    if (threads_are_up && threads_to_use > 0 && land_pool_size() == threads_to_use) land_pool_pass(thread_job);
    else
        for (int i = 0; i < totpoints; ++i) score_point(i, sch_works[0]);
    return collect(pass_whole);
}

double sch_landoptimize_one(const short* tree, int i)
{
    make_land_view(tree);
    pass_save = 0;
    pass_whole = 0;
    score_point(i, sch_works[0]);
    return landlist[i].newscore;
}

void recalculate_points_for_wagner(const short* tree)
{
    make_land_view(tree);
    for (int i = 0; i < totpoints; ++i) {
        landpoint_rec& r = landlist[i];
        if (!point_takes_part(r)) continue;
        *sch_works[0].seed = sch_pass_seed;
        landoptimize(pass_tree, r, sch_works[0]);
        for (int n = 0; n < pass_tree.nint; ++n) {
            int v = pass_tree.nodlist[n];
            r.searchcoords[v] = r.coords[v];
        }
    }
}

// --- support marks for the search collapsers ----------------------------------------------------

namespace {

// A key of the tree's shape in its numbering (the parent of every node but
// the root), never 0: marks are read only for the tree they were made on.
uint64_t tree_key(const short* tree)
{
    uint64_t h = 14695981039346656037ull;
    for (int v = 0; v < hinod; ++v) {
        if (v == ntax) continue;
        h = (h ^ static_cast<uint64_t>(parent_of(tree, v))) * 1099511628211ull;
    }
    return h | 1;
}

// The branch of internal node v: joined to the root, or some point that
// takes part lies apart at its two ends in the positions of the last
// scoring. A branch between two coinciding positions has no landmark length.
bool land_branch_supported(const short* tree, int v)
{
    int p = parent_of(tree, v);
    if (p == ntax || p > hinod) return true;
    for (int i = 0; i < totpoints; ++i) {
        const landpoint_rec& r = landlist[i];
        if (!point_takes_part(r)) continue;
        const land_xyz &a = r.coords[v], &b = r.coords[p];
        if (land_missing(a) || land_missing(b)) continue;
        double d = land_distance(a, b, r.dims);
        if (d > 1e-8 && d > min_coord_shif) return true;
    }
    return false;
}

bool marks_belong(int slot, const short* tree)
{
    return landsup_reservoir && slot >= 0 && slot < 32 * landsup_words && landsup_keys[slot] &&
           landsup_keys[slot] == tree_key(tree);
}

} // namespace

void mark_land_sup_branches(int slot, const short* tree)
{
    if (collapse_level == collapse_none || !landsup_reservoir || slot < 0 || slot >= 32 * landsup_words) return;
    uint32_t bit = 1u << (slot & 31);
    uint32_t* row = landsup_reservoir + (slot >> 5);
    for (int v = ntax + 1; v < hinod; ++v) {
        uint32_t& w = row[static_cast<size_t>(v) * static_cast<size_t>(landsup_words)];
        w = land_branch_supported(tree, v) ? w | bit : w & ~bit;
    }
    landsup_keys[slot] = tree_key(tree);
}

void add_landmark_supports(const short* tree, short* support)
{
    int slot = landtree_to_set;
    // marks made on another tree (or none) cannot tell: every branch stays
    bool known = marks_belong(slot, tree);
    uint32_t bit = 1u << (slot & 31);
    const uint32_t* row = known ? landsup_reservoir + (slot >> 5) : nullptr;
    for (int v = ntax + 1; v < hinod; ++v)
        if (!known || (row[static_cast<size_t>(v) * static_cast<size_t>(landsup_words)] & bit)) support[v] = 1;
}

// --- the hooks of the search engine -----------------------------------------------------------

namespace {

// Clears the mark of a cut pass before a score.
void start_scoring()
{
    __atomic_store_n(&land_cut_short, 0, __ATOMIC_RELAXED);
}

// After a score: whether a stop cut it short; a signal a worker thread saw
// is taken here, so that the search stops.
void end_scoring()
{
    land_search.cut = __atomic_load_n(&land_cut_short, __ATOMIC_RELAXED);
    if (land_search.cut && doing_a_search) take_stop_signal();
}

double full_score(short* tree)
{
    start_scoring();
    double v = sch_landoptimize(tree, 1, 1) + landfits_for_xzolf();
    end_scoring();
    landtree_to_set = 0;
    mark_land_sup_branches(0, tree);
    keep_whole_landfits();
    land_search.last = v;
    land_search.minimum_changed = warned_change_of_minimum;
    return v;
}

double estimated_increase(short* tree, int c, int r, int d)
{
    ++land_moves_estimated;
    return check_landmark_increase(tree, c, r, d);
}

double exact_score(short* tree, int r, int d, int c, int slot)
{
    ++land_moves_rescored;
    start_scoring();
    double v = check_full_land_score(tree, r, d, c, slot);
    end_scoring();
    land_search.minimum_changed = warned_change_of_minimum;
    return v;
}

// Weighting sets of extended implied weighting may not mix landmark and other characters.
void xzolf_ban_mixtures_of_dimensions()
{
    if (!dozolf || !xdozolf_stat || !xdozolf_isinset_user) return;
    std::vector<int> marks;
    for (int c = 0; c < nc; ++c) {
        int set = xdozolf_isinset_user[c];
        if (!charcodes[c].active || set < 0) continue;
        if (static_cast<size_t>(set) >= marks.size()) marks.resize(static_cast<size_t>(set) + 1, 0);
        int kind = goestoland[c] >= 0 ? 2 : 1;
        int& m = marks[static_cast<size_t>(set)];
        if (!m) m = kind;
        else if (m != kind) errmsg("Cannot search trees with weighting sets mixing landmark and non-landmark chars.");
    }
}

void pack_for_search()
{
    xzolf_ban_mixtures_of_dimensions();
    sch_landpack();
}

// The thread count a search's preparation chooses and the monitor of its
// estimates it clears, as they were before it: put back when the search
// command is refused before it searches.
struct land_preparation {
    int user_threads = -1, threads = 0, noted = 0;
    int errors[101] = {}, negative[101] = {};
};
} // namespace

#define SCHLAND_FILE_STATE(X, A) \
    X(state, land_preparation, before_search, {}) /* the preparation's settings as a search command found them */
VUK_FILE_STATE(SCHLAND_FILE_STATE)

namespace {

void keep_land_preparation()
{
    land_preparation& k = before_search;
    k.user_threads = user_land_threads;
    k.threads = threads_to_use;
    k.noted = noted_land_threads;
    memcpy(k.errors, landerrmonitor, sizeof k.errors);
    memcpy(k.negative, negerrmonitor, sizeof k.negative);
}

void undo_land_preparation()
{
    const land_preparation& k = before_search;
    user_land_threads = k.user_threads;
    threads_to_use = k.threads;
    noted_land_threads = k.noted;
    memcpy(landerrmonitor, k.errors, sizeof k.errors);
    memcpy(negerrmonitor, k.negative, sizeof k.negative);
}

} // namespace

void install_land_search()
{
    land_search.keep_preparation = keep_land_preparation;
    land_search.undo_preparation = undo_land_preparation;
    land_search.pack = pack_for_search;
    land_search.score = full_score;
    land_search.decrease = check_landmark_decrease;
    land_search.increase = estimated_increase;
    land_search.reset = reset_proper_ancvals;
    land_search.exact = exact_score;
    land_search.supports = add_landmark_supports;
    land_search.record_error = record_landmark_error;
    land_search.keep = keep_landmark_move;
    land_search.start_search = initialize_landerrmonitor;
    land_search.stage = handle_late_plandsch_errmarg;
    land_search.start_swap = start_landmark_swap;
    land_search.end_swap = end_landmark_swap;
    land_search.set_margin = swap_landmark_margin;
    land_search.wagner_start = land_netnit;
    land_search.wagner_pass = wagner_landiterpass;
    land_search.wagner_increase = wagner_landmark_increase;
    land_search.wagner_joined = wagner_landmark_joined;
    land_search.switch_taxa = land_switch_taxa;
    land_search.estimated_updn = quick_set_curland_updn;
    land_search.exact_updn = fill_landmark_updns;
    landmark_swapper = land_tbrswap;
}

#undef SCHLAND_FILE_STATE
