// What "resample" and "qnelsen" share: the block of search commands, the
// guard against nested runs, the seeds of the replications, the consensus of
// one replication and the copy of the user's trees put back on every way out.
#include "consensus/resample.h"
#include "consensus/bremer.h"
#include "consensus/freqs.h"
#include "consensus/groups.h"
#include "consensus/shapes.h"
#include "consensus/strict.h"
#include "search/strategy/fuse.h"
#include "data/data.h"
#include "data/scopes.h"
#include "optim/optim_state.h"
#include "search/pack/search_state.h"
#include "shell/progress.h"
#include "optim/collapse.h"
#include "optim/map.h"
#include "search/swap/precheck.h"
#include "search/swap/randtrees.h"
#include "shell/arena.h"
#include "shell/blocks.h"
#include "shell/input.h"
#include "shell/keep.h"
#include "shell/loop.h"
#include "shell/errors.h"
#include "shell/screen.h"
#include "shell/hooks.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include <exception>
#include <cctype>
#include <cstring>

namespace {
constexpr int JAK_BLOCK_MAX = 600;
// The block of commands shared by the three commands, and which of them wrote it last.
#define JAK_BLOCK_FILE_STATE(X, A) \
    A(state, char, jakcommand, [JAK_BLOCK_MAX + 12], {}) \
    A(state, bool, block_given, [3], {})
VUK_FILE_STATE(JAK_BLOCK_FILE_STATE)
#undef JAK_BLOCK_FILE_STATE
const char* const block_default[3] = {"mult5=ho5 tb nok norat;", "mult5=ho5 tb nok norat;", "mult1=ho1 tb norat;"};
}

int replications_option(int n)
{
    if (n < 1) errmsg("Must specify a number of repls. greater than zero");
    if (n > 1000000000) errmsg("Can't do more than 1000000000 replications");
    return n;
}

jak_options_guard::jak_options_guard()
    : settings(walk_consensus_state), block(walk_JAK_BLOCK_FILE_STATE, false), allow_was(allow_all_commands),
      unwinding(std::uncaught_exceptions())
{
}

void jak_options_guard::accepted()
{
    // words left on the line refuse the command here; from here on its run
    // keeps (and puts back) the trees and settings itself
    refuse_words_left();
}

jak_options_guard::~jak_options_guard()
{
    if (keep || std::uncaught_exceptions() <= unwinding) return;
    settings.restore();
    block.restore();
    allow_all_commands = allow_was;
}

// A replication cut short by an error: the guard is lifted at once; the
// weights, the trees and the lock come back as the run unwinds.
void end_of_jak() { jaking = 0; }

jak_lock::jak_lock()
{
    lockram(&jaktag);
    ++data_held_by_run;
}

jak_lock::~jak_lock()
{
    --data_held_by_run;
    wipetag_if_held(&jaktag);
}

jak_replications::jak_replications() : running(replicating, 1)
{
    if (breakable || inbground) intrupt(1);
}

void consensus_startup()
{
    set_bremer_precision = set_support_precision;
    generate_shapes_hook = generate_tree_shapes;
    strict_consensus_hook = [](short** trees, short* result, int n, const signed char* selected) {
        dostrict(trees, result, n, selected, nullptr, 0);
    };
    strict_of_search_trees = [](short** trees, short* result, int n) { dostrict(trees, result, n, nullptr, nullptr, 1); };
    add_hook(on_error, end_of_jak);
    set_bremer_precision(0);
}

void read_jak_block(jak_block which)
{
    int saved_ignore = ignore_quotes;
    ignore_quotes = 1;
    int c = gtnb();
    int n = 0;
    bool too_long = false;
    bool blank_before = false;
    while (c != ']') {
        // at the end of the input the reader gives "\n;" for ever
        if (c == EOF || c == 0 || end_of_file()) {
            ignore_quotes = saved_ignore;
            errmsg("Unterminated command block (missing \"]\")");
        }
        bool blank = c <= ' ';
        if (!(blank && blank_before)) {
            if (n < JAK_BLOCK_MAX) jakcommand[n++] = static_cast<char>(blank ? ' ' : c);
            else too_long = true;
        }
        blank_before = blank;
        c = gtch();
    }
    ignore_quotes = saved_ignore;
    // a block cut short would run a different search from the one asked for
    if (too_long) {
        jakcommand[0] = 0;
        for (bool& b : block_given) b = false;
        myerr("Commands for each replication are too long (max. %i characters)", JAK_BLOCK_MAX);
    }
    jakcommand[n++] = ';';
    jakcommand[n++] = BLOCK_END;
    jakcommand[n] = 0;
    for (bool& b : block_given) b = false;
    block_given[static_cast<int>(which)] = true;
}

const char* jak_commands(jak_block which)
{
    int w = static_cast<int>(which);
    if (!block_given[w]) {
        snprintf(jakcommand, sizeof jakcommand, "%s%c", block_default[w], BLOCK_END);
        block_given[w] = true;
    }
    return jakcommand;
}

void jak_guard()
{
    if (!allow_all_commands && jaking == 1) {
        silent = 0;
        myerr("Cannot run command \"%s\" when resampling or estimating consensus", current_command);
    }
    // a run inside the block of another ("allow") would take over the
    // state the outer run goes on with: its weights, its block and its options
    if (data_held_by_run) {
        silent = 0;
        myerr("Cannot run \"%s\" inside the commands of resampling or consensus estimation", current_command);
    }
}

signed char* read_jak_exclusions()
{
    signed char* list = zlo_alloc<signed char>(static_cast<uint32_t>(nodz + 1));
    gtnb();
    read_scope(list, 0, nt, "taxon", taxname);
    int left = 0;
    for (int t = 0; t < nt; ++t) {
        list[t] = list[t] > 0 ? 1 : 0;
        if (!list[t]) ++left;
    }
    if (left < 4) myerr("Cannot exclude so many taxa from consensus calculation (only %i remain)", left);
    return list;
}

uint32_t jak_first_seed()
{
    randinit();
    return static_cast<uint32_t>(riduda_rand());
}

void jak_next_seed(uint32_t* seeds, int i)
{
    ranseed = static_cast<int>(seeds[i]);
    randinit();
    uint32_t candidate = static_cast<uint32_t>(riduda_rand());
    chkseed(seeds, i + 1, &candidate);
}

void do_strict_for_jak(short* result, signed char* list, int collapse)
{
    keep_setting<int> keep_collapse(collapse_consensuses, collapse);
    keep_setting<unsigned char> keep_break(breakable, 0);
    keep_setting<unsigned char> keep_report(report_status, 0);
    signed char* excl = list;
    if (collapse) {
        prepare_collapsing_for_consensus(1, nullptr);
        collapse_rule rule = current_collapsing_rule();
        // under SPR or TBR collapsing the inactive taxa take no part
        if (swap_based_rule(rule)) {
            excl = zlo_alloc<signed char>(static_cast<uint32_t>(nodz + 1));
            for (int t = 0; t < nt; ++t) excl[t] = (list && list[t] > 0) || !taxact[t];
        }
    }
    silent = 7;
    keep_setting<signed char*> exlist(swapcollapse_exlist, excl);
    shortset(issupp, nodz, 1);
    excluding_taxa = 0;
    dostrict(mem_tree, result, trees_in_mem, nullptr, excl, 0);
    if (list)
        for (int t = 0; t < nodz; ++t) list[t] &= 1;
}

void count_for_jak(short** trees, int ntrees, short* result, int cut, signed char* list, int32_t* counts)
{
    keep_setting<int> keep_collapse(collapse_consensuses, 0);
    keep_setting<unsigned char> keep_break(breakable, 0);
    keep_setting<int> keep_count(trees_in_mem, ntrees);
    set_groups_from_and_cutis(-1, cut);
    shortset(issupp, nodz, 1);
    excluding_taxa = 0;
    if (cut < 100) {
        domajority(trees, result, ntrees, nullptr, list, counts);
    } else {
        dostrict(trees, result, ntrees, nullptr, list, 0);
        for (int v = 0; v <= nodz; ++v) counts[v] = ntrees;
    }
    if (list)
        for (int t = 0; t < nodz; ++t) list[t] &= 1;
    erdil();
}

void saved_weights::save()
{
    weights.resize(static_cast<size_t>(nc));
    for (int c = 0; c < nc; ++c) weights[static_cast<size_t>(c)] = charcodes[c].weight;
}

void saved_weights::restore() const
{
    for (int c = 0; c < nc && c < static_cast<int>(weights.size()); ++c) charcodes[c].weight = weights[static_cast<size_t>(c)];
}

jak_run::jak_run()
    : user_silent(silent), user_seed(ranseed), user_jaking(jaking), user_subopt(suboptimal),
      user_relsubopt(relative_suboptimal), found(take_search_preparation())
{
    trees.save();
    weights.save();
}

void jak_run::after_replication() const
{
    // heard again between the replications: a time-out found when one ends
    // is told
    silent = user_silent;
    jaking = user_jaking;
    weights.restore();
    ranseed = user_seed;
}

void jak_run::undo() const
{
    jaking = 0;
    weights.restore();
    ranseed = user_seed;
    suboptimal = user_subopt;
    relative_suboptimal = user_relsubopt;
    give_back();
    // the error's clean-up may have released them already
    wipetag_if_held(&schtag);
    wipetag_if_held(&opttag);
}

void jak_run::give_back() const
{
    trees.restore();
    found.put_back();
}

void jak_run::finish() const
{
    trees_in_mem = 0;
    suboptimal = user_subopt;
    relative_suboptimal = user_relsubopt;
    ranseed = user_seed;
    silent = user_silent;
    erdil();
    kill_all_threads();
    wipetag(&schtag);
    wipetag(&opttag);
}

int next_jak_option(jak_block which, signed char*& list)
{
    int c = gtnb();
    if (c == '/') {
        ungtch();
        list = read_jak_exclusions();
    } else if (c == '[') {
        read_jak_block(which);
    } else if (isalpha(c)) {
        ungtch();
        getdastr();
        return 'a';
    }
    return c;
}
