// Subtree pruning and regrafting. Every subtree is clipped in turn and tried,
// as it is rooted, on every branch of the remaining tree, walking from the
// root; the two branches below a node are first tested together against the
// union of their sets. One batch per clip holds the acceptable destinations.
#include "data/data.h"
#include "optim/collapse.h"
#include "optim/weights.h"
#include "search/pack/checkers.h"
#include "search/pack/clipfit.h"
#include "search/pack/constraints.h"
#include "search/pack/evaluate.h"
#include "search/pack/relfit.h"
#include "search/pack/reopt.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/scorecmp.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "search/swap/collapsers.h"
#include "search/swap/moves.h"
#include "search/swap/precheck.h"
#include "search/swap/surgery.h"
#include "search/swap/swappers.h"
#include "search/swap/wagner.h"
#include "shell/arena.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"

namespace {

// Holds the state of one swap of one tree. Between clip and rejoin, c is the clipped node, s its
// old sister, t its size and move_x the branch it will be joined to, which stays s unless a move
// is taken.
struct spr_swap {
    short* tree;
    int first_slot;
    int mode;
    double score = 0;
    double expected = 0;
    bool stop = false;
    int c = 0, s = 0, t = 0;
    int move_x = 0;
    // The batch lies in gooddest, and batch_end points one past its last record. batch_best stays
    // null while no destination has been picked as the best.
    good_dest_rec* batch_end = nullptr;
    good_dest_rec* batch_best = nullptr;
    bool keep_tree = false;    // the swap stays on the tree in memory (keeps_swapped_tree)
    double batch_low = 0;      // keep_tree: the lowest insertion cost of the batch

    bool buffer_full() const { return trees_in_mem == maxtrees; }

    // Tests c on the branch above x, then records it, takes it as the move, or both. The caller
    // must have set ichk.insert_set, and each further checker runs only while within_bound is
    // still true.
    void try_branch(int x)
    {
        ichk.target_set = pem[x].up;
        insert_checker();
        if (ichk.within_bound && have_unpacked) unpacked_checker(c, x, 0);
        if (ichk.within_bound && use_matconstraints) ichk.within_bound = isavalidpos(c, x);
        // Zero also stands for a child that walk blanked out, and joining at s would only give
        // back the tree as it was before the clip.
        if (!ichk.within_bound || x == 0 || x == s) return;
        double k = ichk.cost;
        bool better = k < best_insert_cost && !swapcollapse;
        if (dozolf || mode > 0) {
            good_dest_rec& r = *batch_end++;
            // Without dozolf, score and best_insert_cost fall together, so the difference stays
            // right: from score 100 and clip cost 5, a cost of 3 records 98 and leaves 98 and 3,
            // then a cost of 4 records 98 - (3 - 4) = 99.
            r.score = score - (best_insert_cost - k);
            r.dest = x;
            // A kept tree leaves score, best_insert_cost and the bound as they were at the clip,
            // so all records of the batch are measured from the same place.
            if (keep_tree) {
                if (k < batch_low) {
                    batch_low = k;
                    batch_best = &r;
                }
                return;
            }
            if (better) batch_best = &r;
        }
        if (!better) return;
        move_x = x;
        // Under dozolf the cost only ranks destinations, so score must keep its old value for the
        // comparison in process_batch.
        if (!dozolf) score -= best_insert_cost - k;
        best_insert_cost = k;
        ichk.bound = k + swap_tolerance;
    }

    // Goes breadth-first with nodlist as the queue. Under tree constraints the child equal to
    // limit is replaced by 0, so it is neither tried nor entered.
    void walk(int start, int limit)
    {
        const uint32_t* ins = pem[c].down;
        int n = 0;
        nodlist[n++] = static_cast<short>(start);
        bool tc = use_treeconstraints != 0;
        for (int i = 0; i < n; ++i) {
            int y = nodlist[i];
            int l = lef[y], r = rig[y];
            if (tc) {
                if (l == limit) l = 0;
                if (r == limit) r = 0;
            }
            // Children are queued before the pair is tested, so a union beyond the bound skips
            // these two branches but not the subtrees below them. Under tree constraints a fixed
            // node can be a destination, but is entered only from start.
            for (int z : {l, r})
                if (z > ntax && (!tc || !nodeisfix[z] || y == start)) nodlist[n++] = static_cast<short>(z);
            ichk.insert_set = ins;
            insert_checker_union(ins, pem[l].up, pem[r].up);
            if (ichk.within_bound && have_unpacked) unpacked_checker_union(c, l, r);
            if (!ichk.within_bound) continue;
            try_branch(l);
            try_branch(r);
        }
    }

    // The batch of a swap that keeps its tree: a better tree goes to the
    // buffer; only when it puts the swapped tree beyond the limit is it
    // taken as the move.
    void process_kept_batch(good_dest_rec* end, good_dest_rec* best)
    {
        kept_batch k = score_kept_batch(score, end, best, c, first_slot);
        best = k.best;
        if (best && k.leave) {
            move_x = best->dest;
            score = expected = k.score;
            swap_tolerance = swap_tolerance_for(score, false);
            if (replace_in_mem_tree(best, c, c)) stop = true;
            else {
                best->dest = -1;
                best = nullptr;
            }
        }
        if (!stop && !buffer_full()) stop = move_checker(end, best, c, c, s) != 0;
    }

    // Settles move_x and stop once the walk is over; run then joins c to whatever branch move_x
    // holds.
    void process_batch()
    {
        good_dest_rec* end = batch_end;
        good_dest_rec* best = batch_best;
        int before = s;
        if (keep_tree) {
            if (end != gooddest) process_kept_batch(end, best);
            return;
        }
        // The destination picked by insertion cost is provisional here. If the evaluated score v
        // is no better than score, move_x goes back to s and the tree stays as it was.
        if (dozolf && end != gooddest) {
            good_dest_rec* exact = nullptr;
            int dest = -1;
            double v = evaluate_good_destinations(score, end, &exact, c, &dest);
            if (!score_better(v, score) || swapcollapse) {
                move_x = before;
                best = nullptr;
            } else {
                move_x = dest;
                score = expected = v;
                best = exact;
            }
        }
        if (mode <= 0 || end == gooddest) return;
        if (!swapcollapse && move_x != s) {
            reorganize_treechklist(first_slot, score);
            swap_tolerance = swap_tolerance_for(score, false);
            // The swapped tree is overwritten when the buffer is full or when it falls outside the
            // suboptimal limit: with suboptimal 2 and a stored score of 100, a new 97 replaces it
            // (99 beats 100), a new 99 does not.
            if (now_being_swapped >= 0 && best &&
                (buffer_full() || score_better(score + suboptimal, treechk[now_being_swapped].score))) {
                if (replace_in_mem_tree(best, c, c)) stop = true;
                else {
                    // This destination has been dealt with, so its record is blanked before
                    // move_checker gets the batch.
                    best->dest = -1;
                    best = nullptr;
                }
            }
        }
        if (!buffer_full() || swapcollapse) stop = move_checker(end, best, c, c, s) != 0;
    }

    double run();
};

// Clips node after node until a whole round brings no move. Each pass clips, walks, settles the
// batch and rejoins, so the loop is left only with the tree whole.
double spr_swap::run()
{
    double saved_suboptimal = suboptimal;
    if (mode <= 0) suboptimal = 0;
    sch_curtree = tree;
    score = expected = schoptimize(tree, sch_all_sets);
    if (dozolf && have_asymmetric) take_asymmetric_counts();
    if (use_constraints) prepare_constraints(tree);
    swap_tolerance = swap_tolerance_for(score, mode < 1);
    keep_tree = keeps_swapped_tree(mode);
    if (swapcollapse) {
        set_exlist_for_htus();
        filldistoroot();
        move_checker = check_good_moves_for_collapsing;
    } else if (mode > 0 && quick_collapse && collapse_level) {
        filldistoroot();
        schcollapser(tree, nodsuprt);
    }
    clip_report_interval = ntax == realntax && ntax < 50 ? 2 : have_asymmetric ? 2 : 10;
    char* mark = losegis();
    bool listed = randomize_clipping_sequence != 0;
    short* order = nullptr;
    if (listed) {
        order = lo_alloc<short>(static_cast<uint32_t>(hinod));
        quick_randomlist(hinod, order, 0, 0);
    }
    int counter = 1, pos = 0;
    // counter measures the clips since the last move: with hinod 10 it runs from 1 to 9, and pos
    // visits 1 to 9 once each.
    while (hinod > 1 && counter < hinod) {
        if (!swapcollapse && pos % clip_report_interval == 0) {
            report_search_status(0, score);
            if (userstop) break;
        }
        // swap-based collapsing and supports show no status, and their
        // every clip may take long (each move within the suboptimal limit
        // is scored in full): an interrupt ends the command
        if (swapcollapse) poll_search_stop();
        pos = pos + 1 >= hinod ? 1 : pos + 1;
        c = listed ? order[pos] : pos;
        ++counter;
        if (c == ntax) continue;
        int a = parent_of(tree, c);
        if (a == ntax) continue;
        int g = parent_of(tree, a);
        s = sis[c];
        // With c gone, only s and terminal 0 would be left, and c would have no other place to go.
        if (g == ntax && s < ntax) continue;
        if (swapcollapse && swapcollapse_exlist && swapcollapse_exlist[c] >= 2) continue;
        t = tnodsize[c];
        int limit = 0;
        int start = clip_for_swap(tree, c, s, &limit);
        count_clip_rearrangements(t, false);
        // A zero start means that clip_for_swap has already put c back, so the pass can be dropped
        // here.
        if (!start) continue;
        // The sets must describe the tree without c before pem is read for the clip cost and the
        // walk.
        reoptimize_after_move(s, -1);
        ichk.insert_set = pem[c].down;
        ichk.target_set = pem[s].up;
        double P = clip_cost(c, s);
        ichk.bound = P + swap_tolerance;
        if (num_cont && !dozolf) ichk.bound += 0.999;
        best_insert_cost = batch_low = P;
        if (suboptimal > 0 && relative_suboptimal > 0 && (swapcollapse || (mode > 0 && !buffer_full())))
            fill_onclip_diff(c, s);
        move_x = s;
        batch_end = gooddest;
        batch_best = nullptr;
        // When the clip cost is 0 nothing can be cheaper, so the walk is worth its time only if
        // equal or suboptimal trees can still be used.
        if (swapcollapse || P != 0 || (mode > 0 && !buffer_full())) walk(start, limit);
        process_batch();
        int x = move_x;
        if (x != s) {
            if (mode < 1) ++acceprearrangs;
            // Sizes are shifted before the join, while the ancestors of s and x are still those of
            // the tree without c.
            shift_node_sizes(tree, s, x, a, t);
        }
        join_subtree(tree, c, x);
        if (mode > 0 && stop) break;
        if (dozolf) tally_char_steps_between(c, x);
        if (dozolf && x != s && suboptimal && relative_suboptimal && xdozolf_numpacksets) store_pre_clip_fits();
        reoptimize_after_move(x, -1);
        if (mode > 0 && x != s && quick_collapse && collapse_level) {
            filldistoroot();
            schcollapser(tree, nodsuprt);
        }
        if (use_constraints) do_constraints_on_unclip(x, c, x != s ? 1 : 0);
        // A move restarts the round, since clips that failed before may succeed on the new tree.
        if (x != s) counter = mode < 1 ? 1 : 0;
        if (stop) break;
    }
    loset(mark);
    return finish_swap(tree, dozolf ? expected : score, saved_suboptimal, "SPR");
}

}  // namespace

// start_swap may name another swapper, which then does the whole job; otherwise the swap runs here
// on fresh state.
double sprswap(short* tree, int first_slot, int mode)
{
    if (swapper_handover_fn other = start_swap(false)) return other(tree, first_slot, mode, 0);
    spr_swap swap;
    swap.tree = tree;
    swap.first_slot = first_slot;
    swap.mode = mode;
    return swap.run();
}
