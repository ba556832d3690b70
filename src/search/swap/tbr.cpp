// Tree bisection and reconnection. Every subtree is clipped in turn; the
// remaining tree is re-optimized along the touched path only; the clip cost
// bounds every insertion; the clipped subtree's rootings and the remaining
// tree's branches are first tested in bulk through the unions of their node
// clusters, then node by node. One tree is improved in place (mode 0), or the
// acceptable destinations of each rooting go to the move checker, which
// stores the trees (multiple trees). A move is applied by re-optimizing only
// the paths it touches. With a move limit (tbr_distlim) the same swap tries
// only the rootings and branches within the limit, one by one, without node
// clusters or union/intersection filters, in TBR or in SPR.
#include "data/data.h"
#include "optim/collapse.h"
#include "optim/weights.h"
#include "search/pack/checkers.h"
#include "search/pack/clipfit.h"
#include "search/pack/constraints.h"
#include "search/pack/evaluate.h"
#include "search/pack/handovers.h"
#include "search/pack/reopt.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/scorecmp.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "search/pack/relfit.h"
#include "search/pack/clusters.h"
#include "search/swap/collapsers.h"
#include "search/swap/filters.h"
#include "search/swap/memtrees.h"
#include "search/swap/moves.h"
#include "search/swap/precheck.h"
#include "search/swap/surgery.h"
#include "search/swap/swappers.h"
#include "search/swap/wagner.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// One swap of one tree.
struct tbr_swap {
    short* tree;
    int first_slot;
    int mode;
    bool limited = false;      // moves within tbr_distlim only
    bool tbr_moves = true;     // limited: every rooting (TBR) or the home one only (SPR)
    double score = 0;          // running score
    double expected = 0;       // the score the final evaluation must give
    bool skip_small = false;
    bool stop = false;         // a stop request of the move checker
    bool asym = have_asymmetric != 0;
    bool asym_counts = false;  // asymmetric counts tracked (implied weighting or per node)
    // the clip
    int c = 0, s = 0, t = 0;
    int root_end = 0, dest_end = 0;
    double base_bound = 0;
    // the chosen move
    int move_q = 0, move_x = 0;
    int home = 0;
    good_dest_rec* batch_end = nullptr;
    good_dest_rec* batch_best = nullptr;
    bool zero_found = false;   // a chosen move of cost 0 ends the clip (mode 0)
    bool keep_tree = false;    // the swap stays on the tree in memory (keeps_swapped_tree)
    double batch_low = 0;      // keep_tree: the lowest insertion cost of the batch
    // landmark characters: their score is estimated for each move, and the
    // moves that pass are scored exactly batch by batch
    bool land = false;
    double onedimwhole = 0, twodimwhole = 0;   // the whole tree: other characters, landmarks
    double onedimdiv = 0, twodimdiv = 0;       // the divided tree of the clip

    bool one_tree() const { return mode == 0; }
    bool buffer_full() const { return trees_in_mem == maxtrees; }

    void reopt(int a, int clip)
    {
        if (limited) limited_reoptimize_after_move(a, clip);
        else if (sch_ands_on) redo_downpass_to_node_filtered(a, clip);
        else reoptimize_after_move(a, clip);
    }

    // The node test of rooting q, whose cells are given, against destination
    // x; true when it passes.
    bool node_test(const uint32_t* cells, int q, int x)
    {
        ichk.insert_set = cells;
        ichk.target_set = pem[x].up;
        if (sch_ands_on && !limited) {
            chk_insert_steps_and_list(q, x, 0);
            if (ichk.within_bound) chk_insert_steps_safe_and_list(q, x);
        } else {
            insert_checker();
            if (ichk.within_bound && have_unpacked) unpacked_checker(q, x, 0);
        }
        if (ichk.within_bound && use_matconstraints) ichk.within_bound = isavalidpos(q, x);
        return ichk.within_bound != 0;
    }

    bool member_test(int q, int x) { return node_test(pem[q].up, q, x); }

    // Records destination x of rooting q at cost k and takes it when better
    // (a swap that keeps its tree only notes the batch's best); true when taken.
    bool record(int q, int x, double k)
    {
        if (land) return land_record(q, x, k);
        bool better = k < best_insert_cost && !swapcollapse;
        if (dozolf || mode) {
            good_dest_rec& r = *batch_end++;
            r.score = score - (best_insert_cost - k);
            r.dest = x;
            if (keep_tree) {
                if (k < batch_low) {
                    batch_low = k;
                    batch_best = &r;
                }
                return false;
            }
            if (better) batch_best = &r;
        }
        if (!better) return false;
        move_q = q;
        move_x = x;
        if (!dozolf) score -= best_insert_cost - k;
        best_insert_cost = k;
        ichk.bound = k + swap_tolerance;
        if (one_tree() && !dozolf && k == 0) zero_found = true;
        return true;
    }

    // With landmarks: the estimated score of the move; one near enough to
    // the running score goes to the batch, to be scored exactly there.
    bool land_record(int q, int x, double k)
    {
        double inc = land_search.increase(tree, c, q, x);
        double T = onedimdiv + k + twodimdiv + inc;
        if (!land_search.keep(tree, c, q, x, T, score + suboptimal, inc)) return false;
        good_dest_rec& r = *batch_end++;
        r.score = onedimdiv + k;
        r.est_score = T;
        r.land_up = r.land_dn = 0;
        r.dest = x;
        if (swapcollapse) return false;
        double E = k + inc;
        if (E < best_insert_cost) batch_best = &r;
        if (E + 0.5 * inc < best_insert_cost) {
            best_insert_cost = E + 0.5 * inc;
            ichk.bound = best_insert_cost + swap_tolerance;
        }
        return false;
    }

    // The batch of rooting q scored exactly: the best total (below `limit`
    // to count), the records beyond the limit dropped.
    double land_evaluate(good_dest_rec* end, good_dest_rec** best_out, int q, int* best_dest)
    {
        bool sub = mode && suboptimal;
        double best = sub ? NO_SCORE : score;
        // each move is a whole-tree evaluation: a stop drops the moves not
        // yet scored, which only have estimates, and one whose score it cut
        auto drop_from = [&end](good_dest_rec* from) {
            for (good_dest_rec* r = from; r < end; ++r) r->dest = -1;
            end = from;
        };
        for (good_dest_rec* rec = gooddest; rec < end; ++rec) {
            poll_search_stop();
            if (userstop) {
                drop_from(rec);
                break;
            }
            double other = rec->score;
            if (dozolf) other = xdozolf_stat ? exact_move_fit_xzolf(q, rec->dest) : exact_move_fit_zolf(q, rec->dest);
            double exact = land_search.exact(tree, q, rec->dest, c, 1 + static_cast<int>(rec - gooddest));
            if (land_search.cut) {
                drop_from(rec);
                break;
            }
            land_search.exact_updn(rec->land_up, rec->land_dn);
            land_search.record_error(rec->est_score - rec->score - twodimdiv, exact - twodimdiv);
            double total = other + exact;
            if (std::fabs(total - best) < 1e-9) total = best;
            rec->score = total;
            if (sub && total + suboptimal < suboptimal_limit) suboptimal_limit = total + suboptimal;
            if (total < best) {
                best = total;
                *best_dest = rec->dest;
                *best_out = rec;
            }
        }
        double limit = sub ? suboptimal_limit : best;
        for (good_dest_rec* rec = gooddest; rec < end; ++rec)
            if (rec->score > limit) rec->dest = -1;
        return best;
    }

    // Records destination x of rooting r at cost k. With rebound, a better
    // move resets the bound: the new one counts the rooting's change, the
    // remaining members of this rooting are checked without it.
    void record_rooting(int r, int x, double k, bool rebound)
    {
        if (record(r, x, k) && rebound) {
            base_bound = ichk.bound;
            ichk.bound = base_bound - root_change_cost[r];
        }
    }

    // The batch of rooting q of a swap that keeps its tree: a better tree
    // goes to the buffer and lowers the bound to the new limit; only when it
    // puts the swapped tree beyond the limit is it taken as the move.
    void process_kept_batch(int q, good_dest_rec* end, good_dest_rec* best, double low)
    {
        kept_batch k = score_kept_batch(score, end, best, q, first_slot, land);
        best = k.best;
        if (best) {
            if (k.leave) {
                move_q = q;
                move_x = best->dest;
                score = expected = k.score;
                best_insert_cost = low;
                if (replace_in_mem_tree(best, c, q)) stop = true;
                else {
                    best->dest = -1;
                    best = nullptr;
                }
            }
            swap_tolerance = swap_tolerance_for(score, false);
            ichk.bound = base_bound = best_insert_cost + swap_tolerance + (num_cont && !dozolf ? 0.999 : 0);
        }
        if (!stop && !buffer_full())
            if (move_checker(end, best, c, q, s)) stop = true;
    }

    // Processes the batch of rooting q (a stop request sets stop).
    void process_batch(int q, int before_q, int before_x)
    {
        good_dest_rec* end = batch_end;
        good_dest_rec* best = batch_best;
        // the insertion cost of the batch's best, which a swap that keeps its
        // tree takes as the cost of its move (landmark batches have their own)
        double low = land ? best_insert_cost : batch_low;
        batch_end = gooddest;
        batch_best = nullptr;
        batch_low = best_insert_cost;
        if (end == gooddest) return;
        if (land && keep_tree) {
            good_dest_rec* exact = nullptr;
            int dest = -1;
            land_evaluate(end, &exact, q, &dest);
            best = exact;
        }
        if (keep_tree) {
            process_kept_batch(q, end, best, low);
            batch_low = best_insert_cost;
            return;
        }
        if (dozolf || land) {
            good_dest_rec* exact = nullptr;
            int dest = -1;
            double v = land ? land_evaluate(end, &exact, q, &dest)
                            : evaluate_good_destinations(score, end, &exact, q, &dest);
            if (!score_better(v, score) || swapcollapse) {
                move_q = before_q;
                move_x = before_x;
                best = nullptr;
            } else {
                move_q = q;
                move_x = dest;
                score = expected = v;
                best = exact;
            }
        }
        if (!mode) return;
        bool changed = move_q != before_q || move_x != before_x;
        if (!swapcollapse && changed) {
            reorganize_treechklist(first_slot, score);
            swap_tolerance = swap_tolerance_for(score, false);
            if (now_being_swapped >= 0 && best &&
                (buffer_full() || score_better(score + suboptimal, treechk[now_being_swapped].score))) {
                if (replace_in_mem_tree(best, c, q)) stop = true;
                else {
                    best->dest = -1;
                    best = nullptr;
                }
            }
        }
        if (!stop && (!buffer_full() || swapcollapse))
            if (move_checker(end, best, c, q, s)) stop = true;
    }

    // The clip cost of the clip just made.
    double clip_cost()
    {
        ichk.insert_set = c < ntax ? pem[c].down : pem[lef[c]].up;
        ichk.target_set = pem[s].up;
        if (asym) sch_tbring = 0;
        return ::clip_cost(c, s);
    }

    // One or two taxa clipped: no rerootings.
    void search_a()
    {
        if (dozolf || track_asym_indcosts)
            if (asym) numpist = numpistbas;
        int q = c < ntax ? c : lef[c];
        for (int i = 0; i < dest_end && !stop; ++i) {
            int d = deslist[i];
            node_cluster_rec& D = clusmat[d];
            ichk.insert_set = D.union_cells;
            ichk.target_set = pem[q].up;
            insert_checker();
            if (ichk.within_bound && have_unpacked) unpacked_checker(d, q, 1);
            if (!ichk.within_bound) continue;
            if (sch_ands_on) set_and_list_no_weights(q, d, 0);
            int before_q = move_q, before_x = move_x;
            for (int m = 0; m < D.n_dest; ++m) {
                int x = D.members[m];
                if (x == s) continue;
                if (!member_test(q, x)) continue;
                record(q, x, ichk.cost);
                if (zero_found) break;
            }
            process_batch(q, before_q, before_x);
            if (zero_found) return;
        }
    }

    // Three or more taxa clipped: every rooting, clusters against clusters.
    void search_b()
    {
        int ns = num_sankoff_chars;
        for (int i = 0; i < root_end && !stop; ++i) {
            int rc = rootlist[i];
            node_cluster_rec& R = clusmat[rc];
            for (int j = 0; j < dest_end && !stop; ++j) {
                int d = deslist[j];
                node_cluster_rec& D = clusmat[d];
                if (asym) {
                    ichk.bound = base_bound - cluster_root_change_cost[rc];
                    if (ichk.bound < 0) continue;
                    if (dozolf || track_asym_indcosts) numpist = numpistclust + rc * (ns + 1);
                }
                ichk.insert_set = R.union_cells;
                ichk.target_set = D.union_cells;
                insert_checker();
                if (ichk.within_bound && have_unpacked) unpacked_checker(rc, d, 2);
                if (!ichk.within_bound) continue;
                if (sch_ands_on) set_and_list_no_weights(rc, d, 1);
                for (int m = 0; m < R.n_root && !stop; ++m) {
                    int r = R.root_members[m];
                    if (asym) {
                        ichk.bound = base_bound - root_change_cost[r];
                        if (ichk.bound < 0) continue;
                        rfd_root_node = -1;
                        if (dozolf || track_asym_indcosts) numpist = lookup_indcost[r];
                    }
                    ichk.insert_set = D.union_cells;
                    ichk.target_set = pem[r].up;
                    if (sch_ands_on) chk_insert_steps_and_list(d, r, 1);
                    else {
                        insert_checker();
                        if (ichk.within_bound && have_unpacked) unpacked_checker(d, r, 1);
                    }
                    if (!ichk.within_bound) continue;
                    int before_q = move_q, before_x = move_x;
                    for (int k = 0; k < D.n_dest; ++k) {
                        int x = D.members[k];
                        if (!member_test(r, x)) continue;
                        double cost = ichk.cost;
                        if (asym) cost += root_change_cost[r];
                        if (x == s && r == home) continue;
                        record_rooting(r, x, cost, asym);
                        if (zero_found && !asym) break;
                    }
                    process_batch(r, before_q, before_x);
                    if (zero_found && !asym) return;
                }
            }
        }
    }

    // Limited: every rooting within the limit against every target, node by node.
    void search_limited()
    {
        bool rerooting = asym && c >= ntax;
        for (int i = 0; i < root_end && !stop; ++i) {
            int r = rootlist[i];
            if (rerooting) {
                ichk.bound = base_bound - root_change_cost[r];
                if (ichk.bound < 0) continue;
                if (asym_counts) numpist = lookup_indcost[r];
            } else if (asym_counts) numpist = numpistbas;
            const uint32_t* cells = c < ntax ? pem[c].down : pem[r].up;
            double raise = rerooting && parent_of(tree, r) != c ? root_change_cost[r] : 0;
            int before_q = move_q, before_x = move_x;
            for (int j = 0; j < dest_end && !stop; ++j) {
                int x = deslist[j];
                if (x == s && r == home) continue;
                if (!node_test(cells, r, x)) continue;
                record_rooting(r, x, ichk.cost + raise, rerooting);
                if (zero_found && !asym) break;
            }
            process_batch(r, before_q, before_x);
            if (zero_found && !asym) return;
        }
    }

    // The clip of c (made) with its lists and the re-optimization of the
    // remaining tree.
    void lists_after_clip()
    {
        if (!limited) {
            reassign_clusters(c, s, &root_end, &dest_end);
            reopt(s, c);
            return;
        }
        make_root_n_target_lists(c, s, &root_end, &dest_end);
        if (!tbr_moves && c >= ntax) {
            rootlist[0] = rig[c];
            root_end = 1;
        }
        if (tbr_moves) limited_tbr_reset_numrearrangs(c, dest_end, root_end);
        else limited_spr_reset_numrearrangs(c, dest_end);
        reopt(s, c);
    }

    void undo()
    {
        join_subtree(tree, c, s);
        if (dozolf) tally_char_steps_between(c, s);
        reopt(s, -1);
        if (!limited) restore_changed_clusters();
        if (use_constraints) do_constraints_on_unclip(s, c, 0);
    }

    // Applies move (r, x) with incremental re-optimization.
    void quick_unclip(int r, int x)
    {
        if (dozolf) {
            best_insert_cost = xdozolf_stat ? exact_move_fit_xzolf(r, x) : exact_move_fit_zolf(r, x);
            tally_from_up_set = 1;
            tally_char_steps_between(r, x);
            tally_from_up_set = 0;
        } else best_insert_cost = score;
        bool rerooted = c >= ntax && parent_of(tree, r) != c;
        if (rerooted) reroot_keeping_counts(tree, c, r);
        if (xdozolf_numpacksets && suboptimal && relative_suboptimal) store_pre_clip_fits();
        join_subtree(tree, c, x);
        reopt(x, -1);
        if (limited) return;
        if (sch_ands_on && onlymissmat) update_onlymissmat(r, x, rerooted);
        rebuild_node_clusters();
    }

    // The all-missing sets after a move: the path of a rerooting bottom-up,
    // then the climbs from the rooting node, the destination and the source.
    void update_onlymissmat(int r, int x, bool rerooted)
    {
        if (rerooted) {
            int k = 0;
            for (int v = parent_of(tree, r); v != c; v = parent_of(tree, v)) reroot_path[k++] = static_cast<short>(v);
            for (int i = k - 1; i >= 0; --i) set_onlymissmat(reroot_path[i]);
            set_onlymissmat(c);
        }
        redo_onlymissmat(r);
        redo_onlymissmat(x);
        redo_onlymissmat(s);
    }

    void safe_unclip(int r, int x)
    {
        if (c >= ntax && parent_of(tree, r) != c) reroot_clipped(tree, c, r);
        join_subtree(tree, c, x);
        best_insert_cost = schoptimize(tree, sch_all_sets);
        if (land) {
            twodimwhole = land_search.last;
            onedimwhole = best_insert_cost - twodimwhole;
        }
        if (xdozolf_numpacksets && suboptimal && relative_suboptimal) store_pre_clip_fits();
    }

    void set_collapser()
    {
        filldistoroot();
        schcollapser(tree, nodsuprt);
    }

    // The tree constraint keeps c in place: its parent and sister are fixed,
    // and so are both its descendants (or it is a terminal).
    bool held_by_constraint() const
    {
        int a = parent_of(tree, c);
        return use_treeconstraints && nodeisfix[a] && nodeisfix[sis[c]] &&
               (c < ntax || (nodeisfix[lef[c]] && nodeisfix[rig[c]]));
    }

    // The search for the best move of the clip just made, from its home
    // position (the subtree as it was, above its former sister).
    void search_moves()
    {
        home = c < ntax ? c : rig[c];
        move_q = home;
        move_x = s;
        zero_found = false;
        batch_end = gooddest;
        batch_best = nullptr;
        if (limited) search_limited();
        else if (t < 3) search_a();
        else search_b();
    }

    double run();
    double run_shared(tbr_partner& partner);
    bool clip_and_search(int node);
};

double tbr_swap::run()
{
    sch_curtree = tree;
    char* mark = losegis();
    bool listed = false;
    if (ntax == realntax && use_prearrangs == 2) {
        use_prearrangs = 1;
        prearranglist = zlo_alloc<short>(static_cast<uint32_t>(hinod));
        create_clip_list();
        listed = true;
    } else if (!randomize_clipping_sequence) prearranglist = nullptr;
    else {
        prearranglist = lo_alloc<short>(static_cast<uint32_t>(hinod));
        quick_randomlist(hinod, prearranglist, 0, 0);
        listed = true;
    }
    sch_tbring = 1;
    score = expected = schoptimize(tree, sch_all_sets);
    land = actlandnc && land_search.increase;
    if (land) {
        twodimwhole = land_search.last;
        onedimwhole = score - twodimwhole;
        land_search.start_swap();
    }
    clip_report_interval = 10;
    asym_counts = asym && (dozolf || track_asym_indcosts);
    if (asym) {
        clip_report_interval = 2;
        if (asym_counts) take_asymmetric_counts();
    }
    if (ntax < 50 && ntax == realntax) clip_report_interval = 2;
    int counter = 1, pos = 0;
    if (mode < 0) {
        skip_small = true;
        mode = 0;
        if (!listed) {
            counter = ntax - 1;
            pos = ntax;
        }
    }
    if (use_constraints) prepare_constraints(tree);
    double saved_suboptimal = suboptimal;
    if (mode == 0) suboptimal = 0;
    keep_tree = keeps_swapped_tree(mode);
    swap_tolerance = swap_tolerance_for(score, one_tree());
    if (swapcollapse) {
        set_swap_collapse_checker(score);
        filldistoroot();
    } else if (mode && quick_collapse && collapse_level) set_collapser();
    if (user_cuts_for_report) clip_report_interval = user_cuts_for_report;
    if (xdozolf_numpacksets && suboptimal && relative_suboptimal) store_pre_clip_fits();
    batch_end = gooddest;

    while (counter < hinod) {
        if (land) counter = land_search.stage(counter);
        if (!swapcollapse && pos % clip_report_interval == 0) {
            report_search_status(0, score);
            if (userstop) break;
        }
        // swap-based collapsing and supports show no status, and their
        // every clip may take long (each move within the suboptimal limit
        // is scored in full): an interrupt ends the command
        if (swapcollapse) poll_search_stop();
        else if (userstop) break;  // taken inside a move (landmark batches poll)
        pos = pos + 1 >= hinod ? 1 : pos + 1;
        c = listed ? prearranglist[pos] : pos;
        ++counter;
        if (c == ntax) continue;
        t = tnodsize[c];
        if (!limited) count_clip_rearrangements(t, true);
        if (skip_small && t <= 2) continue;
        if (swapcollapse && swapcollapse_exlist && swapcollapse_exlist[c] >= 2) continue;
        if (held_by_constraint()) continue;
        s = sis[c];
        clip_subtree(tree, c);
        lists_after_clip();
        if (use_constraints) do_constraints_on_clip(s, c, nullptr);
        if (s == 0 && !limited) init_root_cluster_sets();
        double P = clip_cost();
        if (land) {
            onedimdiv = onedimwhole - P;
            double dec = land_search.decrease(tree, c, s);
            twodimdec = dec;
            twodimdiv = twodimwhole - dec;
            P += dec;
        }
        ichk.bound = P + swap_tolerance;
        if (num_cont && !dozolf) ichk.bound += 0.999;
        best_insert_cost = batch_low = P;
        if (suboptimal > 0 && relative_suboptimal > 0 && (swapcollapse || (mode && !buffer_full())))
            fill_onclip_diff(c, s);
        sch_tbring = 1;
        if (asym) {
            rfd_clipped_node = c;
            if (dozolf || (s != 0 && track_asym_indcosts && suboptimal > 0)) fill_root_change_costs(c);
        }
        base_bound = ichk.bound;
        if (!swapcollapse && (one_tree() || buffer_full()) && P == 0 && !asym && !land) root_end = dest_end = 0;
        search_moves();
        bool moved = move_x != s || (c >= ntax && parent_of(tree, move_q) != c);
        if (!moved) {
            undo();
            if (stop) break;
            continue;
        }
        int r = move_q, x = move_x;
        if (mode == 0) ++acceprearrangs;
        if (mode && stop) {
            if (c >= ntax && parent_of(tree, r) != c) reroot_clipped(tree, c, r);
            join_subtree(tree, c, x);
            break;
        }
        if (!asym && !use_safe_unclip && !land) quick_unclip(r, x);
        else safe_unclip(r, x);
        // a stop cut the rescoring short (a long landmark loop ended early):
        // it cannot tell, and the move's own exact score stands, as at the
        // swap's final check
        if (land && land_search.cut) best_insert_cost = score;
        if (num_cont && !dozolf) {
            double w = std::trunc(score);
            score = w + std::trunc((score - w + 0.0001) * 1000) / 1000;
            best_insert_cost = score;
        }
        if (std::fabs(score - best_insert_cost) > 1e-11) {
            snprintf(junkstr, sizeof junkstr, "\nOOpps --- tbr, move %i(%i) -> %i, score is %s", c, r, x,
                     treescoretxt(score));
            char tail[64];
            snprintf(tail, sizeof tail, " error: %g", score - best_insert_cost);
            joinem(junkstr, tail, "\n");
        }
        score = best_insert_cost;
        if (asym_counts) take_asymmetric_counts();
        if (use_constraints) prepare_constraints(tree);
        skip_small = false;
        counter = mode == 0 ? 1 : 0;
        if (mode && quick_collapse && collapse_level) set_collapser();
    }
    sch_tbring = 0;
    if (listed) {
        prearranglist = nullptr;
        loset(mark);
    }
    if (land) land_search.end_swap();
    return finish_swap(tree, dozolf || land ? expected : score, saved_suboptimal, "TBR");
}

// Clips node, searches its best move (move_q, move_x; score the expected
// score) and leaves the subtree clipped; false when the node is skipped.
bool tbr_swap::clip_and_search(int node)
{
    c = node;
    if (c == ntax || c <= 0 || c >= hinod) return false;
    t = tnodsize[c];
    count_clip_rearrangements(t, true);
    if (held_by_constraint()) return false;
    s = sis[c];
    clip_subtree(tree, c);
    lists_after_clip();
    if (use_constraints) do_constraints_on_clip(s, c, nullptr);
    if (s == 0) init_root_cluster_sets();
    double P = clip_cost();
    ichk.bound = P + swap_tolerance;
    if (num_cont && !dozolf) ichk.bound += 0.999;
    best_insert_cost = batch_low = P;
    sch_tbring = 1;
    if (asym) {
        rfd_clipped_node = c;
        if (dozolf) fill_root_change_costs(c);
    }
    base_bound = ichk.bound;
    if (P == 0 && !asym) root_end = dest_end = 0;
    search_moves();
    return true;
}

double tbr_swap::run_shared(tbr_partner& p)
{
    sch_curtree = tree;
    sch_tbring = 1;
    mode = 0;
    score = expected = schoptimize(tree, sch_all_sets);
    asym_counts = asym && (dozolf || track_asym_indcosts);
    if (asym_counts) take_asymmetric_counts();
    if (use_constraints) prepare_constraints(tree);
    double saved_suboptimal = suboptimal;
    suboptimal = 0;
    swap_tolerance = swap_tolerance_for(score, true);
    batch_end = gooddest;
    std::vector<int> own;
    for (int n = p.first; p.workers > 0 && n < hinod; n += p.workers)
        if (n != ntax) own.push_back(n);
    size_t at = own.empty() ? 0 : static_cast<size_t>(p.start) % own.size();
    size_t quiet = 0;
    auto changed = [&] {
        quiet = 0;
        expected = score;
        swap_tolerance = swap_tolerance_for(score, true);
    };
    for (;;) {
        report_search_status(0, p.shown_score ? p.shown_score(score) : score);
        if (userstop) break;
        int w = p.between_turns(tree, score);
        if (w == 2 || userstop) break;
        if (w == 1) changed();
        if (quiet >= own.size()) {
            if (!p.end_of_cycle(tree, score)) break;
            changed();
            continue;
        }
        int node = own[at];
        at = at + 1 < own.size() ? at + 1 : 0;
        ++quiet;
        double before = score;
        if (!clip_and_search(node)) continue;
        bool moved = move_x != s || (c >= ntax && parent_of(tree, move_q) != c);
        double guess = score;
        undo();
        score = before;
        if (!moved) continue;
        w = p.found_move(tree, c, move_q, move_x, guess, score);
        if (w == 2 || userstop) break;
        if (w == 1) changed();
    }
    sch_tbring = 0;
    return finish_swap(tree, score, saved_suboptimal, "TBR");
}

}  // namespace

double shared_tbrswap(short* tree, tbr_partner& partner)
{
    set_swap_xreports(true);
    tbr_swap swap;
    swap.tree = tree;
    swap.first_slot = 0;
    swap.mode = 0;
    return swap.run_shared(partner);
}

static bool in_subtree(const short* tree, int node, int top)
{
    for (int v = node, steps = 0; steps <= hinod; ++steps) {
        if (v == top) return true;
        if (v == ntax || v < 0 || v >= hinod) return false;
        v = parent_of(tree, v);
    }
    return false;
}

bool tbr_move_is_legal(const short* tree, int c, int r, int x)
{
    if (c <= 0 || c >= hinod || c == ntax || r < 0 || r >= hinod || x < 0 || x >= hinod || x == ntax) return false;
    int a = parent_of(tree, c);
    if (x == a || x == c) return false;
    bool home_rooting = r == c || (r != ntax && parent_of(tree, r) == c);
    if (parent_of(tree, x) == a && home_rooting) return false;
    if (r != c && !in_subtree(tree, r, c)) return false;
    if (in_subtree(tree, x, c)) return false;
    if (use_constraints && use_treeconstraints) {
        auto first_fixed = [&](int v) {
            while (v != ntax && !nodeisfix[v]) v = parent_of(tree, v);
            return v;
        };
        int top = first_fixed(a);
        bool on_path = false;
        for (int v = a;; v = parent_of(tree, v)) {
            if (v == x) on_path = true;
            if (v == top) break;
        }
        if (!on_path && first_fixed(x) != top) return false;
        if (c >= ntax)
            for (int v = parent_of(tree, r); v != c && r != c; v = parent_of(tree, v))
                if (nodeisfix[v]) return false;
    }
    return true;
}

double apply_tbr_move(short* tree, int c, int r, int x)
{
    clip_subtree(tree, c);
    if (c >= ntax && r != c && parent_of(tree, r) != c) reroot_clipped(tree, c, r);
    join_subtree(tree, c, x);
    ++acceprearrangs;
    return settle_swapped_tree(tree);
}

double settle_swapped_tree(short* tree)
{
    sch_tbring = 1;
    double v = schoptimize(tree, sch_all_sets);
    if (have_asymmetric && (dozolf || track_asym_indcosts)) take_asymmetric_counts();
    if (use_constraints) prepare_constraints(tree);
    return v;
}

double tbrswap(short* tree, int first_slot, int mode)
{
    if (swapper_handover_fn other = start_swap(true)) return other(tree, first_slot, mode, 1);
    tbr_swap swap;
    swap.tree = tree;
    swap.first_slot = first_slot;
    swap.mode = mode;
    return swap.run();
}

// With landmark characters every swap is this one (SPR included): the
// estimates of each rooting need the whole clip loop of TBR.
double land_tbrswap(short* tree, int first_slot, int mode, int)
{
    tbr_swap swap;
    swap.tree = tree;
    swap.first_slot = first_slot;
    swap.mode = mode;
    return swap.run();
}

double limited_swap(short* tree, int first_slot, int mode, int tbr)
{
    tbr_swap swap;
    swap.tree = tree;
    swap.first_slot = first_slot;
    swap.mode = mode;
    swap.limited = true;
    swap.tbr_moves = tbr != 0;
    return swap.run();
}
