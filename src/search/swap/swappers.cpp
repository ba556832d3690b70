// Services shared by the swappers: the start of a swap (status records and
// hand-over to another swapper) and its closing check, the tolerance of
// acceptable insertions, the rearrangement count of a clip, the base of the
// asymmetric costs, exact re-scoring of a batch of destinations under implied
// weighting, the move checker of the floating-taxa analysis and the current
// tree of the search module.
#include "search/swap/swappers.h"
#include "search/pack/handovers.h"
#include "data/data.h"
#include "optim/collapse.h"
#include "optim/weights.h"
#include "search/pack/clipfit.h"
#include "search/pack/relfit.h"
#include "search/pack/checkers.h"
#include "search/pack/evaluate.h"
#include "search/pack/reopt.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/scorecmp.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "search/swap/moves.h"
#include "search/swap/precheck.h"
#include "search/swap/surgery.h"
#include "shell/errors.h"
#include "shell/progress.h"
#include "trees/treebuf.h"
#include <cmath>
#include <cstdio>
#include <string>

// Helpers that the swap loops call around each clip and each batch of destinations. A swap asks
// start_swap for a replacement swapper, sets its bound from the tolerance, has its candidates in
// gooddest scored and thinned out, and closes with finish_swap. Batch routines drop a candidate by
// setting its dest to -1, which later readers skip. Much of the state is global: the suboptimal
// limit, the treechk scores, the clipped tree and the step-count buffers, so these calls depend on
// the swap having set them for the current clip.
double swap_tolerance_for(double score, bool one_tree)
{
    double extra = dozolf || actlandnc ? 0.001 : 0.0;
    // Only strictly better trees are wanted here. In the plain case, -1 puts the bound one below
    // the clip cost: a clip cost of 5 gives a bound of 4. With num_cont it is 0.0, because the
    // swap itself adds 0.999 to the bound.
    if (!swapcollapse && (one_tree || trees_in_mem == maxtrees))
        return dozolf ? 0.001 : actlandnc ? 1.0 : num_cont ? 0.0 : -1.0;
    if (suboptimal == 0) return dozolf ? 0.001 : actlandnc ? 1.0 : 0.0;
    lower_suboptimal_limit(score);
    double t = suboptimal_limit - score;
    // With a limit of 105 and a score of 102, moves may cost 3 more than the clip saved; a limit
    // already below the score counts as 0.
    return (t > 0 ? t : 0) + extra;
}

void count_clip_rearrangements(int t, bool tbr)
{
    int64_t n = ntax;
    // An unrooted binary tree of m taxa has 2m - 3 branches. With 10 taxa and 3 clipped, 11
    // branches remain outside and 3 rootings inside, so TBR counts 33.
    int64_t outside = 2 * (n - t) - 3;
    if (!tbr) {
        count_rearrangements(outside);
        return;
    }
    if (outside < 1) outside = 1;
    int64_t inside = t >= 2 ? 2 * t - 3 : 1;
    count_rearrangements(outside * inside);
}

double evaluate_good_destinations(double score, good_dest_rec* end, good_dest_rec** best_out, int q, int* best_dest_out)
{
    // Fits are compared with the slack of score_better: a destination of the
    // same fit as the best (or as the tree, without suboptimal trees) is
    // neither taken as better nor dropped as worse.
    double best = suboptimal ? NO_SCORE : score;
    for (good_dest_rec* rec = gooddest; rec < end; ++rec) {
        rec->score = xdozolf_stat ? exact_move_fit_xzolf(q, rec->dest) : exact_move_fit_zolf(q, rec->dest);
        if (suboptimal > 0) lower_suboptimal_limit(rec->score);
        // The out parameters are written only when a record beats the starting value, so callers
        // must initialise them.
        if (score_better(rec->score, best)) {
            best = rec->score;
            *best_dest_out = rec->dest;
            *best_out = rec;
        }
    }
    // Dropping needs a second pass, since the limit or best is final only once every record has
    // been scored.
    double limit = suboptimal ? suboptimal_limit : best;
    for (good_dest_rec* rec = gooddest; rec < end; ++rec)
        if (!score_within(rec->score, limit)) rec->dest = -1;
    return best;
}

bool keeps_swapped_tree(int mode) { return mode > 0 && now_being_swapped >= 0 && suboptimal > 0 && !swapcollapse; }

kept_batch score_kept_batch(double score, good_dest_rec* end, good_dest_rec* best, int q, int first_slot, bool scored)
{
    kept_batch k;
    k.best = best;
    if (best) k.score = best->score;
    if (dozolf && end != gooddest && !scored) {
        int dest = -1;
        k.best = nullptr;
        k.score = evaluate_good_destinations(score, end, &k.best, q, &dest);
    }
    // With suboptimal trees the rescoring starts from NO_SCORE, so its best may still be worse
    // than the swapped tree; that one is discarded here.
    if (!k.best || !score_better(k.score, score)) {
        k.best = nullptr;
        return k;
    }
    reorganize_treechklist(first_slot, k.score);
    // With suboptimal 3, a new best of 95 reaches up to 98: a swapped tree scoring 100 is left,
    // one scoring 97 is kept. now_being_swapped must be a valid slot.
    k.leave = trees_in_mem == maxtrees || score_better(k.score + suboptimal, treechk[now_being_swapped].score);
    return k;
}

int check_good_moves_for_floaters(good_dest_rec* end, good_dest_rec*, int c, int q, int s)
{
    short* tree = sch_curtree;
    // The path lengths below are measured on the whole tree, so the subtree goes back to its old
    // place for the loop and is clipped again before returning, as the caller expects.
    join_subtree(tree, c, parent_of(tree, c) == c ? 0 : s);
    sch_applying_move = 1;
    for (good_dest_rec* rec = gooddest; rec < end && flolis; ++rec) {
        int dest = rec->dest;
        if (dest < 0) continue;
        if (relative_suboptimal > 0 && !doautowt) {
            take_landmark_updn(*rec);
            if (relative_fit_difference(q, dest) > relative_suboptimal) continue;
        }
        if (sch_tbring && c >= ntax && parent_of(tree, q) != c) {
            // Rootings at a child of c are skipped as no change; a grandchild of c gives depth 1.
            int depth = distoroot[q] - distoroot[c] - 1;
            if (depth > flolis[q].deepest_reroot) flolis[q].deepest_reroot = depth;
        }
        if (dest != s) {
            int u = meeting_node(tree, c, dest);
            // For c at depth 5, dest at depth 4 and their meeting node at depth 2, the length is 5
            // + 4 - 4 - 1 = 4.
            int length = distoroot[c] + distoroot[dest] - 2 * distoroot[u] - 1;
            if (length > flolis[c].longest_move) flolis[c].longest_move = length;
            ++flolis[c].moves;
        }
    }
    clip_subtree(tree, c);
    sch_applying_move = 0;
    return 0;
}

void reroot_keeping_counts(short* tree, int c, int r)
{
    // Read before the rerooting, which can change the children of c; the down pass then climbs
    // from this old child to c.
    int l = lef[c];
    reroot_clipped(tree, c, r);
    bool keep_counts = !uniform_weights || dozolf;
    double saved_cont = continuous_length;
    if (keep_counts) {
        // The down pass may alter these totals, which must still describe the tree as it was
        // before the move.
        for (int i = num_packed_chars; i < totnc; ++i) tbrbufsteps[i] = indcc[i].steps;
        for (int j = 0; j < num_cont; ++j) conttbrbufsteps[j] = contcodes[j].len;
    }
    redo_downpass_to_node(l, c);
    if (keep_counts) {
        for (int i = num_packed_chars; i < totnc; ++i) indcc[i].steps = tbrbufsteps[i];
        for (int j = 0; j < num_cont; ++j) contcodes[j].len = conttbrbufsteps[j];
    }
    continuous_length = saved_cont;
}

void set_swap_xreports(bool check_sectors)
{
    bool quiet = swapcollapse || (check_sectors && ntax != realntax);
    xreports = quiet ? 0 : (xreport_status_time | xreport_status_reps | xreport_status_trees | report_status);
}

swapper_handover_fn start_swap(bool tbr)
{
    set_swap_xreports(tbr);
    // The order sets the precedence: self-weighting goes before landmarks, and the move limit
    // applies only when neither takes over.
    if (doautowt && sl_swapper) return sl_swapper;
    if (actlandnc && landmark_swapper) return landmark_swapper;
    if (tbr_distlim) return limited_swap;
    return nullptr;
}

void take_asymmetric_counts()
{
    for (int i = 0; i < num_sankoff_chars; ++i) {
        numpistbas[i] = indcc[sankoff_record(i)].steps;
        if (track_asym_indcosts) presplitsteps[i] = numpistbas[i];
    }
    // The searches point numpist at tables of single rootings or clusters, so it is set back to
    // the base counts here. The records must hold the steps of the current tree when this runs.
    numpist = numpistbas;
}

double finish_swap(short* tree, double expected, double saved_suboptimal, const char* swapper)
{
    double final = schoptimize(tree, sch_score);
    // Restored ahead of every return, so the caller's setting survives an interrupted check too.
    suboptimal = saved_suboptimal;
    // a stop cut the check short (a long landmark loop ended early): it
    // cannot tell, and the score the swap kept, scored in full, stands
    if (actlandnc && land_search.cut) return expected;
    // A difference above 1e-8 is only a warning if the landmark search changed its minimum during
    // the swap; otherwise it is reported as an internal error.
    if (std::fabs(expected - final) > 1e-8 && actlandnc && land_search.minimum_changed) {
        snprintf(junkstr, sizeof junkstr,
                 "\nThe score after finishing TBR was expected to be %.10f\nbut it is %.10f, probably as a result of "
                 "the\nchange during the search for the minimum in some chars.",
                 expected, final);
        warnem(junkstr);
    } else if (std::fabs(expected - final) > 1e-8) {
        snprintf(junkstr, sizeof junkstr, "\nInternal error in %s calculations, expected %.10f, is %.10f", swapper,
                 expected, final);
        std::string text = junkstr;
        errmsg(text);
    }
    return final;
}
