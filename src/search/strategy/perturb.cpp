// The cycle machinery the ratchet and tree drifting share: seeds per cycle,
// autoconstrained search phases, the best score and the trees kept, and the
// periodic fusing of the trees a run has collected; and the readers of the
// option words both commands take.
#include "search/strategy/perturb.h"
#include "data/data.h"
#include "optim/weights.h"
#include "search/pack/constraints.h"
#include "search/pack/schdata.h"
#include "search/pack/scorecmp.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "search/strategy/fuse.h"
#include "search/strategy/sectors.h"
#include "search/swap/memtrees.h"
#include "search/swap/moves.h"
#include "search/swap/precheck.h"
#include "search/swap/swappers.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cctype>

bool scores_match(double a, double b) { return score_same(a, b); }

void store_when_room(short* tree)
{
    if (trees_in_mem < maxtrees) full_store_tree(tree, trees_in_mem);
}

void cycle_run::allocate(bool high)
{
    auto take = [high](uint32_t bytes) { return high ? hiram(bytes) : loram(bytes); };
    seeds = static_cast<uint32_t*>(take(static_cast<uint32_t>((cycles + 1) * sizeof(uint32_t))));
    bestcopy = static_cast<short*>(take(static_cast<uint32_t>((hinod + 1) * sizeof(short))));
    fuselist = nullptr;
    if (first >= 0 && fusefreq)
        fuselist = static_cast<short**>(take(static_cast<uint32_t>((realmaxtrees + fuserounds + 1) * sizeof(short*))));
    fusemark = first;
    since = 0;
}

void cycle_run::seed_cycle(int i)
{
    ranseed = static_cast<int>(seeds[i]);
    if (!ranseed) ranseed = 1;  // 0 would seed from the clock
    randinit();
    uint32_t next = static_cast<uint32_t>(riduda_rand());
    chkseed(seeds, i + 1, &next);
    // the generator goes on from the cycle's seed; the swappers do not reseed it
    ranseed = -1;
}

void cycle_run::constrain_before(int i)
{
    if (!hard) return;
    if (i % hard == 0 || i == cycles - 1) reset_constraints();
    else treecopy(tree, bufprvtree);
}

void cycle_run::constrain_after(int i)
{
    if (hard && i % hard && i != cycles - 1) create_temporary_constraints(tree, bufprvtree);
}

double cycle_run::search_phase()
{
    if (doautowt && slquickrat) {
        double score = schoptimize(tree, sch_score);
        if (scores_match(score, best)) return score;
    }
    double score = tbrswap(tree, 0, 0);
    if (hard) reset_constraints();
    return score;
}

bool cycle_run::stop_cuts_storing() { return doautowt && userstop && userstop != stop_give_up; }

bool cycle_run::store_new_best(short* t, double score)
{
    int slot = trees_in_mem;
    if (slot >= maxtrees) {
        // no room beside the run's trees: they go first
        reorganize_treechklist(first, score);
        store_when_room(t);
        return true;
    }
    // not stored as a duplicate of a tree kept, or cut by a stop
    if (!full_store_tree(t, slot) && doautowt && treechk[slot].score >= NO_SCORE) return false;
    drop_trees_over_best(first, score);
    return true;
}

void cycle_run::note_score(double score)
{
    // Inside a level of a recursive sectorial search the level's data are the
    // data set, and the level's best score is given back when it ends.
    if (ntax == realntax && !xmulting && (overall_bestscore < 0 || score < overall_bestscore)) overall_bestscore = score;
    report_search_status(0, score);
}

bool cycle_run::fuse_when_due(bool due)
{
    if (!fuselist || !due) return false;
    bool fusing = trees_in_mem - fusemark >= 3;
    if (fusing) {
        int n = trees_in_mem - first;
        int rounds = fuserounds < realmaxtrees - trees_in_mem ? fuserounds : realmaxtrees - trees_in_mem;
        for (int k = 0; k < n + rounds; ++k) fuselist[k] = mem_tree[first + k];
        int count = n;
        double fused = rounds > 0 ? dofuse(&count, fuselist, rounds, 0) : NO_SCORE;
        curalg = alg;
        if (fused < best && !scores_match(fused, best) && !stop_cuts_storing()) {
            // The fused trees of the best score are stored after the run's
            // trees (each one in a slot at or below its own), and only then
            // the worse go: a stop that cuts the scorings leaves the trees
            // stored so far.
            note_score(fused);
            bool copied = false;
            int before = trees_in_mem;
            for (int k = n; k < count; ++k) {
                if (!scores_match(schoptimize(fuselist[k], sch_score), fused)) continue;
                if (!copied) treecopy(fuselist[k], tree);
                copied = true;
                store_when_room(fuselist[k]);
            }
            if (trees_in_mem > before) {
                drop_trees_over_best(first, fused);
                best = fused;
            }
        } else if (fusedump) {
            // The group's trees worse than the best are dropped. Without a
            // suboptimal value that empties the group, and its trees of best
            // score are stored again from their slots; a slot is stored at or
            // below its own place, so no slot is overwritten before it is
            // read. A dropped slot still holds a stored tree with its
            // collapsed nodes marked: the marks go before it is evaluated.
            int before = trees_in_mem;
            reorganize_treechklist(first, best);
            for (int k = first; k < before && !suboptimal && trees_in_mem < maxtrees; ++k) {
                short* t = mem_tree[k];
                // under self-weighting a stop cuts the scoring (one may take
                // minutes): the trees left are kept with their stored scores
                bool cut = stop_cuts_storing();
                if (!cut) {
                    for (int j = 0; j < hinod; ++j) t[j] = static_cast<short>(parent_of(t, j));
                    double s = schoptimize(t, sch_score);
                    cut = doautowt && s >= NO_SCORE;
                    if (!cut) {
                        if (scores_match(s, best)) full_store_tree(t, trees_in_mem);
                        continue;
                    }
                }
                if (scores_match(treechk[k].score, best)) restore_stored_tree(k);
            }
        }
        since = 0;
    }
    fusemark = trees_in_mem;
    return fusing;
}

void read_fusefreq(int* freq, int* rounds)
{
    int n = gtnu();
    bool times = false;
    // an x marks the rounds unless a word goes on from it: "fusefreq 5
    // xfactor 2" sets the factor next
    int c = gtch();
    if (c == 'x' || c == 'X') {
        int after = gtch();
        ungtch();
        if (isalpha(after)) ungtch();
        else times = true;
    } else ungtch();
    if (!times && (n < 0 || n == 1 || n == 2 || n > 100)) errmsg("Give frequency for auto-fusing (3-100, no fusing = 0 )");
    if (times && (n == 1 || n == 2 || n > 100)) errmsg("Give frequency for auto-fusing (3-100, no fusing = 0 )");
    if (times) {
        int r = gtnu();
        if (r < 1 || r > 100) errmsg("Give number of rounds for auto-fusing (1-100)");
        *rounds = r;
    }
    *freq = n;
}

int read_limited(const char* missing, int max, const char* too_many)
{
    int n = gtnu();
    if (n < 0) errmsg(missing);
    if (max && n > max) myerr(too_many, n, max);
    return n;
}

int read_percentage()
{
    int n = gtnu();
    if (n < 0) errmsg("Give percentage of full swap to complete");
    if (n > 100) myerr("Percentage can't be %i (must be 0-100)", n);
    return n;
}

double read_positive_real(const char* missing, bool zero_allowed)
{
    double v = gtdouble();
    if (v < 0 || (!zero_allowed && v == 0)) errmsg(missing);
    return v;
}

bool start_cycle_command(const char* name, int (*set_options)())
{
    int c = peep();
    if (!isdigit(c) && c != ':' && c != ';' && c != '=') myerr("Wrong argument for %s: %c", name, c);
    if (c == '=' || c == ':') {
        int words = set_options();
        if (!words || c == ':') {
            notime();
            return false;
        }
    }
    notreeerror();
    return true;
}

void begin_cycle_status(search_alg alg)
{
    search_begins();
    randinit();
    current_replication = current_treenum = 0;
    overall_bestscore = -1;
    xreports = report_status + xreport_status_trees + xreport_status_reps + xreport_status_time;
    curalg = alg;
    report_search_status(0, -1);
    schgettree(mem_tree[0]);
}

void end_cycle_status(int count, double score)
{
    if (!(xreport_status_reps && count % xreport_status_reps == 0)) report_search_status(1, score);
    doing_a_search = 0;
}

void report_cycle_run(int count, double score, const char* what, bool autoconst, const char* group)
{
    if (userstop) {
        newln();
        joinem("Search was interrupted...");
        newln();
    }
    // the best of the trees kept, each scored again
    score = clean_mem_trees("resulting");
    put_in_autotreegroups(0, trees_in_mem, group);
    joinem(intvert(count), " ", what, " completed");
    if (autoconst) joinem(" (autoconstrained)");
    joinem(".");
    newln();
    show_numrearrangs();
    isaconstsch();
    joinem("Saved ", intvert(trees_in_mem), " trees of score ", treescoretxt(score));
    if (suboptimal) joinem("-", treescoretxt(score + suboptimal));
    joinem(".");
    newln();
    doing_a_search = 1;
}
