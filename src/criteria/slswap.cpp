// Branch swapping under self-weighting: SPR and TBR of one binary search tree
// (improving it, or collecting the trees of equal or near score), and the
// perturbed TBR of the ratchet and of drifting. For each clip the characters
// the clade shows are re-optimized on the two parts of the clipped tree (the
// clip score); each destination gets a quick estimate from the final sets of
// those parts; destinations estimated near enough get a lower bound of the
// moved tree's score (characters whose clade base meets the destination's
// sets keep their clip score, the others are re-optimized on the moved tree).
// A move is applied, or a tree stored, only after the moved tree has been
// scored in full, so the score a swap returns or stores is always the
// tree's own: a bound that promised too much costs one evaluation, never a
// wrong score.
#include "criteria/slswap.h"
#include "criteria/selfwt.h"
#include "criteria/slopt.h"
#include "data/data.h"
#include "optim/optim_state.h"
#include "search/pack/bintrees.h"
#include "search/pack/constraints.h"
#include "search/pack/pack_state.h"
#include "search/pack/schdata.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "search/swap/collapsers.h"
#include "search/swap/memtrees.h"
#include "search/swap/moves.h"
#include "search/swap/perttbr.h"
#include "search/swap/surgery.h"
#include "search/swap/swap_state.h"
#include "search/swap/swappers.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/util.h"
#include "trees/constraints.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr double EPS = 1e-9;

// A move of the clip in hand: rooting r of the clade onto the branch below x,
// with the lower bound of the moved tree's score.
struct sl_move {
    double bound;
    int r;
    int x;
};

// A character whose clade base misses a destination, with its estimated cost.
struct misfit_rec {
    double inc;
    int k;
};

struct sl_swap {
    short* tree = nullptr;
    int first_slot = 0;
    int mode = 0;               // 0 one tree; above 0 trees are collected
    bool tbr = true;
    bool skip_small = false;    // first pass of a negative mode
    bool pert = false;          // perturbed TBR of ratchet and drift
    bool drifting = false;
    double score = 0;           // the tree's own score
    double excess = 0;          // allowed excess over the score for estimates
    double margin = 0;          // the error margin in use (autotuned)
    // per handled character
    double* cur = nullptr;      // weighted score on the tree
    double* clipsc = nullptr;   // weighted score on the clipped tree
    double* fresh = nullptr;    // weighted score of the last tree scored in full
    uint16_t* obsu = nullptr;   // union of the clade's observed states
    uint16_t* base = nullptr;   // final set of the clade's root
    uint8_t* reopt = nullptr;   // 0 kept, any base; 1 re-optimized for the clip; 2 kept, base given
    uint16_t* nearu = nullptr;  // observed states of the nearest part of the rest that shows any
    uint16_t* subunion = nullptr;  // per character and node: observed states below
    misfit_rec* misfits = nullptr;  // the characters whose base misses the destination's sets
    int nmisfits = 0;
    // the clip
    int c = 0, a = 0, s = 0;
    short* roots = nullptr;     // reroot points, the present rooting first
    int nroots = 0;
    short* dests = nullptr;
    int ndests = 0;
    short* clade = nullptr;     // taxa of the clade
    int nclade = 0;
    short* order = nullptr;     // clip order
    short* datatree = nullptr;  // the tree in data numbering (constraints)
    short* gsize = nullptr;     // per group of the tree constraint: its taxa
    short* gnode = nullptr;     // and its node in the tree
    std::vector<sl_move> moves;
    int applied = 0;
    bool finished = false;      // the swap ends (its improvement was a tree of memory)

    int nodes() const { return slhinod; }
    bool collecting() const { return mode > 0 && !pert; }

    // The highest score of a tree to collect: the score of the tree in hand
    // plus the suboptimal value, never above the limit that the best tree of
    // the search sets (below the score when the tree in hand lies beyond it).
    double keep_limit() const
    {
        if (suboptimal <= 0) return score;
        return std::min(score + suboptimal, suboptimal_limit);
    }

    // The excess over the score within which estimates are scored: the error
    // margin, and while collecting the distance to the keep limit.
    double allowed_excess(double m) const
    {
        double d = collecting() ? keep_limit() - score : 0;
        return m + (d > 0 ? d : 0);
    }

    // --- whole trees ---------------------------------------------------------------

    void read_tree()
    {
        for (int v = 0; v < slhinod; ++v) sl_anc[v] = static_cast<short>(v == slntax ? -1 : parent_of(tree, v));
    }

    void take_whole()
    {
        read_tree();
        sl_build_traversal();
    }

    // Every character on the tree in hand, its sets into gen and its weighted
    // score into per; the total, or NO_SCORE when a stop cut it (each may
    // take minutes on a large tree).
    double score_tree(uint16_t* gen, double* per)
    {
        binmksis(tree);
        binoptlist(tree, nodlist);
        take_whole();
        sl_trial_scores cut;
        double total = 0;
        for (int k = 0; k < slnchars; ++k) {
            if (sl_poll_cuts()) return NO_SCORE;
            sl_outcome o = sl_optimize_char(k, slrow(gen, k), 1);
            per[k] = o.score * mycharcodes[k].weight;
            total += per[k];
        }
        return sl_stop_cuts() ? NO_SCORE : total;
    }

    void evaluate()
    {
        score = score_tree(slsets, cur);
        fill_subunions();
        for (int k = 0; k < slnchars; ++k) mycharcodes[k].score = mycharcodes[k].saved_score = cur[k];
    }

    // The tree last scored into slsets3 becomes the tree in hand.
    void take_fresh(double total)
    {
        fill_subunions();
        std::swap(slsets, slsets3);
        memcpy(cur, fresh, sizeof(double) * static_cast<size_t>(slnchars));
        for (int k = 0; k < slnchars; ++k) mycharcodes[k].score = mycharcodes[k].saved_score = cur[k];
        score = total;
    }

    // --- the clip -----------------------------------------------------------------

    void list_clade(int v)
    {
        if (v < ntax) {
            clade[nclade++] = static_cast<short>(v);
            return;
        }
        list_clade(lef[v]);
        list_clade(rig[v]);
    }

    void list_roots()
    {
        nroots = 0;
        roots[nroots++] = static_cast<short>(c < ntax ? c : lef[c]);
        if (c < ntax || !tbr || sl_maxtbr <= 0 || tnodsize[c] <= 2) return;
        int level_start = 0;
        short* q = nodlist;  // breadth first below the clade's root
        int n = 0;
        q[n++] = lef[c];
        q[n++] = rig[c];
        for (int depth = 1; depth <= sl_maxtbr && level_start < n; ++depth) {
            int level_end = n;
            for (int i = level_start; i < level_end; ++i) {
                int v = q[i];
                if (v < ntax) continue;
                q[n++] = lef[v];
                q[n++] = rig[v];
                roots[nroots++] = lef[v];
                roots[nroots++] = rig[v];
            }
            level_start = level_end;
        }
    }

    void list_dests()
    {
        ndests = 0;
        short* q = dests;
        int n = 0;
        q[n++] = lef[ntax];
        q[n++] = rig[ntax];
        for (int i = 0; i < n; ++i) {
            int v = q[i];
            if (v >= ntax) {
                q[n++] = lef[v];
                q[n++] = rig[v];
            }
        }
        for (int i = 0; i < n; ++i)
            if (q[i] != 0) dests[ndests++] = q[i];
    }

    // The two parts of the clipped tree: the rest under the root, the clade
    // under c (a, the node that held the clade, is out).
    void take_forest()
    {
        read_tree();
        sl_anc[c] = -1;
        sl_anc[a] = -2;
        sl_build_traversal();
    }

    // The union of the observed states below the clade's former sister, or
    // below the first sister down the path to the root that shows any, for
    // every character (before the clip).
    void sister_unions()
    {
        for (int k = 0; k < slnchars; ++k) {
            const uint16_t* U = slrow(subunion, k);
            uint16_t v = 0;
            for (int x = c; !v && x != ntax; x = parent_of(tree, x)) v = U[sis[x]];
            nearu[k] = v;
        }
    }

    // Observed states below each node of the tree in hand, per character.
    void fill_subunions()
    {
        for (int k = 0; k < slnchars; ++k) {
            uint16_t* U = slrow(subunion, k);
            const uint16_t* obs = slobs_row(k);
            for (int t = 0; t < ntax; ++t) U[t] = obs[t];
            for (int i = sl_nlist - 1; i >= 0; --i) {
                int v = sl_list[i];
                U[v] = static_cast<uint16_t>(U[sl_lef[v]] | U[sl_rig[v]]);
            }
        }
    }

    // The score of the clipped tree with the clade at rooting `present` or
    // another. A character the clade does not show keeps its score (the clade
    // can take the states about it); at the present rooting, so does one whose
    // clade shows the single state that the nearest part of the rest shows, with
    // that state as the clade's base. Every other character is re-optimized.
    double clip_score(bool present)
    {
        take_forest();
        double total = 0;
        for (int k = 0; k < slnchars; ++k) {
            uint16_t u = obsu[k];
            if (!u || (present && !nearu[k])) {
                reopt[k] = 0;
                clipsc[k] = cur[k];
                base[k] = SL_ANY;
            } else if (present && sl_single(u) && u == nearu[k]) {
                reopt[k] = 2;
                clipsc[k] = cur[k];
                base[k] = u;
            } else {
                sl_outcome o = sl_optimize_char(k, slrow(slsets2, k), 1);
                reopt[k] = 1;
                clipsc[k] = o.score * mycharcodes[k].weight;
                if (c < ntax) {
                    uint16_t t = slobs_row(k)[c];
                    base[k] = t ? t : SL_ANY;
                } else base[k] = slrow(slsets2, k)[c];
            }
            mycharcodes[k].score = clipsc[k];
            total += clipsc[k];
        }
        return total;
    }

    // The cheapest single change from a state of up into a state of b.
    double cheapest_change(int k, uint16_t up, uint16_t b) const
    {
        const slchar_rec& r = mycharcodes[k];
        const uint16_t* mx = slmaxcount + 256L * k;
        double best = 1e30;
        for (uint32_t f = up & r.states; f; f &= f - 1) {
            int j = sl_lowest(f);
            for (uint32_t g = b & r.states; g; g &= g - 1) {
                int q = sl_lowest(g);
                int cost = r.cost[16 * j + q];
                if (j == q || !cost) return 0;
                int n = mx[16 * j + q];
                if (n > slhinod) n = slhinod;
                double v = slcostdw[n] * cost;
                if (v < best) best = v;
            }
        }
        return best < 1e30 ? best : 1;
    }

    // Estimate of inserting the clade below x, stopping above limit; lists
    // the characters whose base misses x's sets.
    double estimate(int x, double clip, double limit)
    {
        double e = clip;
        nmisfits = 0;
        int p = parent_of(tree, x);
        for (int k = 0; k < slnchars; ++k) {
            if (!reopt[k]) continue;
            const uint16_t* S = slrow(reopt[k] == 1 ? slsets2 : slsets, k);
            uint16_t fx = x < ntax ? slobs_row(k)[x] : S[x];
            if (!fx || fx == SL_ANY) continue;
            uint16_t up = static_cast<uint16_t>(fx | S[p]);
            if (up & base[k]) continue;
            double inc = mycharcodes[k].weight * cheapest_change(k, up, base[k]);
            misfits[nmisfits].k = k;
            misfits[nmisfits++].inc = inc;
            e += inc;
            if (e > limit) return e;
        }
        return e;
    }

    // A lower bound of the score of the tree with the clade below x, from the
    // clip score: a character re-optimized on the whole tree never scores
    // below its clip score, so the sum can stop once it passes limit
    // (*complete is then false).
    double insertion_bound(int x, double clip, double limit, bool* complete)
    {
        join_subtree(tree, c, x);
        take_whole();
        double total = clip;
        *complete = true;
        // the characters estimated to cost most first, to pass the limit soonest
        std::sort(misfits, misfits + nmisfits, [](const misfit_rec& p, const misfit_rec& q) {
            return p.inc > q.inc || (p.inc == q.inc && p.k < q.k);
        });
        for (int i = 0; i < nmisfits && !userstop; ++i) {
            int k = misfits[i].k;
            total += sl_optimize_char(k, slrow(slsets3, k), 0).score * mycharcodes[k].weight - clipsc[k];
            if (total > limit + EPS) {
                *complete = false;
                break;
            }
        }
        clip_subtree(tree, c);
        return total;
    }

    // The progress line (without a score in a perturbation), which also
    // polls the keyboard and the time-out. It draws at most once a second, so
    // that it is offered between any two trial scorings: each re-optimizes
    // characters on a whole tree, and a clip may try thousands of them.
    void report_status() { report_search_status(0, pert ? -1.0 : score); }

    void count_rearrangements(int n)
    {
        numrearrangs += n;
        if (numrearrangs >= 1000000000) {
            numrearrangs -= 1000000000;
            ++bigrearrangs;
        }
    }

    // The moves of rooting r worth scoring in full go to `moves`.
    void try_rooting(int r, double limit)
    {
        int back = -1;
        bool present = r == roots[0];
        if (!present) back = reroot_clipped(tree, c, r);
        double clip = clip_score(present);
        count_rearrangements(ndests);
        if (clip <= limit + EPS && !userstop) {
            bool backwards = pert && (riduda_rand() & 1);
            for (int i = 0; i < ndests; ++i) {
                int x = dests[backwards ? ndests - 1 - i : i];
                if (present && x == s) continue;
                double e = estimate(x, clip, score + excess);
                if (e > score + excess + EPS) continue;
                report_status();
                if (userstop) break;
                bool complete;
                double b = insertion_bound(x, clip, limit, &complete);
                if (userstop) break;
                if (complete && sl_autotune && e - b > margin) margin = e - b;
                if (b <= limit + EPS) moves.push_back({b, r, x});
            }
        }
        if (back >= 0) reroot_clipped(tree, c, back);
    }

    // The score of the moved tree in hand, or a sum above limit as soon as it
    // cannot end within it. A character the clade does not show keeps its
    // score; one re-optimized for the clip never scores below its clip score.
    double verify(double limit)
    {
        take_whole();
        double total = 0, rest = 0;
        for (int k = 0; k < slnchars; ++k) {
            if (!reopt[k]) total += cur[k];
            else if (reopt[k] == 1) rest += clipsc[k];
        }
        for (int pass = 2; pass >= 1; --pass)
            for (int k = 0; k < slnchars; ++k) {
                if (reopt[k] != pass) continue;
                total += sl_optimize_char(k, slrow(slsets3, k), 0).score * mycharcodes[k].weight;
                if (pass == 1) rest -= clipsc[k];
                if (total + rest > limit + EPS) return total + rest;
            }
        return total;
    }

    // Whether the tree in hand holds every group of the tree constraint in
    // search numbering (hardconst: groups ntax + 1 up to its root entry),
    // which is also the temporary one that keeps a sector's outside fixed.
    bool meets_tree_constraint()
    {
        binmksis(tree);
        binoptlist(tree, nodlist);
        int top = hardconst[ntax];
        if (top > slhinod) top = slhinod;
        short* size = gsize;
        short* node = gnode;
        for (int g = 0; g < top; ++g) size[g] = node[g] = 0;
        for (int t = 0; t < ntax; ++t)
            for (int g = hardconst[t]; g > ntax && g < top; g = hardconst[g]) {
                ++size[g];
                node[g] = static_cast<short>(t);
            }
        for (int g = ntax + 1; g < top; ++g) {
            if (!size[g]) continue;
            int v = node[g];
            while (v != ntax && tnodsize[v] < size[g]) v = parent_of(tree, v);
            if (tnodsize[v] != size[g]) return false;
            node[g] = static_cast<short>(v);
        }
        for (int t = 0; t < ntax; ++t) {
            int x = t;
            for (int g = hardconst[t]; g > ntax && g < top; g = hardconst[g]) {
                while (x != node[g] && x != ntax) x = parent_of(tree, x);
                if (x != node[g]) return false;
            }
        }
        return true;
    }

    // Whether the tree in hand meets the constraints in force: those of the
    // data (taken into data numbering) and the tree constraint of the search.
    bool meets_constraints()
    {
        for (int i = 0; i < nodz; ++i) datatree[i] = 0;
        for (int v = 0; v < slhinod; ++v) datatree[backfrompack[v]] = backfrompack[parent_of(tree, v)];
        bool ok = num_failed_constraints(datatree) == 0;
        binmksis(tree);  // the check builds the sister lists of the data tree
        if (ok && use_treeconstraints && hardconst) ok = meets_tree_constraint();
        return ok;
    }

    // Applies move m to the clipped tree (clade at its present rooting); the
    // rooting to come back by. False when the moved tree breaks a constraint.
    bool apply(const sl_move& m, int* back)
    {
        *back = m.r == roots[0] ? -1 : reroot_clipped(tree, c, m.r);
        join_subtree(tree, c, m.x);
        return !use_constraints || meets_constraints();
    }

    void undo(int back)
    {
        clip_subtree(tree, c);
        if (back >= 0) reroot_clipped(tree, c, back);
    }

    void rejoin()
    {
        join_subtree(tree, c, s);
        binmksis(tree);
        binoptlist(tree, nodlist);
    }

    // The tree in hand (moved) stored in the buffer with its score.
    void store(double total)
    {
        if (trees_in_mem >= maxtrees) return;
        std::swap(slsets, slsets3);
        ref_sl_score = total;
        full_store_tree(tree, trees_in_mem);
        std::swap(slsets, slsets3);
    }

    // The relative fit difference of the moved tree against the tree in hand.
    double relative_difference() const
    {
        double inc = 0, dec = 0;
        for (int k = 0; k < slnchars; ++k) {
            double d = fresh[k] - cur[k];
            if (d > 0) inc += d;
            else dec -= d;
        }
        return inc > 0 && inc >= dec ? (inc - dec) / inc : 0;
    }

    bool drift_accepts(double total)
    {
        double d = total - score;
        if (d <= EPS) return true;
        return drift_passes(d, relative_difference(), riduda_rand() % 100);
    }

    // Tries the moves of the clip in hand, best bound first; true when one
    // was applied (the tree in hand is then the moved tree).
    bool take_moves()
    {
        std::sort(moves.begin(), moves.end(), [](const sl_move& p, const sl_move& q) {
            return p.bound < q.bound || (p.bound == q.bound && (p.r < q.r || (p.r == q.r && p.x < q.x)));
        });
        for (const sl_move& m : moves) {
            if (userstop) break;
            // pert: within the excess; collecting: up to the keep limit; else better only
            double top = pert ? score + excess : collecting() ? std::max(keep_limit(), score - EPS) : score - EPS;
            if (m.bound > top + EPS) break;
            if (collecting() && m.bound >= score - EPS && trees_in_mem >= maxtrees) break;
            int back;
            if (!apply(m, &back)) {
                undo(back);
                continue;
            }
            report_status();
            double total = userstop ? 0 : verify(top);
            if (!userstop && total > top + EPS) {
                undo(back);
                continue;
            }
            if (!userstop) total = score_tree(slsets3, fresh);
            if (userstop) {
                undo(back);
                break;
            }
            bool better = total < score - EPS;
            if (pert) {
                bool ok = drifting ? total <= score + excess + EPS && drift_accepts(total)
                                   : total < score + excess;
                if (ok) {
                    take_fresh(total);
                    return true;
                }
            } else if (better) {
                if (collecting()) keep_improvement(total);
                take_fresh(total);
                ++acceprearrangs;
                return true;
            } else if (collecting() && total <= keep_limit() + EPS) {
                store(total);
                ++acceprearrangs;
            }
            undo(back);
        }
        return false;
    }

    // The moved tree in hand improves on the tree in hand: the limit follows
    // it and the trees beyond the new limit leave. When the swapped tree is a
    // tree of memory that the improvement puts beyond the limit (or the buffer
    // is full), the improvement takes its slot; otherwise it is stored as a
    // further tree when within the limit.
    void keep_improvement(double total)
    {
        reorganize_treechklist(first_slot, total);
        int k = now_being_swapped;
        if (k >= 0 && suboptimal > 0 &&
            (trees_in_mem >= maxtrees || total + suboptimal < treechk[k].score || treechk[k].score > suboptimal_limit))
            replace_swapped(total);
        else if (suboptimal <= 0 || total <= suboptimal_limit + EPS)
            store(total);
    }

    // The moved tree in hand takes the slot of the swapped tree of memory.
    // When it equals another tree of memory the swap ends there (that tree is
    // swapped in its own turn): the swapped tree keeps its slot, or leaves the
    // buffer when it lies beyond the limit.
    void replace_swapped(double total)
    {
        const int k = now_being_swapped;
        const size_t bytes = static_cast<size_t>(hinod) * sizeof(short);
        short* old = lo_alloc<short>(static_cast<uint32_t>(hinod));
        memcpy(old, mem_tree[k], bytes);
        const double old_score = treechk[k].score;
        const int old_bucket = treechk[k].bucket;
        const int count = trees_in_mem;
        std::swap(slsets, slsets3);
        ref_sl_score = total;
        int fresh_tree = full_store_tree(tree, k);
        std::swap(slsets, slsets3);
        trees_in_mem = count;
        if (fresh_tree) return;
        finished = true;
        if (old_score > suboptimal_limit) {
            drop_swapped_tree();
            return;
        }
        memcpy(mem_tree[k], old, bytes);
        treechk[k].score = old_score;
        link_tree_record(k, old_bucket);
    }

    // Swap-based collapsing and supports: the moves of rooting r within the
    // limit, each scored on the moved tree, go to the move checker, which
    // marks the branches they destroy; the tree is not changed.
    void check_moves(int r, double limit)
    {
        good_dest_rec* end = gooddest;
        for (const sl_move& m : moves) {
            if (m.bound > limit + EPS) continue;
            report_status();
            if (userstop) break;
            int back;
            if (apply(m, &back)) {
                double total = verify(limit);
                if (total <= limit + EPS && !userstop) {
                    end->score = total;
                    end->dest = m.x;
                    ++end;
                }
            }
            undo(back);
        }
        moves.clear();
        if (userstop) return;
        if (end != gooddest && move_checker(end, nullptr, c, r, s)) userstop = stop_asked;
    }

    // One clip of node cc; true when a move was applied.
    bool clip(int cc)
    {
        c = cc;
        a = parent_of(tree, c);
        if (c == ntax || c == 0 || a == ntax) return false;
        if (skip_small && tnodsize[c] <= 2) return false;
        if (swapcollapse && swapcollapse_exlist && swapcollapse_exlist[c] >= 2) return false;
        if (use_treeconstraints && nodeisfix[a] && nodeisfix[sis[c]] &&
            (c < ntax || (nodeisfix[lef[c]] && nodeisfix[rig[c]])))
            return false;
        s = sis[c];
        nclade = 0;
        list_clade(c);
        list_roots();
        for (int k = 0; k < slnchars; ++k) {
            const uint16_t* obs = slobs_row(k);
            uint16_t u = 0;
            for (int i = 0; i < nclade; ++i) u = static_cast<uint16_t>(u | obs[clade[i]]);
            obsu[k] = u;
        }
        sister_unions();
        clip_subtree(tree, c);
        list_dests();
        moves.clear();
        double limit = pert ? score + excess : collecting() ? std::max(keep_limit(), score - 2 * EPS) : score - 2 * EPS;
        // the moves are scored on trial: a stop ends a character's
        // optimization at once, and what it left is dropped
        sl_trial_scores trial;
        if (swapcollapse) {
            if (suboptimal > 0 && suboptimal_limit < limit) limit = suboptimal_limit;
            for (int i = 0; i < nroots && !userstop; ++i) {
                report_status();
                if (userstop) break;
                try_rooting(roots[i], limit);
                check_moves(roots[i], limit);
            }
        } else
            for (int i = skip_small ? 1 : 0; i < nroots && !userstop; ++i) {
                report_status();
                if (userstop) break;
                try_rooting(roots[i], limit);
            }
        bool moved = !moves.empty() && !userstop && take_moves();
        if (!moved) {
            rejoin();
            for (int k = 0; k < slnchars; ++k) mycharcodes[k].score = cur[k];
            return false;
        }
        binmksis(tree);
        binoptlist(tree, nodlist);
        if (use_treeconstraints) prepare_constraints(tree);
        ++applied;
        return true;
    }

    void start()
    {
        if (slmode != 1 || slntax != ntax) errmsg("Internal error: auto-weighted swapping without its memory");
        sch_curtree = tree;
        slcutnode = slcutanc = -1;
        auto n = static_cast<uint32_t>(slnchars > 0 ? slnchars : 1);
        auto h = static_cast<uint32_t>(slhinod + 1);
        cur = lo_alloc<double>(n);
        clipsc = lo_alloc<double>(n);
        fresh = lo_alloc<double>(n);
        obsu = lo_alloc<uint16_t>(n);
        base = lo_alloc<uint16_t>(n);
        reopt = zlo_alloc<uint8_t>(n);
        nearu = lo_alloc<uint16_t>(n);
        subunion = lo_alloc<uint16_t>(n * static_cast<uint32_t>(slhinod));
        misfits = lo_alloc<misfit_rec>(n);
        roots = lo_alloc<short>(h);
        dests = lo_alloc<short>(h);
        clade = lo_alloc<short>(h);
        order = lo_alloc<short>(h);
        datatree = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
        gsize = lo_alloc<short>(h);
        gnode = lo_alloc<short>(h);
        if (use_treeconstraints) prepare_constraints(tree);
        moves.reserve(static_cast<size_t>(h) * 4);
        evaluate();
        margin = SLERRMARGIN;
    }

    double run_swap();
    double run_collapse();
    void run_pert(int maxmoves, int percent);
};

double sl_swap::run_swap()
{
    start();
    if (swapcollapse) return run_collapse();
    double saved_suboptimal = suboptimal;
    if (mode <= 0) suboptimal = 0;
    if (mode < 0) {
        skip_small = true;
        mode = 0;
    }
    if (collecting() && suboptimal > 0) lower_suboptimal_limit(score);
    excess = allowed_excess(SLERRMARGIN);
    bool random = randomize_clipping_sequence != 0;
    if (random) quick_randomlist(slhinod, order, 0, 0);
    int n = nodes();
    int idle = 0, pos = 0, visited = 0;
    try {
        while (idle < n && !finished) {
            report_status();
            if (userstop) break;
            pos = pos + 1 >= n ? 1 : pos + 1;
            int cc = random ? order[pos] : pos;
            ++visited;
            if (clip(cc)) {
                idle = 0;
                if (skip_small) skip_small = false;
                if (collecting()) excess = allowed_excess(margin);
                continue;
            }
            ++idle;
            if (skip_small && visited >= n - 1) break;
        }
    } catch (...) {
        suboptimal = saved_suboptimal;
        throw;
    }
    if (sl_autotune == 2 && margin > SLERRMARGIN) SLERRMARGIN = margin;
    suboptimal = saved_suboptimal;
    // after a stop the tree in hand is kept with the score and the sets of
    // its last whole scoring (NO_SCORE when the stop cut that), not scored
    // again: that may take minutes
    if (sl_stop_cuts()) return score;
    double final = selfoptimize(tree, 1);
    if (final < score - EPS || final > score + EPS) score = final;
    return score;
}

// Every clip once, with every rooting; nothing is applied.
double sl_swap::run_collapse()
{
    set_swap_collapse_checker(score);
    binmksis(tree);
    filldistoroot();
    excess = SLERRMARGIN + suboptimal;
    for (int cc = 1; cc < nodes() && !userstop; ++cc) {
        report_status();
        if (userstop) break;
        clip(cc);
        filldistoroot();
    }
    reset_move_checker();
    if (sl_stop_cuts()) return score;
    return selfoptimize(tree, 1);
}

void sl_swap::run_pert(int maxmoves, int percent)
{
    pert = true;
    start();
    excess = drifting && suboptimal > 0 ? suboptimal : sl_tolerance;
    int n = nodes();
    randomlist(n, order, 0, nullptr);
    int pos = 0, idle = 0, done = 0;
    while (idle < n && !userstop) {
        report_status();
        if (userstop) break;
        pos = pos + 1 >= n ? 1 : pos + 1;
        if (percent > 0 && pos * 100 / n > percent) break;
        if (!clip(order[pos])) {
            ++idle;
            continue;
        }
        idle = 0;
        if (++done >= maxmoves) break;
        if (percent <= 0) pos = 0;
    }
    selfoptimize(tree, 1);
}

}  // namespace

void sl_swap_memory() {}

double sl_tbr_spr_swapper(short* tree, int first_slot, int mode, int tbr)
{
    char* mark = losegis();
    sl_swap swap;
    swap.tree = tree;
    swap.first_slot = first_slot;
    swap.mode = mode;
    swap.tbr = tbr != 0;
    double score = swap.run_swap();
    loset(mark);
    return score;
}

// Drift: a worse move passes by chance, the more easily the smaller its
// cost and relative fit difference; a move of equal or better score always
// passes (the chance divides by the score difference, which is then 0).
bool drift_passes(double worse_by, double relative, int chance)
{
    if (worse_by <= EPS) return true;
    double r = static_cast<double>(chance) / (100 * worse_by);
    return relative <= r + dftxfactor * r;
}

void sl_pert_swapper(short* tree, int drifting, int maxmoves, int giveupperc)
{
    char* mark = losegis();
    sl_swap swap;
    swap.tree = tree;
    swap.drifting = drifting != 0;
    swap.run_pert(maxmoves, giveupperc);
    loset(mark);
}

void sl_report_tbr_params()
{
    if (sl_maxtbr == 0) myp("Note: clipped clade not rerooted (maxtbr = %i).\n", 0);
    else if (sl_maxtbr < ntax) myp("Note: clipped clade not rerooted beyond %i nodes.\n", sl_maxtbr);
}
