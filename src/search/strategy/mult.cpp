// The command "mult": its options and settings text, and the replications of
// Wagner addition and swapping it runs inside the search bracket. The Wagner
// builders and the swappers belong to search/swap; the swapping settings of
// "bbreak" to bbreak.cpp.
#include "search/strategy/mult.h"
#include "data/data.h"
#include "optim/weights.h"
#include "search/pack/schdata.h"
#include "search/pack/scorecmp.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "search/strategy/bbreak.h"
#include "search/strategy/drift.h"
#include "search/strategy/options.h"
#include "search/strategy/ratchet.h"
#include "search/swap/collapsers.h"
#include "search/swap/memtrees.h"
#include "search/swap/precheck.h"
#include "shell/arena.h"
#include "shell/commands.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Option words in matching order: the first that the typed letters begin wins.
enum mult_option {
    MULT_REPLICATIONS, MULT_SPR, MULT_TBR, MULT_WAGNER, MULT_NORATCHET, MULT_RATCHET, MULT_NODRIFT, MULT_IAS,
    MULT_SAS, MULT_RAS, MULT_CAS, MULT_FAS, MULT_OUTFREQ, MULT_NOWCLUSTER, MULT_WCLUSTER, MULT_DRIFT, MULT_HOLD,
    MULT_KEEPALL, MULT_NOKEEPALL, NUM_MULT_OPTIONS
};

// Indexed by mult_option, so the words and the enumerators must keep the same order and change
// together. Order also settles short forms: "r" gives replications, "ra" ratchet, and it takes the
// whole "ras" to reach ras.
const char* const mult_words[NUM_MULT_OPTIONS] = {
    "replications", "spr", "tbr",  "wagner",  "noratchet",  "ratchet", "nodrift", "ias",     "sas",      "ras",
    "cas",          "fas", "outfreq", "nowcluster", "wcluster", "drift",   "hold",    "keepall", "nokeepall"};

// A negative number from gtnu becomes ALL_ACTIVE_TAXA. Zero passes through unchanged, and since
// the settings double as switches, a look-ahead of 0 leaves that kind of sequence off.
int lookahead()
{
    int n = gtnu();
    return n < 0 ? ALL_ACTIVE_TAXA : n;
}

// Zero is accepted; a negative result is refused. The return after errmsg relies on errmsg not
// coming back.
int needed_number(const char* prompt, const char* missing)
{
    ask(prompt);
    int n = gtnu();
    if (n < 0) errmsg(missing);
    return n;
}

// Checks the upper limit only. A negative count passes on purpose: multcom calls this before it
// replaces a negative count with mult_replications.
void check_replications(int n)
{
    if (n > MAX_MULT_REPLICATIONS)
        myerr("Can't do %i random addition sequences (max=%i)", n, MAX_MULT_REPLICATIONS);
}

// Writes straight into the global settings as each word is read, so options stay in force for
// later commands, and those read before a faulty word have already been applied.
void apply_mult_option(int option)
{
    switch (option) {
    case MULT_REPLICATIONS: {
        int n = needed_number("reps", "Give number of mult replications");
        check_replications(n);
        mult_replications = n;
        break;
    }
    // The swapper pointer is also the mode of the run: null means Wagner trees only, and the rest
    // of the code compares it with sprswap and tbrswap to choose phases and texts.
    case MULT_SPR: mult_swapper = sprswap; break;
    case MULT_TBR: mult_swapper = tbrswap; break;
    case MULT_WAGNER: mult_swapper = nullptr; break;
    case MULT_NORATCHET: mult_ratchet_iters = 0; break;
    case MULT_NODRIFT: mult_drift = 0; break;
    // Copies the ratchet's iteration count as it stands now; a later change of ratiters does not
    // reach mult until "ratchet" is given again.
    case MULT_RATCHET: mult_ratchet_iters = ratiters; break;
    case MULT_DRIFT: mult_drift = 1; break;
    // The kinds of addition sequence exclude each other: each of these cases clears the settings
    // of the others, so at most one of informative_addseqs and selected_addseqs is set here, and
    // "ras" clears both.
    case MULT_IAS:
        informative_addseqs = lookahead();
        use_minimum_addseq = selected_addseqs = 0;
        break;
    case MULT_SAS:
    case MULT_CAS:
    case MULT_FAS:
        selected_addseqs = lookahead();
        informative_addseqs = 0;
        // The same numbers index the texts in show_mult_options: 0 for sas, 1 for cas, 2 for fas.
        use_minimum_addseq = option == MULT_SAS ? 0 : option == MULT_CAS ? 1 : 2;
        break;
    case MULT_RAS: informative_addseqs = use_minimum_addseq = selected_addseqs = 0; break;
    case MULT_OUTFREQ:
        user_cuts_for_report = needed_number("outfreq", "Give number of clippings between reports");
        break;
    case MULT_NOWCLUSTER: cluster_wagner = 0; break;
    case MULT_WCLUSTER:
        cluster_wagner =
            needed_number("number of taxa", "Expected number of taxa above which wagner trees use node-clusters");
        break;
    case MULT_HOLD: mult_hold = needed_number("hold", "Give number of trees per replication"); break;
    case MULT_KEEPALL: mult_keepall = 1; break;
    case MULT_NOKEEPALL: mult_keepall = 0; break;
    default: break;
    }
}

// An interval of 0 turns the report off, and testing it first also avoids a division by zero. With
// an interval of 10, counts 10, 20 and 30 report.
void mult_status_every(int count, int every, double score)
{
    if (every && count % every == 0) report_search_status(1, score);
}

// Under self-weighting a stop may cut the scoring of the replication's tree
// (one may take minutes): the replication then ends uncounted, as one cut
// while its Wagner tree is built, and its tree is not kept.
static bool cut_by_stop(double score) { return userstop && doautowt && score >= NO_SCORE; }

// State of one mult run.
struct mult_run {
    int reps;
    // ranseed as the user set it. The run overwrites the global with replication seeds and with
    // -1, so every way out of run puts this value back.
    int user_seed;
    // Entry k-1 seeds replication k. Replication k also hands chkseed index k, so the array needs
    // reps + 1 entries: with 10 replications the last index used is 10.
    uint32_t* seeds = nullptr;
    int first = 0;                        // first slot of this run
    double best = NO_SCORE;
    // Counted replications whose score equals the best; goes back to 1 when a better score
    // appears.
    int hits = 0;
    int done = 0;
    int swapped = 0;                      // trees swapped, for the status reports
    // Speaks only of replications that reached the current best score, since a better score sets
    // it afresh.
    bool overflowed = false;
    bool buffer_full = false;
    double added = 0;                     // added to suboptimal under extended implied weighting

    // Swaps the replication's trees in turn, from slot u, while new ones come.
    double swap_all(int u, double score)
    {
        // The swapper may add trees behind j while it works, so trees_in_mem is read again on each
        // pass and the loop ends once no unswapped tree is left.
        int j = u;
        while (j < trees_in_mem && !stop_between_replications()) {
            if (dozolf && suboptimal) suboptimal_limit = 1e10;
            ranseed = -1;
            current_treenum = j;
            if (j == u) landmark_margin_restart();
            schgettree(mem_tree[j]);
            double s = mult_swapper(anx, u, maxtrees);
            ranseed = user_seed;
            if (score_better(s, score)) {
                set_suboptimal_limit(s);
                score = s;
                // A better score sends the loop back to the replication's first slot under the new
                // suboptimal limit. With trees in slots 4 to 6, an improvement found from slot 5
                // resumes at 4; an equal or worse score goes on to 6.
                j = u;
            } else {
                ++j;
            }
            if (report_status && xreport_status_trees) {
                mult_status_every(++swapped, xreport_status_trees, s);
                if (userstop) break;
            }
        }
        return score;
    }

    // The swapper of the replication on the tree in anx (slot u).
    void swap_replication(int u, double& score, bool skip_spr)
    {
        bool one_tree = mult_hold <= 1;
        // under self-weighting the SPR swapper left the tree with its score
        // and sets: scoring it again would take as long as a whole scoring
        if (doautowt && !skip_spr && score < NO_SCORE) ref_sl_score = score;
        int fresh = one_tree && mult_swapper != sprswap ? check_if_nutree(anx, u) : full_store_tree(anx, u);
        if (!fresh) {
            // A tree not taken as new is not swapped, but the caller still needs its score: when
            // the SPR phase was skipped, score is still NO_SCORE here.
            score = schoptimize(anx, sch_score);
            return;
        }
        curalg = mult_swapper == tbrswap ? alg_tbr : alg_spr;
        if (!one_tree) {
            score = swap_all(u, score);
        } else if (mult_swapper == tbrswap) {
            landmark_margin_restart();
            // The last argument of tbrswap tells the two cases apart: -1 when an SPR phase has
            // already worked on this tree, 0 when it was skipped.
            int limit = 0;
            if (!skip_spr) limit = -1;
            else if (use_prearrangs) use_prearrangs = 2;
            score = tbrswap(anx, 0, limit);
            ref_sl_score = score;
            full_store_tree(anx, u);
        }
    }

    // TBR, then the ratchet and drifting on the replication's tree (slot u);
    // false when a stop request ended the replication before them.
    bool perturb_replication(int u, double& score)
    {
        // TBR runs here even when the chosen swapper is SPR. Its tree is stored in slot u before
        // the ratchet and drifting start from it; when both run, drifting comes second and its
        // score is the one returned.
        curalg = alg_tbr;
        landmark_margin_restart();
        score = tbrswap(anx, 0, 0);
        ref_sl_score = score;
        full_store_tree(anx, u);
        if (userstop) return false;
        if (mult_ratchet_iters) score = ratatree(anx, u, nullptr, 0);
        if (mult_drift) score = dftree(anx, u, nullptr, 0);
        return true;
    }

    // One replication into slot u; false when a stop request ended it uncounted.
    bool replicate(double& score)
    {
        // Needs a free slot at trees_in_mem, which replications checks before each call. The
        // Wagner tree is built directly in that slot, then copied to anx for scoring and swapping.
        int u = trees_in_mem;
        ranseed = static_cast<int>(seeds[current_replication - 1]);
        randinit();
        curalg = alg_wagner;
        current_treenum = u;
        wagner(mem_tree[u], ranseed);
        // The next replication's seed is drawn right after the Wagner tree and before any
        // swapping, so the random numbers that swapping uses up cannot change the later addition
        // sequences.
        uint32_t next = static_cast<uint32_t>(riduda_rand());
        chkseed(seeds, current_replication, &next);
        ranseed = -1;
        if (userstop) return false;
        // Narrows maxtrees to this replication's share. With 40 trees held, a hold of 10 and real
        // room for 100, the limit is 50; with 95 held it is 100. Comparing against the remaining
        // room keeps a very large hold from overflowing the sum. The run restores the full limit
        // at its end.
        maxtrees = mult_hold < real_maxtrees - trees_in_mem ? trees_in_mem + mult_hold : real_maxtrees;
        bool perturb = mult_ratchet_iters || mult_drift;
        if (!mult_swapper && !mult_ratchet_iters) {
            schgettree(mem_tree[u]);
            score = schoptimize(anx, sch_score);
            if (cut_by_stop(score)) return false;
            ref_sl_score = score;
            report_search_status(0, score);
            full_store_tree(anx, u);
            return true;
        }
        // The SPR phase before TBR is left out whenever actlandnc is set, or on request when one
        // tree is held. The exception is a hold of 1 with SPR as the swapper: there this phase is
        // the swapping itself.
        bool skip_spr =
            actlandnc || (mult_hold <= 1 && skip_spr_phase && !(mult_hold == 1 && mult_swapper == sprswap));
        schgettree(mem_tree[u]);
        if (skip_spr) {
            score = NO_SCORE;
        } else {
            curalg = alg_spr;
            score = sprswap(anx, 0, 0);
            if (cut_by_stop(score)) return false;
            if (userstop && doautowt) {
                // the swapper left the tree in hand with its score and sets;
                // scoring it again for the TBR phase may take minutes
                ref_sl_score = score;
                full_store_tree(anx, u);
                return true;
            }
        }
        bool one_tree = mult_hold <= 1;
        if (perturb) {
            if (!perturb_replication(u, score)) return false;
        } else {
            swap_replication(u, score, skip_spr);
            if (cut_by_stop(score)) return false;
        }
        // With several trees held, swap_all counts and reports each tree it swaps, so only
        // one-tree replications are counted here.
        if (one_tree && !userstop && report_status && xreport_status_trees)
            mult_status_every(++swapped, xreport_status_trees, score);
        return true;
    }

    // Sets up the seeds and the global search state, runs the replications, then undoes its
    // changes before reporting. What is changed here must be put back both in the catch and on the
    // normal path, because these globals outlive the command.
    void run()
    {
        char* himark = hisegis();
        seeds = hi_alloc<uint32_t>(static_cast<uint32_t>(reps + 1));
        randinit();
        seeds[0] = static_cast<uint32_t>(riduda_rand());
        first = trees_in_mem;
        overall_bestscore = -1;
        current_treenum = current_replication = 0;
        curalg = alg_wagner;
        xreports = report_status + xreport_status_trees + xreport_status_reps + xreport_status_time;
        report_search_status(0, -1);
        if (dozolf && xdozolf_stat) added = 1e-8;
        // Taken off again on both ways out; on the normal one this happens before report, which
        // therefore works with the user's own value.
        suboptimal += added;
        try {
            replications();
        } catch (...) {
            ranseed = user_seed;
            maxtrees = real_maxtrees;
            suboptimal -= added;
            throw;
        }
        search_report_scope reporting;
        ranseed = user_seed;
        hiset(himark);
        maxtrees = real_maxtrees;
        // After a full run the loop leaves the counter one past the end: 10 replications end at
        // 11, and report must print 10. A stop leaves it at the replication in hand, and a full
        // buffer has already set it to the number done.
        if (!userstop && !buffer_full) --current_replication;
        if (!buffer_full) report_search_status(1, -1);
        doing_a_search = 0;
        suboptimal -= added;
        report();
        doing_a_search = 1;
    }

    void replications()
    {
        // The counter advances only at the bottom, after a replication that was counted and not
        // stopped, so the early returns leave it where the work ended.
        for (current_replication = 1; current_replication <= reps;) {
            if (trees_in_mem == real_maxtrees) {
                current_replication = done;
                report_search_status(1, -1);
                myp("\nNOTE: Search terminated after replication %i (tree buffer full)\n", done);
                buffer_full = true;
                return;
            }
            if (stop_between_replications()) return;
            double score = NO_SCORE;
            // An uncounted replication touches neither hits, done nor best, though it may have
            // left trees in memory; report looks at those separately.
            if (!replicate(score)) return;
            // Scores 105, 100, 102, 100 end with best 100, hits 2 and done 4: the second score
            // resets the hits, the third only counts as done, the fourth ties.
            if (score_same(score, best)) {
                ++hits;
                // maxtrees is still the share replicate set, so equality means this replication
                // used up its own allowance, not necessarily the whole buffer.
                if (trees_in_mem == maxtrees) overflowed = true;
            } else if (score_better(score, best)) {
                best = overall_bestscore = score;
                hits = 1;
                overflowed = trees_in_mem == maxtrees;
            }
            ++done;
            // A replication that finished despite a stop request has been counted by now; only
            // then does the loop end.
            if (userstop) return;
            if (xreport_status_reps && done % xreport_status_reps == 0) {
                report_search_status(1, score);
                if (userstop) return;
            }
            ++current_replication;
        }
    }

    void report()
    {
        if (userstop) {
            joinem("\nSearch was interrupted...");
            newln();
        } else if (!buffer_full) {
            myp("Completed %i random addition sequences.\n", current_replication);
        }
        if (mult_swapper) {
            show_numrearrangs();
        }
        isaconstsch();
        if (mult_swapper) landmark_margin_measure(1, 0);
        if (mult_swapper == tbrswap && tbr_distlim)
            myp("Note: TBR limited to moves within %i nodes of original position.\n", tbr_distlim);
        // This run's best: that of its replications, the score the hits
        // count, when a tree kept has it (a replication that found a tree
        // held before stores nothing); but a replication that filled its
        // share may have reached a tree it had no room for, and one that a
        // stop cut may have stored trees better than the score it returned:
        // then the best of the trees this run stored. Trees held before the
        // run stay without making it.
        double own = best_stored_score(first);
        if (score_is_kept(best)) own = std::min(own, best);
        int group_from = first;
        // Cleaning works on the whole buffer and can shift trees, so first may no longer mark this
        // run's start and the group is made from slot 0. With keepall nothing moves and the group
        // holds this run's trees only.
        if (!mult_keepall) {
            if (doautowt || mult_ratchet_iters) clean_mem_trees("resulting");
            else quick_clean_mem_trees(own);
            group_from = 0;
        }
        put_in_autotreegroups(group_from, trees_in_mem, "random_addseqs");
        subcollawarn();
        macro_last_numhits = hits;
        joinem("Best score hit ", intvert(hits), " times out of ", intvert(done));
        if (overflowed) joinem(" (some replications overflowed)");
        joinem(".\nBest score", mult_swapper == sprswap ? " (SPR):" : mult_swapper ? " (TBR):" : ":", " ",
               treescoretxt(own), ".  ", intvert(trees_in_mem), " trees retained.");
        newln();
    }
};

}  // namespace

int set_mult_options()
{
    return read_option_words(mult_words, NUM_MULT_OPTIONS, "mult", apply_mult_option, show_mult_options);
}

void show_mult_options()
{
    tojoin("\nSettings for multiple random addition sequences:\n     * ");
    int ahead = 0;
    if (informative_addseqs) {
        tojoin(intvert(mult_replications));
        tojoin(" taxon sequences chosen for informativeness\n       (look ahead ");
        ahead = informative_addseqs;
    } else if (selected_addseqs) {
        static const char* const kinds[3] = {
            " taxon sequences chosen for max. difference best/worst locations\n       (look ahead ",
            " taxon sequences - closest taxa added first\n       (look ahead ",
            " taxon sequences - furthest taxa added first\n       (look ahead "};
        tojoin(intvert(mult_replications));
        // A kind outside 0 to 2 falls back to the first text, so the index stays within the array.
        tojoin(kinds[use_minimum_addseq >= 0 && use_minimum_addseq <= 2 ? use_minimum_addseq : 0]);
        ahead = selected_addseqs;
    } else {
        tojoin(intvert(mult_replications));
        tojoin(" random sequences");
    }
    if (ahead) {
        // ALL_ACTIVE_TAXA is the marker lookahead stores when no number was given, so it is shown
        // in words and not as a count.
        if (ahead == ALL_ACTIVE_TAXA) tojoin("all active taxa)");
        else joinem(intvert(ahead), " active taxa)");
    }
    joinem("\n     * ");
    if (cluster_wagner) joinem("Using node-clusters for wagner trees of ", intvert(cluster_wagner), " taxa or more\n     * ");
    joinem("saving up to ", intvert(mult_hold), " trees per replication\n     * ");
    if (!mult_swapper) joinem("not ");
    joinem("swapping trees ", mult_swapper == sprswap ? "with SPR" : "with TBR", "\n     * ");
    if (mult_ratchet_iters && mult_swapper)
        joinem("doing ", intvert(mult_ratchet_iters), " ratchet iterations per replication\n     * ");
    joinem(mult_keepall ? "keeping the trees from all replications" : "keeping only the best trees found", "\n\n");
    notime();
}

void collect_and_reset_mult_options(int save)
{
    saved_mult_settings_rec& s = saved_mult_settings;
    if (save) {
        // Filled by position, so the order here must match the fields of the record. A setting
        // added to the record also needs its line in the restoring half below.
        s = {mult_swapper, mult_ratchet_iters, mult_drift, mult_hold, selected_addseqs, mult_replications};
        return;
    }
    mult_swapper = s.swapper;
    mult_ratchet_iters = s.ratchet_iters;
    mult_drift = s.drift;
    mult_hold = s.hold;
    selected_addseqs = s.selected;
    mult_replications = s.replications;
}

void multcom()
{
    // Taken before anything else, because the run changes ranseed and needs this value to restore
    // it.
    int user_seed = ranseed;
    int n = gtnu();
    int c = peep();
    if (!isdigit(c) && c != ':' && c != ';' && c != '=') myerr("Wrong argument for mult: %c", c);
    if (c == '=' || c == ':') {
        int words = set_mult_options();
        // After '=' the search goes on only if option words were read; after ':' the options are
        // set and no search runs.
        if (!words || c == ':') {
            notime();
            return;
        }
    }
    check_replications(n);
    int reps = n >= 0 ? n : mult_replications;
    needs_data("mult");
    if (mult_ratchet_iters) check_ratchet_kinds();
    int room = maxtrees - trees_in_mem;
    // Only a warning: replications itself ends the search when the buffer is full. With 50 trees
    // held, a hold of 10 and 20 replications, 250 is compared with maxtrees. The product is taken
    // in long long so that large settings cannot overflow int.
    if (mult_swapper && trees_in_mem + static_cast<long long>(mult_hold) * reps > maxtrees) {
        snprintf(aprinbuf, sizeof aprinbuf,
                 "%i reps. with %i trees each exceeds available treespace (%i)\n"
                 "Search may have to be interrupted if tree-buffer is filled",
                 reps, mult_hold, room);
        warnem(aprinbuf);
    } else if (!mult_swapper && trees_in_mem + reps > maxtrees) {
        snprintf(aprinbuf, sizeof aprinbuf, "Doing %i wagner trees may fill memory (available treespace is %i)", reps,
                 room);
        warnem(aprinbuf);
    }
    search_begins();
    // A count given on the command line becomes the new default, but only once the checks above
    // have passed.
    mult_replications = reps;
    mult_run run{reps, user_seed};
    run.run();
}
