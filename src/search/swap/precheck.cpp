// The search bracket: precheck prepares the search commands, the rows flagged
// CMD_SEARCH, as their other flags ask (counters,
// collapser, checks and packing of the trees, clean-up of the trees in
// memory) and end_of_search returns trees and settings to their state outside
// searches after every command and every error. Also the per-replication
// seeds, "subopt" and the suboptimal limit, temporary tree constraints, the
// rerooting of search trees on another terminal, and the rearrangement count.
#include "data/data.h"
#include "optim/collapse.h"
#include "optim/weights.h"
#include "search/pack/checkers.h"
#include "search/pack/constraints.h"
#include "search/pack/handovers.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "search/pack/treeconv.h"
#include "search/pack/sector_data.h"
#include "search/swap/collapsers.h"
#include "search/swap/memtrees.h"
#include "search/pack/evaluate.h"
#include "search/swap/moves.h"
#include "search/swap/precheck.h"
#include "search/pack/handovers.h"
#include "search/swap/swappers.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/settings.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/constraints.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace {
// The trees a search command found, kept from the bracket's preparation
// (which roots, resolves and cleans them) until the search begins.
struct found_trees {
    saved_tree_buffer buffer;
    bool pending = false;                 // a command of the loop prepared, its search not begun
    bool held = false;                    // the buffer holds the trees as it found them
};

// Where the copy of the options that a search command read from its input
// found stands (search_options_hooks).
enum class options_copy { none, kept, begun, due };

}  // namespace

#define PRECHECK_FILE_STATE(X, A) \
    X(state, int, emptied_trees, 0) /* trees set aside by a search that empties the buffer */ \
    X(state, found_trees, found, {}) /* the trees before the preparation, until the search begins */ \
    X(state, search_preparation, prepared, {}) /* the settings before the preparation, as long */ \
    X(state, options_copy, options, options_copy::none) /* the copy of the options of the search command running */ \
    X(state, uint64_t, trees_as_begun, 0) /* fingerprint of the trees in memory as its search began */
VUK_FILE_STATE(PRECHECK_FILE_STATE)
#undef PRECHECK_FILE_STATE

// The copy is dropped (its memory given back) once the search begins or the
// command ends.
static void drop_found_trees()
{
    found.held = found.pending = false;
    found.buffer = saved_tree_buffer{};
}

// The copy aside is memory of the system beside the arena: past a bound, or
// when the system has no room, the trees of a refused command stay as the
// preparation leaves them (rooted, resolved, cleaned; none is lost but
// duplicates and trees worse than the best).
static void keep_found_trees()
{
    constexpr uint64_t most_bytes = 256ull << 20;
    if (static_cast<uint64_t>(trees_in_mem) * static_cast<uint64_t>(nodz) * sizeof(short) > most_bytes) return;
    try {
        found.buffer.save();
    } catch (std::bad_alloc&) {
        found.buffer = saved_tree_buffer{};
        return;
    }
    found.held = true;
}

search_options_copy_hooks search_options_hooks;

// The trees in memory as one number: the count and every entry of every
// tree (a search that stores or changes a tree changes it).
static uint64_t mem_trees_fingerprint()
{
    uint64_t h = static_cast<uint64_t>(trees_in_mem) * 0x9e3779b97f4a7c15ull;
    if (!mem_tree) return h;
    const size_t bytes = static_cast<size_t>(nodz) * sizeof(short);
    for (int k = 0; k < trees_in_mem; ++k) {
        const char* t = reinterpret_cast<const char*>(mem_tree[k]);
        size_t at = 0;
        for (; at + 8 <= bytes; at += 8) {
            uint64_t word;
            memcpy(&word, t + at, 8);
            h = (h ^ word) * 0xff51afd7ed558ccdull;
            h ^= h >> 32;
        }
        uint64_t rest = 0;
        memcpy(&rest, t + at, bytes - at);
        h = (h ^ rest ^ static_cast<uint64_t>(k)) * 0xc4ceb9fe1a85ec53ull;
        h ^= h >> 29;
    }
    return h;
}

// The search of the command running begins (or, inside its preparation, a
// search of its own runs): its options come back on a refusal only while the
// trees are as they are now.
static void options_begin()
{
    if (options != options_copy::kept) return;
    options = options_copy::begun;
    trees_as_begun = mem_trees_fingerprint();
}

static void drop_options()
{
    if (options == options_copy::none) return;
    options = options_copy::none;
    if (search_options_hooks.drop) search_options_hooks.drop();
}

void precheck(const command_rec& row, int character)
{
    if (!datatag) return;
    uint32_t f = row.flags;
    if (ss_recurse_level && (f & CMD_NOT_IN_SECTORS)) {
        silent = 0;
        newln();
        myerr("Command %s is not valid within sectorial searches", current_command);
    }
    if (!(f & CMD_SEARCH)) return;
    int c = character ? character : peep();
    if (c == ':') return;
    if ((f & CMD_SLASH_IS_NO_SEARCH) && c == '/') return;
    // an ESC read with the command's line is left for its search
    search_command_runs = 1;
    if (f & CMD_EXACT) wipetag(&schtag);
    // a command refused before its search begins gives the trees back as it
    // found them: a command read from its input (character 0: the loop, a
    // command block, a C script), outside other searches and resampling
    // (the drivers that call this for their own work, and the repetitions
    // of a resampling, keep the trees as they find them)
    drop_found_trees();
    if (!character && !doing_a_search && jaking != 1 && !ss_recurse_level) {
        found.pending = true;
        keep_found_trees();
        prepared.keep();
        drop_options();
        if (search_options_hooks.keep) {
            search_options_hooks.keep();
            options = options_copy::kept;
        }
    } else options_begin();
    if (actlandnc) {
        if (!ranseed) {
            warnem("With landmarks, reproducible results require a random seed different\nfrom 0 (=time).  Random "
                   "seed will be set to a random number");
            randinit();
            int r = 0;
            while (!r) r = riduda_rand();
            base_landrandseed = ranseed = r;
        }
        if (land_search.start_search) land_search.start_search();
    }
    if (f & CMD_EXACT) {
        if (actlandnc) errmsg("Sorry, exact searches can't be done for landmark data");
        if (doautowt) errmsg("Sorry, exact searches can't be done under auto-weighted optimization");
        if (dozolf && xdozolf_stat) errmsg("Sorry, exact searches can't be done under extended implied weights");
    }
    if (f & CMD_EMPTIES_TREES) {
        // nothing is packed or cleaned: a command refused before it searches gives them back
        emptied_trees = trees_in_mem;
        trees_in_mem = 0;
    }
    sub_replication = -1;
    xmulting = (f & CMD_COMBINED) != 0;
    timeset(&last_record);
    if (!ss_recurse_level) acceprearrangs = bigrearrangs = numrearrangs = 0;
    no_reports_yet = 1;
    autoxmulting = perturbating = emulating_tradrat = 0;
    real_maxtrees = maxtrees;
    set_collapse_level();
    if (pack_is_stale_for_collapsing()) wipetag(&schtag);
    if (!(f & CMD_PACKS_ITSELF)) {
        chk_tree_status();
        schpack();
    }
    if (!dozolf && !actlandnc && !num_continuous_chars && suboptimal != std::trunc(suboptimal)) {
        char text[160];
        snprintf(text, sizeof text, "Suboptimal (%.4f) reset to %i (implied weights off, no continuous chars.)",
                 suboptimal, static_cast<int>(suboptimal));
        warnem(text);
        suboptimal = static_cast<int>(suboptimal);
    }
    if (f & CMD_KEEPS_TREES) {
        overall_bestscore = -1.0;
        empty_hash_chains();
    } else if (trees_in_mem) {
        // under self-weighting the check may take minutes: it is the
        // search's first step, ended by a stop or the time-out (the trees
        // not checked are kept as they are, and the search ends at once)
        if (self_weighted()) doing_a_search = 1;
        overall_bestscore = clean_mem_trees("existing");
    } else {
        overall_bestscore = -1.0;
        empty_hash_chains();
    }
    doing_a_search = 1;
}

// Each copy beside the global it copies: keep and put_back walk one list.
template <class Copy, class Fn> static void each_prepared_setting(Copy& p, Fn fn)
{
    fn(p.seed, riduda_seed);
    fn(p.user_seed, ranseed);
    fn(p.land_seed, base_landrandseed);
    fn(p.subopt, suboptimal);
    fn(p.cluster, clustersize);
    fn(p.accepted, acceprearrangs);
    fn(p.big, bigrearrangs);
    fn(p.rearrangements, numrearrangs);
}

void search_preparation::keep()
{
    each_prepared_setting(*this, [](auto& copy, const auto& setting) { copy = setting; });
    if (land_search.keep_preparation) land_search.keep_preparation();
}

void search_preparation::put_back() const
{
    each_prepared_setting(*this, [](const auto& copy, auto& setting) { setting = copy; });
    if (land_search.undo_preparation) land_search.undo_preparation();
}

search_preparation take_search_preparation()
{
    search_preparation found_settings = prepared;
    if (!found.pending) found_settings.keep();
    drop_found_trees();
    drop_options();
    return found_settings;
}

// Every way out of a search ends here: a normal end, an error, a refusal, an
// interrupt or a time-out. The trees go back to data numbering whether or not
// the search memory is still held (a handler may have released it before
// stopping), since the way back lives with the data.
int clustersize_as_found() { return found.pending ? prepared.cluster : clustersize; }

void search_begins()
{
    refuse_words_left();
    drop_found_trees();
    options_begin();
}

// After an error: the options of a search command refused before it
// searched come back once the command has unwound (the frames of the command
// put back, as they go, what the command set for its own run; they would
// write over them).
static void options_refused()
{
    bool unsearched = options == options_copy::kept ||
                      (options == options_copy::begun && !ss_recurse_level && mem_trees_fingerprint() == trees_as_begun);
    if (unsearched) options = options_copy::due;
    else drop_options();
}

static void put_back_refused_options()
{
    if (options != options_copy::due) return;
    options = options_copy::none;
    if (search_options_hooks.put_back) search_options_hooks.put_back();
}

// After an error: the trees of a search command refused before it searched,
// as it found them, in data numbering (so that end_of_search leaves them).
static void give_back_found_trees()
{
    options_refused();
    if (!found.pending) return;
    found.pending = false;
    prepared.put_back();
    if (!datatag || !mem_tree) return;
    if (!found.held) {
        restore_emptied_trees();
        return;
    }
    emptied_trees = 0;
    trees_are_packed = 0;
    found.buffer.restore();
    drop_found_trees();
}

void end_of_search()
{
    if (found.pending) drop_found_trees();
    if (options != options_copy::due) drop_options();
    note_unscored_trees();
    bool searched = doing_a_search != 0;
    if (!schtag && !searched && !trees_are_packed) return;
    set_inc_numrearrangs();
    doing_a_search = 0;
    sch_tbring = 0;
    // a search stopped inside a sector goes back to the full data first: the
    // trees in memory are in the numbering of the full data
    if (schtag) debuf_reduced_data(1);
    try {
        unpack_trees();
    } catch (vuk_error&) {
        // No room to convert them even in the clean-up's reserve (its error
        // is shown): trees left in search numbering would be wrong trees.
        if (trees_are_packed) spewem("Trees in memory discarded: no room to convert them back from the search");
        trees_in_mem = 0;
        trees_are_packed = 0;
    }
    cpempos = cpemposis;
    cpemneg = cpemnegis;
    ntax = realntax;
    hinod = 2 * ntax - 1;
    if (searched) maxtrees = real_maxtrees;
    swapcollapse = 0;
    reset_move_checker();
}

void restore_emptied_trees()
{
    if (!emptied_trees) return;
    trees_in_mem = emptied_trees;
    emptied_trees = 0;
    trees_are_packed = 0;
}

void init_clustersize() { clustersize = nt < 15 ? nt : 15; }

void chkseed(uint32_t* seeds, int n, uint32_t* seed)
{
    if (n > 0 && seed_step) *seed = seeds[n - 1] + seed_step;
    else
        for (int i = 0; i < n; ++i) {
            if (seeds[i] != *seed) continue;
            uint32_t a = 0;
            while (!a) a = static_cast<uint32_t>(riduda_rand());
            uint32_t b = static_cast<uint32_t>(riduda_rand());
            uint32_t product = b * *seed;
            *seed = product < a ? 1 : product / a;
            i = -1;
        }
    seeds[n] = *seed;
}

void suboptcom()
{
    if (peep() == ':') {
        gtnb();
        quick_auto_suboptimal();
    } else {
        // both values are read before either changes
        double absolute = suboptimal, relative = relative_suboptimal;
        int c = peep();
        if (isdigit(c) || c == '.') absolute = gtdouble();
        // step counts and the bounds of insertions are 32-bit whole numbers
        if (absolute >= 2147483648.0) errmsg("Suboptimal value must be below 2147483648");
        c = peep();
        if (c == 'x' || c == 'X') {
            gtnb();
            int d = peep();
            if (isdigit(d) || d == '.') relative = gtdouble();
            if (relative > 1.0) relative = 1.0;
        }
        refuse_words_left();
        suboptimal = absolute;
        relative_suboptimal = relative;
    }
    myp("Suboptimal %.3f x %.3f\n", suboptimal, relative_suboptimal);
}

void subcollawarn()
{
    if (!autocollapse_searches && collapse_level >= collapse_rule1 && suboptimal > 0)
        joinem("Note: some trees of different length may become identical if collapsed.\n");
}

void make_space_for_temp_constraints()
{
    if (autoxmulting) return;
    saved_use_constraints = use_constraints;
    saved_use_treeconstraints = use_treeconstraints;
    hardconst = perthardconst = static_cast<short*>(zloram(static_cast<uint32_t>((hinod + 1) * sizeof(short))));
    if (!saved_use_treeconstraints) {
        short** arrays[] = {&wagsz, &constsz, &nodeisfix, &bufnodeisfix, &constlast};
        for (short** a : arrays) *a = static_cast<short*>(zloram(static_cast<uint32_t>((hinod + 1) * sizeof(short))));
    }
}

void a_tight_strict(const short* const* trees, short* output)
{
    const short* a = trees[0];
    const short* b = trees[1];
    int top = a[nt];
    memcpy(output, a, static_cast<size_t>(top) * sizeof(short));
    char* mark = losegis();
    short* sa = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    short* sb = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    short* lowest = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    short* marks = zlo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    nodsizes(a, sa);
    nodsizes(b, sb);
    for (int v = nt; v < top; ++v) lowest[v] = -1;
    for (int t = nt - 1; t >= 0; --t) {
        if (!a[t]) continue;
        for (int v = a[t];; v = a[v]) {
            lowest[v] = static_cast<short>(t);
            if (v == nt) break;
        }
    }
    auto inside = [](const short* tree, const short* sizes, int t, int node) {
        int v = t;
        while (v != nt && sizes[v] < sizes[node]) v = tree[v];
        return v == node;
    };
    for (int v = nt + 1; v < top; ++v) {
        int t = lowest[v];
        int w = t;
        while (w != nt && sb[w] < sa[v]) w = b[w];
        bool present = sb[w] == sa[v];
        for (int x = 0; x < nt && present; ++x) {
            if (!a[x]) continue;
            if (inside(a, sa, x, v) != inside(b, sb, x, w)) present = false;
        }
        if (!present) marks[v] = 1;
    }
    delnodz(output, marks);
    reset_nodz(output, nullptr);
    loset(mark);
}

void create_temporary_constraints(const short* t1, const short* t2)
{
    int saved_nt = nt;
    int saved_collapse = collapse_consensuses;
    unsigned char saved_report = report_status;
    unsigned char saved_breakable = breakable;
    collapse_consensuses = 0;
    report_status = 0;
    breakable = 0;
    nt = ntax;
    const short* pair[2] = {t1, t2};
    try {
        a_tight_strict(pair, perthardconst);
    } catch (...) {
        nt = saved_nt;
        collapse_consensuses = saved_collapse;
        report_status = saved_report;
        breakable = saved_breakable;
        throw;
    }
    nt = saved_nt;
    collapse_consensuses = saved_collapse;
    report_status = saved_report;
    breakable = saved_breakable;
    hardconst = perthardconst;
    use_constraints = use_treeconstraints = 1;
}

void reset_constraints()
{
    hardconst = hardconstis;
    use_constraints = saved_use_constraints;
    use_treeconstraints = saved_use_treeconstraints;
}

void setrootforfuse(int t, short* tree)
{
    if (have_asymmetric) errmsg("Sorry, cannot try different rerootings for fuses with Sankoff asymmetric costs");
    if (use_constraints) errmsg("Sorry, cannot try different rerootings for fuses with constraints");
    if (!t) return;
    sch_curtree = tree;
    binmksis(tree);
    fix_outgroup(t);
    switch_pems(t);
}

void fix_outgroup(int t)
{
    short* tree = sch_curtree;
    if (!t) return;
    int a0 = parent_of(tree, 0), at = parent_of(tree, t);
    tree[0] = static_cast<short>(at);
    tree[t] = static_cast<short>(a0);
    int rootnode = ntax;
    binmksis(tree);
    if (tree[0] != rootnode) {
        // reverse the path from terminal 0's parent up to the old root's descendant
        short* path = reoplist;
        int k = 0;
        for (int v = tree[0]; v != rootnode; v = tree[v]) path[k++] = static_cast<short>(v);
        int top = path[k - 1];
        int other = lef[rootnode] == top ? rig[rootnode] : lef[rootnode];
        for (int i = k - 1; i >= 1; --i) tree[path[i]] = path[i - 1];
        tree[other] = static_cast<short>(top);
        tree[path[0]] = static_cast<short>(rootnode);
        tree[0] = static_cast<short>(rootnode);
        binmksis(tree);
    }
    if (lef[rootnode] != 0) {
        rig[rootnode] = lef[rootnode];
        lef[rootnode] = 0;
    }
}

void switch_pems(int t)
{
    std::swap(pem[0].down, pem[t].down);
    if (!have_unpacked) return;
    set_xpems();
    if (num_sankoff_chars) std::swap(wkcostmat[0].down_costs, wkcostmat[t].down_costs);
    if (num_cont) std::swap(contmat[0].down_iv, contmat[t].down_iv);
}

double last_tcount() { return static_cast<double>(numrearrangs) + 1e9 * static_cast<double>(bigrearrangs); }

void show_numrearrangs()
{
    myp("Total rearrangements examined: %s.", give_numrearrangs());
    newln();
}

void isaconstsch()
{
    if (use_constraints) spewem("Constraints enforced during search.");
}

void dodot() { tojoin("."); }

void count_rearrangements(int64_t n)
{
    numrearrangs += n;
    while (numrearrangs > 999999999) {
        numrearrangs -= 1000000000;
        ++bigrearrangs;
    }
}

// The search bracket stands around every command the loops run, and an error
// ends a search as a finished command does.
void swap_startup()
{
    search_precheck = precheck;
    search_end = end_of_search;
    plain_move_checker = check_good_moves_multiple_trees;
    collapse_by_swapping = [](bool tbr, short* tree, short* marks, const signed char* excl) {
        effect_swap_collapsing(tbr ? tbrswap : sprswap, tree, marks, excl);
    };
    // (the hooks of an error run backwards: the trees come back, in data
    // numbering, before the search ends)
    add_hook(on_error, end_of_search);
    add_hook(on_error, give_back_found_trees);
    add_hook(on_command_end, put_back_refused_options);
    add_hook(on_data_ready, init_clustersize);
}
