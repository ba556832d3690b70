// The combined driver "xmult": rounds of replications, each a Wagner tree
// improved by SPR, TBR, sectorial searches, the ratchet and drifting (as set),
// whose trees are hybridized and fused until the target score is reached;
// hits, level checks, retouching, global fusing and consensus stabilization
// around them. The settings, levels and settings text are in
// xmult_settings.cpp; the searches it calls live in their own modules.
#include "search/strategy/xmult.h"
#include "search/strategy/rebuild.h"
#include "data/data.h"
#include "optim/collapse.h"
#include "optim/weights.h"
#include "search/pack/constraints.h"
#include "search/pack/evaluate.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/scorecmp.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "search/strategy/drift.h"
#include "search/strategy/fuse.h"
#include "search/strategy/hybrid.h"
#include "search/strategy/ratchet.h"
#include "search/strategy/sectors.h"
#include "search/swap/collapsers.h"
#include "search/swap/memtrees.h"
#include "search/swap/precheck.h"
#include "search/swap/swappers.h"
#include "search/swap/wagner.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int REPLICATION_SEEDS = 100;    // seeds of one set checked for repeats
constexpr int CONSENSUS_ROUND_SEEDS = 250;
constexpr int MAX_ROUND_SEEDS = 100000;   // rounds past it take their seeds unchecked

// The replications hybridization starts from: the factor times the
// replications, no more than an int counts (the buffer fills long before).
int hybrid_builds()
{
    double total = hybrid_extra_repls_factor * xmult_replications;
    return total >= INT32_MAX ? INT32_MAX : static_cast<int>(total);
}

void copy_xmult_tree(const short* from, short* to) { memcpy(to, from, static_cast<size_t>(hinod) * sizeof(short)); }

void clear_marks(short* tree)
{
    for (int i = 0; i < hinod; ++i) tree[i] = static_cast<short>(parent_of(tree, i));
}

// Stores tree in slot with the given score and no duplicate test. Under
// self-weighting a tree of unknown score (a stop cut its scoring) is not
// stored, and one whose sets a stop kept from being found (their scoring
// may take minutes) is stored with every branch.
void force_store_tree(double score, const short* tree, int slot)
{
    if (doautowt && score >= NO_SCORE) return;
    unlink_tree_record(slot);
    if (tree != mem_tree[slot]) copy_xmult_tree(tree, mem_tree[slot]);
    short* t = mem_tree[slot];
    if (schoptimize(t, sch_inner_sets) < NO_SCORE || !doautowt) {
        schcollapser(t, nodsuprt);
        if (use_constraints) constcollapser(t, nodsuprt);
    } else
        for (int v = ntax; v < hinod; ++v) nodsuprt[v] = 1;
    int bucket = nodreset(t, nodsuprt);
    link_tree_record(slot, bucket);
    treechk[slot].score = score;
    trees_in_mem = slot + 1;
}

// Everything a run changes that the user must find as it was, on every way
// out (end, error, interrupt, time-out).
struct xmult_scope {
    double suboptimal_was = suboptimal;
    int ranseed_was = ranseed;
    double target_was = xmult_targetscore;
    int ratiters_was = ratiters, dftiters_was = dftiters;
    int fusetakequals_was = fusetakequals, skip_seed_was = skip_seed_nit;
    short* hardconst_was = hardconst;
    char* himark = hisegis();
    bool temporary = false;               // temporary constraints may be in force
    ~xmult_scope()
    {
        if (temporary && hardconst != hardconst_was) reset_constraints();
        hardconst = hardconst_was;
        suboptimal = suboptimal_was;
        ranseed = ranseed_was;
        xmult_targetscore = target_was;
        ratiters = ratiters_was;
        dftiters = dftiters_was;
        fusetakequals = fusetakequals_was;
        skip_seed_nit = skip_seed_was;
        maxtrees = real_maxtrees;
        autoxmulting = 0;
        change_trees_in_mem = -1;
        hiset_if_valid(himark);
    }
};

struct xmult_run {
    xmult_scope scope;
    double giveup = -1;                   // give-up score, -1 none
    double target = NO_SCORE;
    uint32_t* round_seeds = nullptr;      // seeds of the rounds
    int round_seed_room = 0;
    uint32_t* set_seeds = nullptr;        // seeds of the replications of one set
    short* prevtree = nullptr;            // the previous replication's tree
    bool have_prev = false;
    short** list = nullptr;               // trees handed to fusing and hybridization
    double* list_scores = nullptr;        // their scores, NO_SCORE unknown
    int capacity = 0;                     // of the hybridizer's list
    uint32_t seed = 0;
    int retouches = 0;                    // retouch turns made in this round
    bool picked = false;                  // hybridization was picked this round
    // trees held before the run, in the lowest slots: they stay in memory
    // but do not make the run's best score, until a fusing or hybridization
    // of all trees in memory takes them in
    int held = 0;
    // consensus stabilization
    short* tmpcons = nullptr;
    short* curcontree = nullptr;
    short* globcontree = nullptr;
    short* prevcontree = nullptr;
    short* stab_nodes = nullptr;
    int stabilizations = 0;
    bool consensus_made = false;
    const char* cannot_stabilize = nullptr; // why stabilization can never come, when it cannot
    bool have_prevcons = false;           // prevcontree holds a consensus to compare with

    bool stopped() const { return userstop != stop_none; }

    void giveup_test(double score)
    {
        if (giveup >= 0 && score <= giveup && !userstop) userstop = stop_give_up;
    }

    uint32_t next_round_seed()
    {
        uint32_t s = static_cast<uint32_t>(riduda_rand());
        int n = current_replication;
        // seeds past the list are used without the repeat check
        if (n >= 0 && n < round_seed_room) chkseed(round_seeds, n, &s);
        return s;
    }

    void temporary_constraint(int stage, bool stored)
    {
        if (xmult_autoconst != stage || stage < 1 || stage > 3) return;
        bool make = stored ? true : xmult_xmix && (current_treenum > 1 || have_prev);
        if (!make || !have_prev) return;
        if (xmult_ratchet_iters) {
            int a = autoxmulting;
            autoxmulting = 0;
            make_space_for_temp_constraints();
            autoxmulting = a;
        }
        create_temporary_constraints(anx, prevtree);
    }

    void end_temporary_constraints()
    {
        if (!xmult_autoconst) return;
        reset_constraints();
        hardconstis = hardconst = scope.hardconst_was;
    }

    // Ratchet and drifting of the replication's tree; false on a stop. With
    // more than one tree per replication the runs store their own trees, and
    // the tree in hand is already among them (kept_in_hand).
    bool perturb(double& score, int h, bool& kept_in_hand)
    {
        int slot = trees_in_mem;
        auto ratchet = [&](int first) {
            if (!xmult_ratchet_iters) return;
            ratiters = xmult_ratchet_iters;
            score = step_score(score, ratatree(anx, first, nullptr, 0));
            ratiters = scope.ratiters_was;
        };
        auto drift = [&](int first) {
            if (!xmult_drift_cycles) return;
            if (dfthard) {
                int a = autoxmulting;
                autoxmulting = 0;
                make_space_for_temp_constraints();
                autoxmulting = a;
            }
            dftiters = xmult_drift_cycles;
            score = step_score(score, dftree(anx, first, nullptr, 0));
            dftiters = scope.dftiters_was;
        };
        if (h <= 1) {
            ratchet(-1);
            giveup_test(score);
            if (stopped()) return false;
            drift(-1);
            giveup_test(score);
            if (stopped()) return false;
            force_store_tree(score, anx, trees_in_mem);
            return true;
        }
        force_store_tree(score, anx, slot);
        kept_in_hand = true;
        maxtrees = slot + h;
        ratchet(slot);
        giveup_test(score);
        schgettree(mem_tree[trees_in_mem - 1]);
        if (stopped()) return false;
        maxtrees = slot + h;
        drift(slot);
        schgettree(mem_tree[trees_in_mem - 1]);
        giveup_test(score);
        return !stopped();
    }

    // Rebuilding of the replication's tree, kept from the slot after the
    // trees in memory on (h trees at most); returns the best score.
    double rebuild(double score, int h)
    {
        int start = trees_in_mem, count = 1;
        double s = rebuild_tree(anx, start, &count, num_rebuilds, giveup > 0 ? giveup : 0);
        int kept = count + 1;
        if (h <= 1) force_store_tree(s, anx, start);
        else {
            trees_in_mem = start + std::max(1, std::min(h, kept));
            rebuild_hash_chains();
        }
        if (overall_bestscore < 0 || s < overall_bestscore) overall_bestscore = s;
        maxtrees = trees_in_mem;
        return std::min(score, s);
    }

    double nreplics(int n, uint32_t set_seed)
    {
        int ranseed_was = ranseed, maxtrees_was = maxtrees;
        ranseed = static_cast<int>(set_seed);
        randinit();
        uint32_t s = static_cast<uint32_t>(riduda_rand());
        set_seeds[0] = s;
        if (n < 1) n = 1;
        int free_slots = maxtrees - trees_in_mem;
        int h = std::min(xmult_hold, free_slots / n);
        if (h < 1) {
            full_buffer_stop(static_cast<int64_t>(trees_in_mem) + n);
            if (jaking) errmsg("");
            ranseed = ranseed_was;
            return NO_SCORE;
        }
        autoxmulting = xmult_autoconst ? 1 : 0;
        if (xmult_autoconst == 1 && xmult_xmix && trees_in_mem && (current_treenum || xmult_prvmix)) {
            copy_xmult_tree(mem_tree[trees_in_mem - 1], prevtree);
            clear_marks(prevtree);
            have_prev = true;
        }
        sub_replication = 1;
        double best = NO_SCORE;
        bool after_wagner = false, stored = false;
        // the exact score of the tree in hand, NO_SCORE while unknown (a
        // Wagner tree before its first scoring)
        double score = NO_SCORE;
        bool kept_in_hand = false;            // the tree in hand is stored already
        for (int i = 0; i < n; ++i) {
            score = NO_SCORE;
            kept_in_hand = false;
            if (stop_between_replications()) {
                // no tree in hand yet
                after_wagner = true;
                break;
            }
            ++current_treenum;
            if (target == NO_SCORE && xmult_hits == 1) current_replication = current_treenum;
            ranseed = static_cast<int>(s ? s : 1);
            randinit();
            int w = riduda_rand();
            curalg = alg_wagner;
            if (use_treeconstraints && xmult_autoconst) end_temporary_constraints();
            wagner(anx, w);
            if (stopped()) {
                after_wagner = true;
                break;
            }
            temporary_constraint(1, stored);
            s = static_cast<uint32_t>(riduda_rand());
            if (sub_replication < REPLICATION_SEEDS) chkseed(set_seeds, sub_replication, &s);
            maxtrees = trees_in_mem;
            curalg = alg_spr;
            int limit = 0;
            if (!actlandnc && !skip_spr_phase) {
                score = step_score(score, sprswap(anx, 0, 0));
                limit = -1;
            }
            if (stopped()) break;
            temporary_constraint(2, stored);
            curalg = alg_tbr;
            score = step_score(score, tbrswap(anx, 0, limit));
            if (stopped()) break;
            temporary_constraint(3, stored);
            if (xmult_css && (stored || (xmult_xmix && current_treenum > 1) || !xmult_autoconst))
                score = step_score(score, const_ss(anx));
            end_temporary_constraints();
            giveup_test(score);
            if (stopped()) break;
            if (xmult_rss) {
                score = step_score(score, random_ss(anx));
                giveup_test(score);
                if (stopped()) break;
            }
            if (xmult_xss) {
                score = step_score(score, serial_xss(anx));
                giveup_test(score);
                if (stopped()) break;
            }
            maxtrees = maxtrees_was;
            int start = trees_in_mem;
            if (num_rebuilds) {
                score = rebuild(score, h);
                kept_in_hand = true;
                giveup_test(score);
                if (stopped()) break;
                kept_in_hand = false;
                maxtrees = maxtrees_was;
                // the perturbations go on from the rebuilt tree and store their own
                if (xmult_ratchet_iters || xmult_drift_cycles) {
                    trees_in_mem = start;
                    rebuild_hash_chains();
                }
            }
            if (xmult_ratchet_iters || xmult_drift_cycles) {
                if (!perturb(score, h, kept_in_hand)) break;
            } else if (!num_rebuilds) {
                force_store_tree(score, anx, trees_in_mem);
            }
            stored = true;
            maxtrees = trees_in_mem;
            if (xmult_autoconst) {
                copy_xmult_tree(anx, prevtree);
                have_prev = true;
            }
            best = std::min(best, score);
            if (overall_bestscore < 0 || score < overall_bestscore) overall_bestscore = score;
            if (xreport_status_trees && current_treenum % xreport_status_trees == 0 && !stopped())
                report_search_status(1, score);
            ++sub_replication;
        }
        autoxmulting = 0;
        if (use_treeconstraints && xmult_autoconst) end_temporary_constraints();
        maxtrees = maxtrees_was;
        // The tree in hand when a stop came is kept when its score is known:
        // under self-weighting the stop cuts any scoring, and the score the
        // steps gave stands (a tree whose first scoring was cut goes).
        if (stopped() && !after_wagner && !kept_in_hand && trees_in_mem < maxtrees) {
            if (!doautowt) score = schoptimize(anx, sch_score);
            force_store_tree(score, anx, trees_in_mem);
            best = std::min(best, score);
        }
        if (userstop == stop_give_up) userstop = stop_none;
        ranseed = ranseed_was;
        return best;
    }

    double do_retouch(double score, int first)
    {
        if (!xmult_ratchet_iters && !xmult_rss && !xmult_drift_cycles) return score;
        int end = trees_in_mem;
        double best = score;
        for (int j = first; j < end; ++j) {
            riduda_rand();
            double s = cleaning_score(j);
            auto step = [&](auto fn) {
                if (stopped()) return;
                s = step_score(s, fn());
                giveup_test(s);
            };
            if (xmult_rss) step([] { return random_ss(anx); });
            if (xmult_xss) step([] { return serial_xss(anx); });
            if (xmult_ratchet_iters) step([&] {
                ratiters = xmult_ratchet_iters;
                double r = ratatree(anx, -1, nullptr, 0);
                ratiters = scope.ratiters_was;
                return r;
            });
            if (xmult_drift_cycles) step([&] {
                dftiters = xmult_drift_cycles;
                double r = dftree(anx, -1, nullptr, 0);
                dftiters = scope.dftiters_was;
                return r;
            });
            if (stopped() && !doautowt) s = schoptimize(anx, sch_score);
            force_store_tree(s, anx, j);
            best = std::min(best, s);
            if (overall_bestscore < 0 || s < overall_bestscore) overall_bestscore = s;
            if (stopped()) break;
        }
        if (userstop == stop_give_up) userstop = stop_none;
        trees_in_mem = end;
        rebuild_hash_chains();
        return best;
    }

    // Stops the run for want of tree slots, saying how many the step needs.
    // (In 64 bits: with counts near the int limit no "hold" gives the room.)
    void full_buffer_stop(int64_t needed)
    {
        int silent_was = silent;
        silent = 0;
        joinem("\n\nNo space to store more trees! Increase max.trees and retry.\n");
        long long n = needed;
        if (needed > INT32_MAX) myp("(this step of the search needs space for %lld trees, more than any \"hold\" gives)\n\n", n);
        else myp("(this step of the search needs space for %lld trees: \"hold %lld\" or more)\n\n", n, n);
        silent = silent_was;
        userstop = stop_asked;
    }

    // The scores of the n slots from first, for a fusing or hybridization of
    // their trees, and back from it: under self-weighting, where a stop cuts
    // a scoring, only these tell the scores of the trees it moved or made.
    void list_scores_from(int first, int n)
    {
        for (int i = 0; i < n; ++i) list_scores[i] = treechk[first + i].score;
    }
    void list_scores_to(int first, int n)
    {
        for (int i = 0; i < n; ++i) treechk[first + i].score = list_scores[i];
    }

    // Trees added by a fusing or hybridization that misses the target go.
    void dump_if_missed(double result, int entry)
    {
        if (xmult_dumpfuse && !score_within(result, target)) trees_in_mem = entry;
    }

    double handle_fuser(double score, int first, bool equals = false)
    {
        int n = trees_in_mem - first;
        if (n == 1 || n < 1) return score;
        int rounds = equals ? std::max(xmult_fuse_rounds, 1) : xmult_fuse_rounds;
        if (trees_in_mem + rounds >= real_maxtrees) {
            full_buffer_stop(static_cast<int64_t>(trees_in_mem) + rounds + 1);
            return score;
        }
        int entry = trees_in_mem;
        for (int i = 0; i < n + rounds; ++i) list[i] = mem_tree[first + i];
        for (int i = 0; i < n; ++i) clear_marks(list[i]);
        int count = n;
        search_alg curalg_was = curalg;
        curalg = alg_fuse;
        fusetakequals = equals ? 1 : scope.fusetakequals_was;
        skip_seed_nit = 1;
        change_trees_in_mem = trees_in_mem;
        list_scores_from(first, n);
        double result = dofuse(&count, list, rounds, equals ? 0 : giveup, list_scores);
        list_scores_to(first, count);
        change_trees_in_mem = -1;
        skip_seed_nit = scope.skip_seed_was;
        fusetakequals = scope.fusetakequals_was;
        curalg = curalg_was;
        trees_in_mem += count - n;
        if (!equals) dump_if_missed(result, entry);
        rebuild_hash_chains();
        return std::min(score, result);
    }

    double handle_hybridizer(double score, int first)
    {
        int n = trees_in_mem - first;
        if (n < 2) return score;
        if (capacity >= real_maxtrees) {
            full_buffer_stop(static_cast<int64_t>(capacity) + 1);
            return score;
        }
        int entry = trees_in_mem;
        int room = std::min(capacity, maxtrees - first);
        for (int i = 0; i < room; ++i) list[i] = mem_tree[first + i];
        for (int i = 0; i < n; ++i) clear_marks(list[i]);
        int count = n;
        char* mark = losegis();
        assign_memory_for_hybrid(room, ntax, hinod);
        search_alg curalg_was = curalg;
        skip_seed_nit = 1;
        change_trees_in_mem = trees_in_mem;
        list_scores_from(first, n);
        double result = hybridize_tree_set(&count, list, hyb_numinrounds, room, fuseswapit, giveup, list_scores);
        list_scores_to(first, count);
        change_trees_in_mem = -1;
        skip_seed_nit = scope.skip_seed_was;
        curalg = curalg_was;
        loset(mark);
        trees_in_mem = first + count;
        dump_if_missed(result, entry);
        rebuild_hash_chains();
        return std::min(score, result);
    }

    // The loop of a round that adds replications (or retouches) until the
    // target is reached, hybridizing or fusing after each set.
    double improve_round(double score, int first, bool hybridizing, bool& level_changed)
    {
        int turn = 0;
        while (score > target && score > giveup && !stopped()) {
            ++turn;
            if (xmult_chklevel) {
                if (turn >= 3) ++difficult;
                if (turn % xmult_chklevel == 0) {
                    reset_search_parms(3, 1, 0);
                    level_changed = true;
                }
            }
            ranseed = static_cast<int>(static_cast<uint32_t>(seed * 100u) / 7u);
            randinit();
            seed = next_round_seed();
            int n = hybridizing ? (picked ? hybrid_builds() : xmult_replications) : xmult_replications / 2;
            if (hybridizing && trees_in_mem - first > n) {
                trees_in_mem = first + n;
                rebuild_hash_chains();
            }
            double s;
            if (retouches < xmult_retouch) {
                ++retouches;
                s = do_retouch(score, first);
            } else s = nreplics(n, seed);
            if (!stopped() || s <= score) score = s;
            if (!stopped() && score > giveup)
                score = hybridizing ? handle_hybridizer(score, first) : handle_fuser(score, first);
        }
        return score;
    }

    int difficult = 0;                    // difficult loop turns since the last level check

    // Strict consensus of the listed trees (search numbering) into out,
    // without the taxa left out of the consensus: the first tree, pruned,
    // keeps the groups every other (pruned) tree has. Trees of the search are
    // first collapsed by the rule in force.
    void strict_of(short** trees, int n, short* out, bool collapse)
    {
        int nt_was = nt, nodz_was = nodz;
        nt = ntax;
        nodz = hinod;
        char* mark = losegis();
        try {
            char* drop = zlo_alloc<char>(static_cast<uint32_t>(ntax + 1));
            bool pruning = false;
            if (xmult_contaxa)
                for (int t = 1; t < ntax; ++t)
                    if (xmult_contaxa[t] > 0) drop[t] = 1, pruning = true;
            short* other = lo_alloc<short>(static_cast<uint32_t>(hinod + 1));
            short* next = lo_alloc<short>(static_cast<uint32_t>(hinod + 1));
            short* marks = lo_alloc<short>(static_cast<uint32_t>(hinod + 1));
            auto take = [&](const short* t, short* to) {
                copy_xmult_tree(t, to);
                clear_marks(to);
                if (collapse) {
                    copy_xmult_tree(to, anx);
                    schoptimize(anx, sch_up_only);
                    schcollapser(anx, nodsuprt);
                    for (int v = 0; v < hinod; ++v) marks[v] = static_cast<short>(v > ntax && !nodsuprt[v]);
                    delnodz(to, marks);
                }
                to[ntax] = static_cast<short>(hinod);
                reset_nodz(to, nullptr);
                if (pruning) pruntaxa(to, drop);
            };
            take(trees[0], out);
            for (int i = 1; i < n; ++i) {
                take(trees[i], other);
                const short* pair[2] = {out, other};
                a_tight_strict(pair, next);
                copy_xmult_tree(next, out);
            }
        } catch (...) {
            nt = nt_was;
            nodz = nodz_was;
            loset_if_valid(mark);
            throw;
        }
        nt = nt_was;
        nodz = nodz_was;
        loset(mark);
    }

    int consensus_nodes(const short* tree) const { return tree[ntax] - ntax - 1; }

    // The trees from slot from on that score bound or better, into list.
    int trees_within(double bound, int from)
    {
        int n = 0;
        for (int j = from; j < trees_in_mem; ++j) {
            schgettree(mem_tree[j]);
            if (schoptimize(anx, sch_score) <= bound) list[n++] = mem_tree[j];
        }
        for (int i = 0; i < n; ++i) clear_marks(list[i]);
        return n;
    }

    // 1 when the consensus is stable, 0 when not. No new tree since the last
    // check leaves the consensus as it was (a single shortest tree found again
    // and again is a stable consensus); but a search that holds no tree at the
    // score aimed at can never stabilize: then -1, with the reason in
    // cannot_stabilize.
    int conisstable(double bound, bool first_check, int from_slot)
    {
        int64_t num_was = numrearrangs, big_was = bigrearrangs, acc_was = acceprearrangs;
        int n = trees_within(bound, from_slot);
        if (!n) {
            if (trees_within(bound, 0)) return !first_check && have_prevcons;
            cannot_stabilize = "no tree at the score aimed at";
            return -1;
        }
        strict_of(list, n, curcontree, true);
        numrearrangs = num_was;
        bigrearrangs = big_was;
        acceprearrangs = acc_was;
        if (first_check) {
            copy_xmult_tree(curcontree, prevcontree);
            have_prevcons = true;
            return 0;
        }
        short* pair[2] = {prevcontree, curcontree};
        strict_of(pair, 2, tmpcons, false);
        if (tmpcons[ntax] == prevcontree[ntax]) return 1;
        copy_xmult_tree(tmpcons, prevcontree);
        return 0;
    }

    void global_consense(int k)
    {
        if (!k) {
            copy_xmult_tree(prevcontree, globcontree);
            return;
        }
        short* pair[2] = {prevcontree, globcontree};
        strict_of(pair, 2, tmpcons, false);
        copy_xmult_tree(tmpcons, globcontree);
    }

    // The score of stored tree j, taken into anx. Under self-weighting a stop
    // cuts the scoring (cut), and the exact score the tree was stored with
    // stands, its sets unknown.
    double cleaning_score(int j, bool* cut = nullptr)
    {
        schgettree(mem_tree[j]);
        double s = schoptimize(anx, sch_score);
        if (cut) *cut = self_weighted() && s >= NO_SCORE;
        return step_score(treechk[j].score, s);
    }

    // Drops the round's trees worse than bound and the repeated ones,
    // compacting from slot k. When k is below first, the trees between (of
    // earlier rounds, or in memory before the command) go; but if none of the
    // round's trees reaches the bound, the round's best tree is one of them
    // (the move checker refused to store it again as a copy), and they are
    // checked like the round's own rather than leaving the run without it.
    void clean_round(int first, int k, double bound)
    {
        int from = first;
        if (k < first) {
            bool reached = false;
            for (int j = first; j < trees_in_mem && !reached; ++j) reached = score_within(cleaning_score(j), bound);
            if (!reached) from = k;
        }
        // the held trees kept stay the lowest slots, in order
        int held_from = held;
        held = std::min(held, k);
        empty_hash_chains();
        collapse_rule level_was = collapse_level;
        for (int j = from; j < trees_in_mem; ++j) {
            bool cut = false;
            double s = cleaning_score(j, &cut);
            if (!score_within(s, bound)) continue;
            if (cut) {
                for (int v = ntax; v < hinod; ++v) nodsuprt[v] = 1;
            } else {
                // under self-weighting the scoring left every set, and the
                // up pass would be a whole re-optimization
                if (!doautowt) schoptimize(anx, sch_up_only);
                if (use_constraints) prepare_constraints(anx);
                schcollapser(anx, nodsuprt);
                if (use_constraints) constcollapser(anx, nodsuprt);
            }
            int bucket = nodreset(anx, nodsuprt);
            bool repeat = false;
            for (int i = 0; i < k && !repeat; ++i) repeat = equal_trees(mem_tree[i], anx);
            if (repeat) continue;
            copy_xmult_tree(anx, mem_tree[k]);
            treechk[k].score = s;
            treechk[k].bucket = bucket;
            if (j < held_from) ++held;
            ++k;
        }
        collapse_level = level_was;
        trees_in_mem = k;
        rebuild_hash_chains();
    }

    void run();
    void prepare();
    void report(double best, double user_target);
};

// The checks of the settings, the run's buffers and its first seed, the
// status line and the score the rounds aim at.
// The settings under which no run starts, refused before the search begins,
// so that the trees and their groups are given back as they were.
static void refuse_settings()
{
    if (dozolf && disable_tfusing) errmsg("Sorry, not enough RAM allocated for tree-fusing under implied weights");
    if (have_asymmetric && xmult_xss) errmsg("Some characters are Sankoff and asymmetric: can't run exclusive sectors");
    nodaterror("doing a search");
    if (num_rebuilds && (cncpos || cncneg || use_treeconstraints))
        errmsg("Sorry, cannot rebuild trees with constraints");
    if (!xmult_autoconst && xmult_css && !use_treeconstraints)
        errmsg("Constraint-based sectorial searches require tree constraints");
    if (xmult_ratchet_iters) check_ratchet_kinds();
    if (xmult_targetscore >= 0 && xmult_targetscore != NO_SCORE && !xmult_fuse_rounds && !dotreehyb &&
        !driver_autoselect_ga)
        errmsg("To search for a target score, must use fusing or hybridization");
}

void xmult_run::prepare()
{
    if (xmult_consense && current_collapsing_rule() < collapse_spr) {
        warnem("To stabilize consensus, tree collapsing will be re-set to TBR");
        reset_collapsers(collapse_tbr);
    }
    // buffers of the run, high in the arena (given back by the scope)
    round_seed_room = xmult_consense ? CONSENSUS_ROUND_SEEDS + 1
                                     : std::min(std::max(xmult_hits, xmult_replications), MAX_ROUND_SEEDS) + 1;
    round_seeds = hi_alloc<uint32_t>(static_cast<uint32_t>(round_seed_room));
    set_seeds = hi_alloc<uint32_t>(REPLICATION_SEEDS + 1);
    prevtree = hi_alloc<short>(static_cast<uint32_t>(hinod + 1));
    list = hi_alloc<short*>(static_cast<uint32_t>(real_maxtrees + 1));
    list_scores = hi_alloc<double>(static_cast<uint32_t>(real_maxtrees + 1));
    if (xmult_consense) {
        stab_nodes = hi_alloc<short>(static_cast<uint32_t>(xmult_consense + 1));
        for (short** t : {&tmpcons, &curcontree, &globcontree, &prevcontree})
            *t = hi_alloc<short>(static_cast<uint32_t>(hinod + 1));
    }
    if (dotreehyb || driver_autoselect_ga || xmult_hfuse) {
        // in 64 bits: a list longer than the tree buffer stops the hybridization
        // with its note, whatever the counts
        int64_t builds = 20 * static_cast<int64_t>(xmult_replications);
        int64_t list_size = (builds + 2 * static_cast<int64_t>(hyb_numinrounds)) | 1;
        if (hyb_samplesize > builds) list_size += static_cast<int64_t>(hyb_outrounds) * (hyb_samplesize - builds);
        capacity = static_cast<int>(std::min<int64_t>(list_size, INT32_MAX));
    }
    randinit();
    hitsdone = 0;
    seed = static_cast<uint32_t>(riduda_rand());
    round_seeds[0] = seed;
    if (xmult_autoconst) {
        make_space_for_temp_constraints();
        scope.temporary = true;
    } else if (xmult_css && !use_treeconstraints) {
        errmsg("Constraint-based sectorial searches require tree constraints");
    }
    giveup = xmult_giveupscore >= 0 && xmult_giveupscore != NO_SCORE ? xmult_giveupscore : -1;
    double wanted = xmult_targetscore >= 0 && xmult_targetscore != NO_SCORE ? xmult_targetscore : -1;
    curalg = alg_wagner;
    xreports = report_status + xreport_status_trees + xreport_status_reps + xreport_status_time;
    current_replication = 0;
    current_treenum = 0;
    report_search_status(0, -1);
    if (giveup >= 0) update_giveup_scores(giveup);
    suboptimal = 0;
    target = wanted >= 0 ? wanted : giveup >= 0 ? giveup : NO_SCORE;
}

void xmult_run::run()
{
    double user_target = xmult_targetscore;
    prepare();
    held = trees_in_mem;
    double best = NO_SCORE;
    int since_check = 0, since_gfuse = 0, since_hfuse = 0;
    int hits_since_check = 0, hits_since_stab = 0, interval = xmult_conbase, from_slot = 0;
    bool first_consensus = true;
    while (!(hitsdone >= xmult_hits && (stabilizations >= xmult_consense || cannot_stabilize))) {
        int first = trees_in_mem;
        int k = first;
        current_treenum = 0;
        overall_bestscore = -1;
        retouches = 0;
        picked = false;
        double score = nreplics(xmult_replications, seed);
        seed = next_round_seed();
        if (xmult_chklevel) {
            if (since_check < xmult_chklevel) ++since_check;
            else {
                reset_search_parms(difficult, xmult_chklevel, 1);
                since_check = difficult = 0;
            }
        }
        bool fusing = xmult_fuse_rounds != 0;
        bool hybridizing = dotreehyb != 0;
        if (driver_autoselect_ga && trees_in_mem - first != 1 && !stopped()) {
            int n = std::min(trees_in_mem - first, std::max(capacity, 1));
            for (int i = 0; i < n; ++i) {
                list[i] = mem_tree[first + i];
                clear_marks(list[i]);
            }
            double F = calculate_fuse_props(list, trees_in_mem - first);
            if (F >= 0) {
                fusing = F >= driver_autoselect_limit;
                if (xmult_verbose) {
                    newln();
                    newln();
                    joinem("  NOTE: Picking ", fusing ? "tree fusing " : "tree hybridization ");
                    myp("to improve the trees found (score %.3f)", F);
                    newln();
                    if (fusing) newln();
                }
                if (!fusing) {
                    hybridizing = picked = true;
                    randinit();
                    seed = next_round_seed();
                    int total = hybrid_builds();
                    if (xmult_verbose) {
                        myp("  Will complete %i builds to input to hybridization (%i more needed) ", total,
                            total - xmult_replications);
                        newln();
                        newln();
                    }
                    score = std::min(score, nreplics(total - xmult_replications, seed));
                } else hybridizing = false;
            } else hybridizing = false;
        }
        bool level_changed = false;
        if (hybridizing && score > giveup && !stopped()) {
            score = handle_hybridizer(score, first);
            score = improve_round(score, first, true, level_changed);
        }
        if (fusing && score > giveup && !stopped()) {
            score = handle_fuser(score, first);
            score = improve_round(score, first, false, level_changed);
        }
        if (level_changed) since_check = difficult = 0;
        if (xmult_multiply && !stopped()) score = handle_fuser(score, first, true);
        if (xmult_hfuse && ++since_hfuse >= xmult_hfuse && !stopped()) {
            since_hfuse = 0;
            held = 0;
            score = handle_hybridizer(score, 0);
        }
        if (xmult_gfuse && ++since_gfuse >= xmult_gfuse && !stopped()) {
            since_gfuse = 0;
            held = 0;
            score = handle_fuser(score, 0);
        }
        if (score_better(score, best)) {
            best = score;
            if (xmult_update && score_better(score, target)) {
                target = score;
                hitsdone = 0;
                k = 0;
                since_gfuse = 0;
                hits_since_check = hits_since_stab = 0;
                first_consensus = true;
                consensus_made = false;
                cannot_stabilize = nullptr;
                have_prevcons = false;
                stabilizations = 0;
                interval = xmult_conbase;
                from_slot = 0;
            }
        }
        if (!stopped()) ++hitsdone;
        if (report_status && xreport_status_reps && current_replication % xreport_status_reps == 0 && !stopped())
            report_search_status(1, score);
        ++current_replication;
        // an interrupted round keeps what it found, even short of the target
        if (!xmult_keepall) clean_round(first, k, stopped() ? std::max(target, score) : target);
        else if (xmult_hits >= 2 && !xmult_update) clean_round(first, k, score);
        if (xmult_consense) {
            ++hits_since_check;
            ++hits_since_stab;
            if (hits_since_check >= interval) {
                int check = conisstable(scope.suboptimal_was + target, first_consensus, from_slot);
                bool stable = check > 0;
                // A strict consensus without groups keeps none whatever trees come,
                // and the consensus of the run would have none either: it is
                // folded into the run's consensus at once. The trees hang from the
                // outgroup: the node of all the other taxa is in every tree and is
                // no group.
                if (check >= 0 && have_prevcons && consensus_nodes(prevcontree) <= 1) {
                    cannot_stabilize = "it has no groups";
                    if (stabilizations) global_consense(stabilizations);
                }
                interval = std::max(xmult_confactor * hits_since_stab / 100, xmult_conbase);
                if (xmult_conmax) interval = std::min(interval, xmult_conmax);
                from_slot = trees_in_mem;
                if (stable) {
                    if (stabilizations < xmult_consense) stab_nodes[stabilizations] = static_cast<short>(consensus_nodes(prevcontree));
                    global_consense(stabilizations);
                    ++stabilizations;
                    hits_since_stab = 0;
                    interval = xmult_conbase;
                    first_consensus = true;
                } else first_consensus = false;
                if (xmult_verbose) {
                    newln();
                    newln();
                    myp("   Calculated consensus (%i nodes) (%s)\n", consensus_nodes(prevcontree), timestring());
                    if (!stabilizations) joinem("   Consensus not yet stabilized");
                    else {
                        myp("   Consensus stabilized %i times", stabilizations);
                        if (!stable) joinem(" (current is not yet stable)");
                    }
                    if (cannot_stabilize) myp("\n   Consensus cannot stabilize (%s)", cannot_stabilize);
                    else if (stabilizations < xmult_consense) myp("\n   Next consensus calculation: %i more hits", interval);
                    else joinem("\n   No need to continue searching...");
                    newln();
                    newln();
                }
                hits_since_check = 0;
                consensus_made = consensus_made || have_prevcons;
            }
        }
        if (stopped()) break;
    }
    report(best, user_target);
}

void xmult_run::report(double best, double user_target)
{
    search_report_scope reporting;
    --current_replication;
    report_search_status(1, -1);
    doing_a_search = 0;
    ranseed = scope.ranseed_was;
    if (!stopped()) joinem("Completed search.\n");
    else {
        newln();
        joinem("Search was interrupted...");
        newln();
    }
    show_numrearrangs();
    isaconstsch();
    suboptimal = xmult_keepall ? NO_SCORE : scope.suboptimal_was;
    // The run's best: that of the trees it made, each scored again, or the
    // best score its rounds reached when a tree kept has it (a round whose
    // best tree is one held before stores no copy of it). The trees held
    // before the run stay without making it.
    double own = NO_SCORE;
    clean_mem_trees("resulting", held, &own);
    if (score_is_kept(best)) own = std::min(own, best);
    best = own;
    if (consensus_made) {
        if (trees_in_mem < maxtrees) ++trees_in_mem;
        copy_xmult_tree(stabilizations ? globcontree : prevcontree, mem_tree[trees_in_mem - 1]);
    }
    put_in_autotreegroups(0, trees_in_mem, "new_tech_sch");
    suboptimal = scope.suboptimal_was;
    subcollawarn();
    macro_last_numhits = hitsdone;
    if (user_target < 0) myp("No target score defined.  Best score hit %i times.\n", hitsdone);
    else myp("Target score %s hit %i times.\n", treescoretxt(user_target), hitsdone);
    joinem("Best score:", " ", treescoretxt(best), ".  ");
    myp("%i trees retained.", trees_in_mem);
    if (consensus_made) {
        myp("\nConsensus (%i nodes, stabilized %i times) saved as tree %i",
            consensus_nodes(mem_tree[trees_in_mem - 1]), stabilizations, trees_in_mem - 1);
        if (stabilizations >= 2) {
            newln();
            joinem("Number of nodes in each stabilization: ");
            for (int i = 0; i < stabilizations && i < xmult_consense; ++i)
                myp(i ? ", %i" : "%i", stab_nodes[i]);
        }
    }
    if (cannot_stabilize && !stopped()) myp("\nThe consensus cannot stabilize (%s): search ended", cannot_stabilize);
    newln();
    doing_a_search = 1;
}

}  // namespace

void xmultcom()
{
    int c = peep();
    xmult_contaxa = nullptr;
    use_user_ss_insts = 0;
    if (c != '/' && c != ':' && c != ';' && c != '=') myerr("Wrong search argument: %c", c);
    if (c != ';') {
        int words = set_xmult_options();
        if (!words || c == ':') {
            notime();
            return;
        }
    }
    refuse_settings();
    search_begins();
    xmult_run run;
    run.run();
}
