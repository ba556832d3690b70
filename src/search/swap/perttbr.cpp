// The perturbation TBR of the ratchet and of tree drifting. The clip points
// are taken in a random order; each clipped subtree is tried at every
// rooting and destination (root and destination node clusters first, then
// node by node), and a move is made at once when the pass accepts it: in a
// plain pass the cheapest destination not dearer than the clip, in a drift
// pass the first destination not dearer than the clip or a worse one that
// passes the drift rule. Nothing is stored and no score is returned.
#include "search/swap/perttbr.h"
#include "optim/weights.h"
#include "search/pack/checkers.h"
#include "search/pack/clipfit.h"
#include "search/pack/constraints.h"
#include "search/pack/evaluate.h"
#include "search/pack/handovers.h"
#include "search/pack/relfit.h"
#include "search/pack/reopt.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "search/pack/clusters.h"
#include "search/swap/precheck.h"
#include "search/swap/surgery.h"
#include "search/swap/swappers.h"
#include "search/swap/wagner.h"
#include "data/data.h"
#include "shell/util.h"
#include "trees/treemodel.h"

namespace {

struct pert_swap {
    short* tree;
    bool drifting;
    int maxmoves;
    int giveup;
    bool asym = have_asymmetric != 0;
    bool asym_counts = false;
    int c = 0, s = 0, t = 0, home = 0;
    int root_end = 0, dest_end = 0;
    double base_bound = 0;
    double G = 0;              // what the clip removes (drift pass)
    double A = 0;              // worsening accepted in this pass, never below 0
    int move_r = -1, move_x = -1;
    bool taken = false;        // a drift move was taken: the clip's search ends
    // landmark characters: each move's landmark score is estimated and a
    // move is confirmed by an exact score of the moved tree before it is taken
    bool land = false;
    double onedimwhole = 0, twodimwhole = 0;   // the whole tree: other characters, landmarks
    double onedimdiv = 0, twodimdiv = 0;       // the divided tree of the clip
    double S = 0;              // the score of the tree in hand
    double f = 1.015;          // plain pass: how much worse than S a move may be
    int land_moves = 0;        // plain pass: moves taken so far

    void take(int r, int x)
    {
        move_r = r;
        move_x = x;
        taken = true;
    }

    // The exact score of the move of c rooted at r onto the branch of x,
    // its other characters costing k.
    double exact_move(int r, int x, double k) { return onedimdiv + k + land_search.exact(tree, r, x, c, -1); }

    // Judges destination x of rooting r with landmarks, the other characters
    // costing k there.
    void land_judge(int r, int x, double k)
    {
        double inc = land_search.increase(tree, c, r, x);
        land_search.reset(c, parent_of(tree, c));
        double E = k + inc;
        double T = E + onedimdiv + twodimdiv;
        if (!drifting) {
            if (T > f * S) return;
            double X = exact_move(r, x, k);
            if (X > f * S) return;
            S = X;
            take(r, x);
            return;
        }
        if (E <= G) {
            // not worse than the clip: taken at once, the score advanced by the estimate
            accept(E - G);
            S += E - G;
            take(r, x);
            return;
        }
        double D = E - G;
        double u = riduda_rand() % 100;
        double p = u / ((3 * A + D) * 100);
        double limit = p + dftxfactor * p;
        double q = D / E;
        if (q <= relative_suboptimal) {
            land_search.estimated_updn();
            q = relative_fit_difference(r, x);
        }
        if (q > limit) return;
        double X = exact_move(r, x, k);
        land_search.exact_updn(curlandup, curlanddn);
        if (relative_fit_difference(r, x) > limit) return;
        accept(X - S);
        S = X;
        take(r, x);
    }

    void accept(double worsening)
    {
        A += worsening;
        if (A < 0) A = 0;
    }

    // Judges destination x of rooting r at insertion cost E.
    void judge(int r, int x, double E)
    {
        if (land) return land_judge(r, x, E);
        if (!drifting) {
            move_r = r;
            move_x = x;
            best_insert_cost = E;
            ichk.bound = E + swap_tolerance;
            return;
        }
        if (E <= G) {
            accept(E - G);
            move_r = r;
            move_x = x;
            taken = true;
            return;
        }
        double D = E - G;
        double u = riduda_rand() % 100;
        double p = u / ((2 * A + D) * 100);
        double limit = p + dftxfactor * p;
        if (D / E > limit) return;
        double F = relative_fit_difference(r, x);
        if (F <= limit && F <= relative_suboptimal) {
            accept(D);
            move_r = r;
            move_x = x;
            taken = true;
        }
    }

    // Every rooting of the clipped subtree on every destination: root and
    // destination clusters, root members, destination members.
    void search()
    {
        int ns = num_sankoff_chars;
        for (int i = 0; i < root_end && !taken; ++i) {
            int rc = rootlist[i];
            node_cluster_rec& R = clusmat[rc];
            for (int j = 0; j < dest_end && !taken; ++j) {
                int d = deslist[j];
                node_cluster_rec& D = clusmat[d];
                if (asym) {
                    ichk.bound = base_bound - cluster_root_change_cost[rc];
                    if (ichk.bound < 0) continue;
                    if (asym_counts) numpist = numpistclust + rc * (ns + 1);
                }
                if (t >= 3) {
                    ichk.insert_set = R.union_cells;
                    ichk.target_set = D.union_cells;
                    insert_checker();
                    if (ichk.within_bound && have_unpacked) unpacked_checker(rc, d, 2);
                    if (!ichk.within_bound) continue;
                }
                for (int m = 0; m < R.n_root && !taken; ++m) {
                    int r = R.root_members[m];
                    if (asym) {
                        ichk.bound = base_bound - root_change_cost[r];
                        if (ichk.bound < 0) continue;
                        if (asym_counts) numpist = lookup_indcost[r];
                    }
                    ichk.insert_set = D.union_cells;
                    ichk.target_set = pem[r].up;
                    insert_checker();
                    if (ichk.within_bound && have_unpacked) unpacked_checker(d, r, 1);
                    if (!ichk.within_bound) continue;
                    for (int k = 0; k < D.n_dest && !taken; ++k) {
                        int x = D.members[k];
                        if (x == s && r == home) continue;
                        if (!price_set_on_branch(r, pem[r].up, x)) continue;
                        double E = ichk.cost;
                        if (asym) E += root_change_cost[r];
                        judge(r, x, E);
                    }
                }
            }
        }
    }

    // The clipped subtree rerooted at r when r is not yet a child of c.
    bool reroot_at(int r)
    {
        if (c < ntax || parent_of(tree, r) == c) return false;
        reroot_clipped(tree, c, r);
        return true;
    }

    void quick_unclip(int r, int x)
    {
        if (dozolf) {
            tally_from_up_set = 1;
            tally_char_steps_between(r, x);
            tally_from_up_set = 0;
        }
        if (c >= ntax && parent_of(tree, r) != c) reroot_keeping_counts(tree, c, r);
        if (drifting && xdozolf_numpacksets) store_pre_clip_fits();
        join_subtree(tree, c, x);
        reoptimize_after_move(x, -1);
        rebuild_node_clusters();
    }

    void safe_unclip(int r, int x)
    {
        reroot_at(r);
        join_subtree(tree, c, x);
        double v = schoptimize(tree, sch_all_sets);
        if (land) whole_parts(v);
        if (drifting && xdozolf_numpacksets) store_pre_clip_fits();
    }

    void whole_parts(double v)
    {
        twodimwhole = land_search.last;
        onedimwhole = v - twodimwhole;
    }

    void undo()
    {
        join_subtree(tree, c, s);
        if (dozolf) tally_char_steps_between(c, s);
        reoptimize_after_move(s, -1);
        restore_changed_clusters();
        if (use_constraints) do_constraints_on_unclip(s, c, 0);
    }

    // The clip of c; false when the tree constraint keeps c in place.
    bool clip()
    {
        int a = parent_of(tree, c);
        if (use_treeconstraints && nodeisfix[a] && nodeisfix[sis[c]] &&
            (c < ntax || (nodeisfix[lef[c]] && nodeisfix[rig[c]])))
            return false;
        s = sis[c];
        clip_subtree(tree, c);
        reassign_clusters(c, s, &root_end, &dest_end);
        reoptimize_after_move(s, c);
        if (use_constraints) do_constraints_on_clip(s, c, nullptr);
        if (s == 0) init_root_cluster_sets();
        ichk.insert_set = c < ntax ? pem[c].down : pem[lef[c]].up;
        ichk.target_set = pem[s].up;
        if (asym) sch_tbring = 0;
        double P = clip_cost(c, s);
        sch_tbring = 1;
        if (land) {
            onedimdiv = onedimwhole - P;
            double dec = land_search.decrease(tree, c, s);
            twodimdec = dec;
            twodimdiv = twodimwhole - dec;
            P += dec;
        }
        ichk.bound = P + swap_tolerance;
        if (num_cont && !dozolf) ichk.bound += 0.999;
        best_insert_cost = P;
        if (drifting) {
            // the clip total is the clip cost when the relative test is off
            onclip_total = P;
            fill_onclip_diff(c, s);
            G = land ? P : onclip_total;
        }
        if (asym) {
            rfd_clipped_node = c;
            if (dozolf) fill_root_change_costs(c);
        }
        base_bound = ichk.bound;
        return true;
    }

    void run();
};

void pert_swap::run()
{
    sch_curtree = tree;
    land = actlandnc && land_search.increase;
    // with landmarks a pass needs 12 nodes and clips at most a sixth of them
    if (land && hinod < 12) {
        single_tree_island = 0;
        return;
    }
    // the error margin of the estimates is 0 in a drift pass, and comes back however the pass ends
    struct margin_back {
        double was = -1;
        ~margin_back()
        {
            if (was >= 0) land_search.set_margin(was);
        }
    } margin;
    if (land && land_search.set_margin) {
        margin.was = land_search.set_margin(0.0);
        if (!drifting) land_search.set_margin(margin.was);
    }
    sch_tbring = 1;
    S = schoptimize(tree, sch_all_sets);
    if (land) whole_parts(S);
    asym_counts = asym && (dozolf || track_asym_indcosts);
    if (asym_counts) take_asymmetric_counts();
    if (drifting && xdozolf_numpacksets) store_pre_clip_fits();
    if (use_constraints) prepare_constraints(tree);
    swap_tolerance = drifting ? suboptimal : 0;
    suboptimal_limit = NO_SCORE;
    randomlist(hinod, ladd, 0, nullptr);
    int every = land ? 1 : asym ? 3 : 15;
    int moves = 0, pass = 1, pos = 0;
    bool moved_any = false;
    for (;;) {
        if (pos % every == 0) {
            report_search_status(0, -1.0);
            if (userstop) {
                sch_tbring = 0;
                return;
            }
        }
        pos = pos + 1 >= hinod ? 1 : pos + 1;
        c = ladd[pos];
        if (c != ntax) {
            t = tnodsize[c];
            count_clip_rearrangements(t, true);
            if (clip()) {
                home = c < ntax ? c : rig[c];
                move_r = -1;
                taken = false;
                search();
                if (move_r < 0) undo();
                else {
                    int r = move_r, x = move_x;
                    moved_any = true;
                    if (land && !drifting) {
                        f = land_moves < 15 ? 1.015 - land_moves / 1000.0 : 1.001;
                        ++land_moves;
                    }
                    if (++moves >= maxmoves) {
                        reroot_at(r);
                        join_subtree(tree, c, x);
                        break;
                    }
                    if (!asym && !use_safe_unclip && !land) quick_unclip(r, x);
                    else safe_unclip(r, x);
                    if (asym_counts) take_asymmetric_counts();
                    if (use_constraints) prepare_constraints(tree);
                    if (!giveup) pass = 0;
                }
            }
            if (giveup && pass * 100 / hinod > giveup) break;
        }
        if (++pass >= (land ? hinod / 6 : hinod)) break;
    }
    sch_tbring = 0;
    single_tree_island = !land && !drifting && !moved_any && pass >= hinod;
}

}  // namespace

void perttbrswap(short* tree, int drifting, int maxmoves, int giveupperc)
{
    if (doautowt && sl_perttbrswap) return sl_perttbrswap(tree, drifting, maxmoves, giveupperc);
    pert_swap swap;
    swap.tree = tree;
    swap.drifting = drifting != 0;
    swap.maxmoves = maxmoves;
    swap.giveup = giveupperc;
    swap.run();
}
