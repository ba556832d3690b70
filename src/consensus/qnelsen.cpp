// "qnelsen": estimates the strict consensus of the most parsimonious trees by
// a number of quick searches from different seeds. Each run's strict
// consensus and best score are kept; the strict consensus of the best runs is
// combined with the majority-rule consensus of the runs kept by score.
#include "consensus/qnelsen.h"
#include "consensus/resample.h"
#include "consensus/strict.h"
#include "data/data.h"
#include "optim/optim_state.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "search/pack/evaluate.h"
#include "search/pack/schdata.h"
#include "search/pack/treeconv.h"
#include "search/swap/memtrees.h"
#include "shell/arena.h"
#include "shell/blocks.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cctype>
#include <cstring>

namespace {

// A number after an option word (-1 when none follows).
int qnelsen_option_number() { return gtnu(); }

void read_qnelsen_options(signed char*& list)
{
    for (;;) {
        int c = next_jak_option(jak_block::qnelsen, list);
        if (c == ';') return;
        if (c == '/' || c == '[') continue;
        if (c != 'a') myerr("Unexpected symbol found on resampling options: %c", c);
        const char* word = cmdname;
        if (!brevcomp(word, "replications")) {
            qnelreps = replications_option(qnelsen_option_number());
        } else if (!brevcomp(word, "allow")) {
            allow_all_commands = 1;
        } else if (!brevcomp(word, "select") || !brevcomp(word, "strictperc")) {
            bool select = !brevcomp(word, "select");
            int n = qnelsen_option_number();
            if (n < 0 || n > 100) errmsg("Must specify a percentage 0-100");
            (select ? qnelselect : qnelstrictperc) = n;
        } else if (!brevcomp(word, "majorcut")) {
            int n = qnelsen_option_number();
            if (n < 50 || n > 100) errmsg("Must specify a cut for the majority part, 50-100");
            qnelcut = n;
        }
        // other words are passed over
    }
}

// Keeps the entries whose keep flag is set, in order; returns how many.
int compact_runs(short** trees, double* scores, const bool* keep, int n)
{
    int m = 0;
    for (int u = 0; u < n; ++u) {
        if (!keep[u]) continue;
        trees[m] = trees[u];
        scores[m] = scores[u];
        ++m;
    }
    return m;
}

// Best score of the trees the block left in memory, each scored on a packed
// copy: the trees stay as the block left them, for the run's consensus. The
// searches leave trees of the active taxa; one read by the block may hold
// inactive taxa too, which the packed data lack, and which are pruned from the
// copy. A tree that lacks an active taxon has no score to compare and is
// passed over (no tree: the worst score).
double best_score_in_memory()
{
    double best = 4294967295.0;
    if (!trees_in_mem) return best;
    schpack(false);
    low_mark mark;
    short* copy = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    char* inactive = lo_alloc<char>(static_cast<uint32_t>(nodz + 1));
    for (int x = 0; x < nt; ++x) inactive[x] = !taxact[x];
    for (int t = 0; t < trees_in_mem; ++t) {
        const short* tree = mem_tree[t];
        bool whole = true, extra = false;
        for (int x = 0; x < nt; ++x) {
            if (taxact[x] && !tree[x]) whole = false;
            if (!taxact[x] && tree[x]) extra = true;
        }
        if (!whole) continue;
        for (int v = 0; v < nodz; ++v) copy[v] = static_cast<short>(parent_of(tree, v));
        if (extra) pruntaxa(copy, inactive);
        pack_one_tree(copy);
        double s = schoptimize(schgettree(copy), sch_score);
        if (s < best) best = s;
    }
    return best;
}

} // namespace

void qnelsencom()
{
    double start = 0;
    timeset(&start);
    jak_guard();
    allow_all_commands = 0;
    wipetag(&schtag);
    wipetag(&opttag);
    signed char* list = nullptr;
    jak_options_guard refused;
    read_qnelsen_options(list);
    refused.accepted();
    if (autocollapse_searches) {
        warnem("Auto-collapse searches will be turned off to estimate consensus");
        autocollapse_searches = 0;
    }
    const char* block = jak_commands(jak_block::qnelsen);
    const unsigned char user_breakable = breakable;
    keep_setting<unsigned char> keep_silent(silent);
    keep_setting<unsigned char> keep_warning(warning, 0);
    keep_setting<int> keep_collapse(collapse_consensuses);
    keep_setting<unsigned char> keep_breakable(breakable);
    keep_setting<int> keep_jaking(jaking);
    const jak_run run;

    int reps = qnelreps;
    uint32_t* seeds = lo_alloc<uint32_t>(static_cast<uint32_t>(reps + 1));
    seeds[0] = jak_first_seed();
    short** runs = lo_alloc<short*>(static_cast<uint32_t>(reps + 3));
    for (int u = 0; u < reps + 3; ++u) runs[u] = zlo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    double* scores = lo_alloc<double>(static_cast<uint32_t>(reps + 1));
    bool* keep = lo_alloc<bool>(static_cast<uint32_t>(reps + 1));
    jak_lock lock;
    int n = 0;
    try {
        jak_replications replications;
        for (int u = 0; u < reps && !stop_between_replications(); ++u) {
            dildit(u, reps, "Estimating");
            jak_next_seed(seeds, u);
            trees_in_mem = 0;
            relative_suboptimal = suboptimal = 0;
            jaking = 1;
            fake_cmd_loop(block);
            refused.searched();
            jaking = 1;
            // a replication cut short by a stop is not counted
            if (userstop) break;
            scores[n] = best_score_in_memory();
            suboptimal = run.user_subopt;
            relative_suboptimal = run.user_relsubopt;
            do_strict_for_jak(runs[n], list, 1);
            ++n;
            run.after_replication();
        }
    } catch (...) {
        run.undo();
        throw;
    }
    run.finish();
    jaking = run.user_jaking;
    if (!n) {
        run.give_back();
        // stopped before a run was completed: that is its report, no error
        if (!userstop) errmsg("No runs completed: consensus not estimated");
        spewem("No runs completed: consensus not estimated");
        newln();
        return;
    }

    int excluded = 0;
    short* estimate = runs[reps + 2];
    try {
        // runs kept by score: enough other runs score the same or worse
        if (qnelselect < 100) {
            for (int u = 0; u < n; ++u) {
                int worse = 0;
                for (int v = 0; v < n; ++v)
                    if (v != u && scores[v] >= scores[u]) ++worse;
                keep[u] = worse * 100 / n >= qnelselect;
            }
            n = compact_runs(runs, scores, keep, n);
        }
        // the strict part: the runs with few strictly better runs, and always the best
        double best = scores[0];
        for (int u = 1; u < n; ++u)
            if (scores[u] < best) best = scores[u];
        short** strict_runs = lo_alloc<short*>(static_cast<uint32_t>(n + 1));
        int k = 0;
        for (int u = 0; u < n; ++u) {
            int better = 0;
            for (int v = 0; v < n; ++v)
                if (v != u && scores[v] < scores[u]) ++better;
            if (scores[u] == best || better * 100 / n < qnelstrictperc) strict_runs[k++] = runs[u];
        }
        if (list)
            for (int t = 0; t < nt; ++t) excluded += list[t] > 0;
        short* strict_part = runs[reps];
        short* major_part = runs[reps + 1];
        int32_t* counts = zlo_alloc<int32_t>(static_cast<uint32_t>(nodz + 1));
        count_for_jak(strict_runs, k, strict_part, 100, nullptr, counts);
        count_for_jak(runs, n, major_part, qnelcut, nullptr, counts);
        short* pair[2] = {strict_part, major_part};
        count_for_jak(pair, 2, estimate, 100, list, counts);
    } catch (...) {
        // no room to sum the runs up: the trees in memory as they were
        run.give_back();
        throw;
    }
    wipetag(&jaktag);
    memcpy(mem_tree[0], estimate, sizeof(short) * nodz);
    trees_in_mem = 1;

    snprintf(treetitle, sizeof treetitle, "Estimated consensus, %i nodes", mem_tree[0][nt] - nt - 1);
    size_t len = strlen(treetitle);
    if (excluded) len += snprintf(treetitle + len, sizeof treetitle - len, " (%i taxa excluded)", excluded);
    if (use_constraints) len += snprintf(treetitle + len, sizeof treetitle - len, ", constrained");
    snprintf(treetitle + len, sizeof treetitle - len, ", saved as tree 0");
    breakable = user_breakable;
    silent = run.user_silent;
    tplotmem();
    drawtree(mem_tree[0], nt);
    newln();
    if (use_constraints) {
        spewem("Note: consensus estimated with currently defined constraints.");
        newln();
    }
    if (timeit == 1) {
        myp("%.2f secs. to complete estimation", lapsed(start));
        newln();
    }
}
