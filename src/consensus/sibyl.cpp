// The backwards jackknife ("resample sibyl") and "lastsibyl". Each
// replication deletes characters at random, runs the block of search
// commands and compares the strict consensus of the trees found with the
// trees that were in memory before: the share of its groups present in all
// of them or compatible with one, the same normalized by the groups a fully
// resolved tree has, the distortion coefficients both ways, and, against one
// chosen tree, the groups wrong and missed. The block, the seeds, the saved
// weights and the consensus of a replication are those of "resample".
#include "consensus/sibyl.h"
#include "consensus/resample.h"
#include "data/data.h"
#include "optim/dummies.h"
#include "optim/optim_state.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "shell/arena.h"
#include "shell/blocks.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/keep.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>

namespace {

#define SIBYL_FILE_STATE(X, A) \
    X(setting, int, sibylreps, 10)                           /* replications; "resample sibyl replications" */ \
    X(setting, int, sibylprob, 33)                           /* deletion probability; "resample sibyl probability" */ \
    A(state, long, sibylsums, [10], {})                      /* the ten proportions x 10000 summed over the last run */ \
    X(state, int, sibyldone, 0)                              /* replications completed in the last run */
VUK_FILE_STATE(SIBYL_FILE_STATE)
#undef SIBYL_FILE_STATE

enum { SUPPORTED, COMPATIBLE, NORM_SUPPORTED, NORM_COMPATIBLE, DISTORT_ON_OLD, DISTORT_OF_OLD, WRONG, WRONG_INCOMPATIBLE,
       MISSED, MISSED_INCOMPATIBLE };

// The groups of one tree as taxon sets within the taxa compared (those
// neither left out nor missing from the replication's consensus), each once,
// with their hashes in increasing order for look-ups.
struct sibyl_tree_groups {
    int n = 0;
    int words = 0;
    uint64_t* sets = nullptr;
    uint64_t* hashes = nullptr;
    const uint64_t* row(int i) const { return sets + static_cast<size_t>(i) * words; }
};

uint64_t set_hash(const uint64_t* set, int words)
{
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (int w = 0; w < words; ++w) h = (h ^ set[w]) * 0xff51afd7ed558ccdull;
    return h;
}

int set_size(const uint64_t* set, int words)
{
    int n = 0;
    for (int w = 0; w < words; ++w) n += std::popcount(set[w]);
    return n;
}

// A node makes a group when it holds at least two of the taxa compared, not
// all of them, and fewer than its ancestor (a node with as many taxa as its
// ancestor repeats the ancestor's group). Taken low in the arena.
sibyl_tree_groups groups_of(const short* tree, const uint64_t* universe, int words)
{
    sibyl_tree_groups g;
    g.words = words;
    int top = tree[nt];
    int all = set_size(universe, words);
    uint64_t* nodes = node_taxon_sets(tree, words);
    for (int v = nt; v < top; ++v)
        for (int w = 0; w < words; ++w) nodes[v * words + w] &= universe[w];
    g.sets = lo_alloc<uint64_t>(static_cast<uint32_t>(top * words + 1));
    g.hashes = lo_alloc<uint64_t>(static_cast<uint32_t>(top + 1));
    int* order = lo_alloc<int>(static_cast<uint32_t>(top + 1));
    for (int v = nt + 1; v < top; ++v) {
        const uint64_t* set = nodes + v * words;
        int size = set_size(set, words);
        if (size < 2 || size >= all) continue;
        if (size == set_size(nodes + tree[v] * words, words)) continue;
        order[g.n++] = v;
    }
    std::sort(order, order + g.n, [&](int a, int b) { return set_hash(nodes + a * words, words) < set_hash(nodes + b * words, words); });
    for (int i = 0; i < g.n; ++i) {
        memcpy(g.sets + static_cast<size_t>(i) * words, nodes + order[i] * words, sizeof(uint64_t) * words);
        g.hashes[i] = set_hash(nodes + order[i] * words, words);
    }
    return g;
}

bool present(const uint64_t* set, const sibyl_tree_groups& g)
{
    uint64_t h = set_hash(set, g.words);
    for (int i = static_cast<int>(std::lower_bound(g.hashes, g.hashes + g.n, h) - g.hashes); i < g.n && g.hashes[i] == h; ++i)
        if (!memcmp(g.row(i), set, sizeof(uint64_t) * g.words)) return true;
    return false;
}

// The set can join the tree's groups: each group is disjoint from it, holds
// it or lies within it.
bool compatible(const uint64_t* set, const sibyl_tree_groups& g)
{
    for (int i = 0; i < g.n; ++i) {
        const uint64_t* h = g.row(i);
        bool meet = false, set_out = false, h_out = false;
        for (int w = 0; w < g.words; ++w) {
            meet |= (set[w] & h[w]) != 0;
            set_out |= (set[w] & ~h[w]) != 0;
            h_out |= (h[w] & ~set[w]) != 0;
        }
        if (meet && set_out && h_out) return false;
    }
    return true;
}

long share(int part, int whole) { return whole > 0 ? static_cast<long>(part) * 10000 / whole : 0; }

// Adds one replication's proportions to the sums: rep is its consensus, old
// the n trees of the user, list the taxa left out (data numbering, or none),
// errtree the tree the errors are counted against (or -1).
void sibyl_counts(const short* rep, short* const* old, int n, const signed char* list, int errtree, int normal_factor)
{
    char* mark = losegis();
    const int words = (nt + 63) / 64;
    uint64_t* universe = zlo_alloc<uint64_t>(static_cast<uint32_t>(words + 1));
    for (int t = 0; t < nt; ++t)
        if (rep[t] && !(list && list[t] > 0)) universe[t / 64] |= 1ull << (t % 64);
    sibyl_tree_groups mine = groups_of(rep, universe, words);
    sibyl_tree_groups* theirs = lo_alloc<sibyl_tree_groups>(static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i) theirs[i] = groups_of(old[i], universe, words);
    int supported = 0, compat = 0, wrong = 0, wrong_incompatible = 0;
    for (int k = 0; k < mine.n; ++k) {
        const uint64_t* G = mine.row(k);
        bool in_all = true;
        for (int i = n - 1; i >= 0 && in_all; --i) in_all = present(G, theirs[i]);
        bool fits_one = in_all;
        for (int i = n - 1; i >= 0 && !fits_one; --i) fits_one = present(G, theirs[i]) || compatible(G, theirs[i]);
        supported += in_all;
        compat += fits_one;
        wrong += !in_all;
        wrong_incompatible += !fits_one;
    }
    sibylsums[SUPPORTED] += share(supported, mine.n);
    sibylsums[COMPATIBLE] += share(compat, mine.n);
    sibylsums[NORM_SUPPORTED] += share(supported, normal_factor);
    sibylsums[NORM_COMPATIBLE] += share(compat, normal_factor);
    // distortion: the replication's groups as characters on the old trees, and the reverse
    double best = 0;
    char* dummies = losegis();
    tree_2_dummies(rep, list);
    for (int i = 0; i < n; ++i) best = std::max(best, calculate_discoeff(old[i]).value);
    loset(dummies);
    sibylsums[DISTORT_ON_OLD] += static_cast<long>(best * 10000);
    best = 0;
    for (int i = 0; i < n; ++i) {
        tree_2_dummies(old[i], list);
        best = std::max(best, calculate_discoeff(rep).value);
        loset(dummies);
    }
    sibylsums[DISTORT_OF_OLD] += static_cast<long>(best * 10000);
    if (errtree >= 0) {
        sibylsums[WRONG] += share(wrong, mine.n);
        sibylsums[WRONG_INCOMPATIBLE] += share(wrong_incompatible, mine.n);
        const sibyl_tree_groups& ref = theirs[errtree];
        int missed = 0, missed_incompatible = 0;
        for (int k = 0; k < ref.n; ++k) {
            missed += !present(ref.row(k), mine);
            missed_incompatible += !compatible(ref.row(k), mine);
        }
        sibylsums[MISSED] += share(missed, ref.n);
        sibylsums[MISSED_INCOMPATIBLE] += share(missed_incompatible, ref.n);
    }
    loset(mark);
}

struct sibyl_options {
    int errtree = -1;
    signed char* list = nullptr;
};

void read_sibyl_options(sibyl_options& o)
{
    for (;;) {
        int c = next_jak_option(jak_block::sibyl, o.list);
        if (c == ';') return;
        if (c == '/' || c == '[') continue;
        if (c != 'a') myerr("Unexpected symbol found on resampling options: %c", c);
        const char* w = cmdname;
        if (!brevcomp(w, "command_name ")) {
            continue;
        } else if (!brevcomp(w, "allow")) {
            allow_all_commands = 1;
        } else if (!brevcomp(w, "errcount")) {
            int n = gtnu();
            isatree(n);
            o.errtree = n;
        } else if (!brevcomp(w, "probability")) {
            int n = gtnu();
            if (n < 1 || n > 99) errmsg("Must specify probability, 1-99");
            sibylprob = n;
        } else if (!brevcomp(w, "replications")) {
            sibylreps = replications_option(gtnu());
        } else {
            errmsg("Unidentified string in sibyl options:", w);
        }
    }
}

void print_indices(bool errcount)
{
    double d = static_cast<double>(std::max(sibyldone, 1)) * 10000;
    auto avg = [&](int k) { return sibylsums[k] / d; };
    myp("Stability indices, for p(del)=%i%%\n    Supported %.3f, compatible %.3f\n", sibylprob, avg(SUPPORTED),
        avg(COMPATIBLE));
    myp("    Normalized: supported %.3f, compatible %.3f\n", avg(NORM_SUPPORTED), avg(NORM_COMPATIBLE));
    myp("    Average distortion coeff.: %.3f", avg(DISTORT_ON_OLD));
    myp("-%.3f", avg(DISTORT_OF_OLD));
    newln();
    if (errcount) {
        myp("    Wrong groups %.3f, wrong and incompatible %.3f", avg(WRONG), avg(WRONG_INCOMPATIBLE));
        newln();
        myp("    Missed groups %.3f, missed and incompatible %.3f", avg(MISSED), avg(MISSED_INCOMPATIBLE));
        newln();
    }
}

void run_sibyl()
{
    double start = 0;
    if (actlandnc) errmsg("Sorry, cannot run \"sibyl\" option with landmark characters");
    sibyldone = 0;
    timeset(&start);
    jak_guard();
    sibyl_options o;
    {
        // refused options leave the settings as they were
        rows_snapshot before(walk_SIBYL_FILE_STATE);
        try {
            read_sibyl_options(o);
        } catch (...) {
            before.restore();
            throw;
        }
    }
    const char* block = jak_commands(jak_block::sibyl);

    const int reps = sibylreps;
    keep_setting<unsigned char> keep_warning(warning, 0);
    const jak_run run;

    uint32_t* seeds = lo_alloc<uint32_t>(static_cast<uint32_t>(reps + 1));
    seeds[0] = jak_first_seed();
    // the trees in memory, with the marks of collapsed branches cleared
    const int n = run.trees.trees.count;
    short** old = lo_alloc<short*>(static_cast<uint32_t>(n + 1));
    for (int i = 0; i < n; ++i) {
        old[i] = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
        for (int v = 0; v < nodz; ++v) old[i][v] = static_cast<short>(parent_of(mem_tree[i], v));
    }
    short* consensus = zlo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    int normal_factor = nt - 2;
    if (o.list)
        for (int t = 0; t < nt; ++t) normal_factor -= o.list[t] > 0 && taxact[t];
    trees_in_mem = 0;
    jak_lock lock;
    std::fill(sibylsums, sibylsums + 10, 0L);
    try {
        suboptimal = relative_suboptimal = 0;
        jak_replications replications;
        for (int i = 0; i < reps && !stop_between_replications(); ++i) {
            dildit(i, reps, "Running");
            jak_next_seed(seeds, i);
            int kept = 0;
            jak_resampler(sibylprob, &kept);
            trees_in_mem = 0;
            wipetag(&schtag);
            // the guard stays in force: the block must not change the data it is compared with
            jaking = 1;
            fake_cmd_loop(block);
            if (!userstop) {
                jaking = 1;
                do_strict_for_jak(consensus, o.list, 1);
                sibyl_counts(consensus, old, n, o.list, o.errtree, std::max(normal_factor, 1));
                wipetag(&opttag);
                wipetag(&schtag);
                ++sibyldone;
            }
            run.after_replication();
        }
    } catch (...) {
        run.undo();
        throw;
    }
    run.finish();
    run.trees.restore();
    if (sibyldone) {
        keep_setting<unsigned char> keep_break(breakable, 0);
        print_indices(o.errtree >= 0);
        if (use_constraints) {
            spewem("Note: resampling was done under currently defined constraints.");
            newln();
        }
        if (timeit == 1) {
            myp("%.2f secs. to complete resampling", lapsed(start));
            newln();
        }
    }
    wipetag(&jaktag);
}

}  // namespace

double sibylcom(int which)
{
    if (!which) {
        run_sibyl();
        return 0;
    }
    return sibylsums[which - 1] / (static_cast<double>(std::max(sibyldone, 1)) * 10000);
}

double macro_lastsibyl(int index)
{
    if (index < 0 || index > 9) errmsg("\"lastsibyl\" can take 10 values (0-9)");
    return sibylcom(index + 1);
}
