// Bremer supports: the options of "bsupport" and "bremlist", the supports
// computed from the trees in memory (the groups of the strict consensus of the
// best trees against every worse tree, with relative fit differences by one
// of three ways chosen by the free arena), and the output as node texts of a
// diagram or as a stored tree. The estimation by swapping is in bremer_swap.cpp.
#include "consensus/bremer.h"
#include "consensus/groups.h"
#include "data/data.h"
#include "data/scopes.h"
#include "optim/optim_state.h"
#include "optim/optmem.h"
#include "optim/weights.h"
#include "search/pack/handovers.h"
#include "search/pack/search_state.h"
#include "search/pack/treeconv.h"
#include "search/swap/swap_state.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cctype>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

// Builds the printf format that bremer_formatted applies: 3 decimals give "%.3f", 0 gives "%.0f".
// The doubled percent sign is what survives as the literal one.
void set_support_precision(int decimals) { snprintf(bremer_format, sizeof bremer_format, "%%.%if", decimals); }

namespace {

// One run of "bsupport" or "bremlist". The lists and the result live outside
// the arena: the swapping estimation moves between the optimization memory
// and the search memory, and each releases the other with what lies above it.
struct bremer_run {
    // Also lifts the demand for two or more trees and keeps unsupported nodes in the swapping
    // estimate unless a cut was given.
    bool list = false;           // "bremlist": nothing printed
    bool store = false;          // "*": the result becomes a tree of the buffer
    bool relative = false;       // "[", "]", "&" or "|" given
    bool tbr = false, keep_all = false, add_own = false, cut_given = false;
    int ref = -1;                // reference tree of the swapping estimation
    std::vector<signed char> tflags, xflags;
    std::vector<short> scratch;
    short* result = nullptr;
    std::vector<double> values;  // per node of the result
    // Set to the largest score difference among the selected trees, or to the suboptimal value
    // when swapping: how far the comparison reached without losing the group.
    double unset_fill = 0;       // what an unset absolute support stands for
    double count = 0;            // trees selected, or rearrangements accepted
    const char* way = nullptr;   // how relative fit differences were found
    double W = 1;                // fit of one extra step under implied weighting
    // 0 for absolute supports, 1 for relative, 2 for combined. An ignorelong of 1 stays within
    // kind 1: it restricts which trees count, not the formula.
    int kind() const { return !relative ? 0 : ignorelong == 2 ? 2 : 1; }
};

std::string bremer_formatted(double v)
{
    char text[64];
    snprintf(text, sizeof text, bremer_format, v);
    return text;
}

// Decimals follow the kind of score: the table precision under implied weighting or with
// landmarks, three with continuous characters, none otherwise.
void rebuild_format()
{
    set_support_precision(dozolf || actlandnc ? table_precision : num_continuous_chars ? 3 : 0);
}

// The lists end at a further "!", so that a second one is reported as such.
void read_trees(bremer_run& r)
{
    r.tflags.assign(static_cast<size_t>(trees_in_mem) + 1, 0);
    // An empty list means every tree in memory. The vector has one entry more than there are
    // trees, so it stays valid to index with no trees.
    if (!read_scope(r.tflags.data(), 0, trees_in_mem, "tree", nullptr, '!'))
        for (int i = 0; i < trees_in_mem; ++i) r.tflags[static_cast<size_t>(i)] = 1;
}

// Without a "/" the flags stay zero and no taxon is left out; the vector is sized all the same,
// since later calls take its data pointer.
void read_excluded(bremer_run& r)
{
    r.xflags.assign(static_cast<size_t>(nodz) + 1, 0);
    if (peep() == '/') {
        gtnb();
        read_scope(r.xflags.data(), 0, nt, "taxon", taxname, '!');
    }
}

// Reads what follows "&" or "|": an optional probability and, after "*", an optional factor, as in
// "&0.36*0.25". With no number next, both keep their current values.
void read_combination(bremer_run& r, int c)
{
    if (actlandnc) errmsg("Cannot do combined bremer supports for data sets with landmarks");
    r.relative = true;
    ignorelong = 2;
    use_alt_combrem = c == '|';
    int d = gtch();
    ungtch();
    if (!isdigit(d) && d != '.') return;
    double x = gtdouble();
    // A probability of zero is taken as not given and leaves the one in force.
    double p = x > 0 ? x : bremer_combine_prob;
    // q = R(1 - p) must stay positive: a probability of 1 or more would make
    // every combined support meaningless (zero, or the root of a negative)
    if (p >= 1) errmsg("Deletion probability must be less than 1");
    // Stored before the factor is read, so an error further on leaves it changed until
    // bremer_settings_kept in run_supports puts the old value back.
    bremer_combine_prob = p;
    if (gtch() != '*') {
        ungtch();
        return;
    }
    d = gtch();
    ungtch();
    if (!isdigit(d)) errmsg("Symbol '*' must be followed by factor for absolute bremer supports");
    double f = gtdouble();
    if (f <= 0)
        errmsg(r.list ? "Factor for absoloute bremer supports must be greater than 0"
                      : "Factor for absolute bremer supports must be greater than 0");
    bremer_combine_ultrafactor = f;
}

// Reads the rest of the "!" option in a fixed order: a second "!" to keep unsupported groups, "+",
// the reference tree, the tree list, then the excluded taxa after "/". The lists are consumed
// here, which is why swap_supports reads none itself.
void read_swapping(bremer_run& r)
{
    if (doautowt) errmsg("TBR-checking for bremer supports cannot be done with auto-weighted optimization.  Sorry.");
    if (r.tbr) errmsg("TBR-checking for bremer supports cannot be specified twice");
    r.tbr = true;
    wipetag(&opttag);
    if (gtch() == '!') r.keep_all = true;
    else ungtch();
    if (gotc('+')) r.add_own = true;
    int n = gtnu();
    isatree(n);
    r.ref = n;
    read_trees(r);
    read_excluded(r);
}

// Takes options in whatever order they come and stops at the first character that starts none,
// leaving it unread. For supports from memory that is where the tree list begins, which
// memory_supports reads later.
void read_bremer_options(bremer_run& r)
{
    // Cleared for each command, as it would otherwise carry the restriction of an earlier "]" or
    // "&" into this one.
    ignorelong = 0;
    for (;;) {
        int c = peep();
        if (c == '=') {
            gtnb();
            bool negative = gotc('-');
            int d = peep();
            if (!isdigit(d) && d != '.') errmsg(current_command, "= must be followed by a number");
            double v = gtdouble();
            // A negative cut is accepted here because "!" may still follow; memory_supports
            // refuses it once it is known that no swapping was asked for.
            bremercut = static_cast<float>(negative ? -v : v);
            r.cut_given = true;
        } else if (c == '*') {
            gtnb();
            r.store = true;
            // Room is checked while reading, before the slot after the last tree is written to.
            chktreespace();
        } else if (c == '[' || c == ']') {
            gtnb();
            r.relative = true;
            if (c == ']') ignorelong = 1;
        } else if (c == '&' || c == '|') {
            gtnb();
            read_combination(r, c);
        } else if (c == ':') {
            gtnb();
            quick_auto_suboptimal();
        } else if (c == '!') {
            gtnb();
            read_swapping(r);
        } else {
            return;
        }
    }
}

// A stored result is built directly in the slot just past the last tree. It does not count as a
// tree until trinc is called at output, so a failure before then leaves the buffer's count as it
// was.
void take_result_slot(bremer_run& r)
{
    if (r.store) {
        r.result = mem_tree[trees_in_mem];
        return;
    }
    r.scratch.assign(static_cast<size_t>(nodz) + 1, 0);
    r.result = r.scratch.data();
}

// --- relative fit differences between pairs of trees ---------------------------------------

// Percentage of a relative fit difference from the excesses e1 >= e2 of a
// pair: by thousandths, truncated; a tiny difference still counts as 1 %.
int rfd_percent(double e1, double e2)
{
    if (e1 <= 0) return 0;
    int r = static_cast<int>(1000 * (e1 - e2) / e1);
    if (r >= -14 && r <= 4) return 1;
    return (r + 5) / 10;
}

// Shared by the three ways of finding the differences. rfd holds, for each tree, the largest
// percentage credited to it so far, and starts at zero; d is the distance from the best score, so
// exactly 0 marks a best tree.
struct rfd_pairs {
    const std::vector<double>& d;
    const std::vector<signed char>& tflags;
    std::vector<int>& rfd;
    bool sel(int i) const { return selected(tflags.data(), i); }
    bool optimal(int i) const { return d[static_cast<size_t>(i)] == 0; }
    // Credits the tree of the pair with the larger excess.
    void credit(int i, const double* a, int j, const double* b)
    {
        double ea = bremer_excess(a, b), eb = bremer_excess(b, a);
        // On a tie the first tree of the pair gets the credit.
        int who = ea >= eb ? i : j;
        int v = ea >= eb ? rfd_percent(ea, eb) : rfd_percent(eb, ea);
        int& slot = rfd[static_cast<size_t>(who)];
        if (v > slot) slot = v;
    }
};

// Uses the table memory_supports filled while optimizing, one row of nc scores per tree, so no
// tree is scored again. Each pair is met once, with i above j.
const char* fastest_rfds(rfd_pairs& p, double* table)
{
    int T = trees_in_mem, done = 0;
    auto row = [&](int i) { return table + static_cast<size_t>(i) * static_cast<size_t>(nc); };
    for (int i = T - 1; i >= 0; --i)
        for (int j = i - 1; j >= 0; --j) {
            // Pairs of two best or two worse trees say nothing about the cost of losing a group,
            // so just the mixed ones are compared.
            if (!p.sel(i) || !p.sel(j) || p.optimal(i) == p.optimal(j)) continue;
            if (done++ % 10 == 0) dildit(done, T * T / 2, "Calculating RFD's");
            p.credit(i, row(i), j, row(j));
        }
    return "fastest";
}

// Keeps character scores of the best trees alone, plus one row for the worse tree at hand. Each
// selected tree is scored once more here, which saves memory against the full table.
const char* normal_rfds(rfd_pairs& p, int optimal_trees)
{
    int T = trees_in_mem;
    double* table = lo_alloc<double>(static_cast<uint32_t>(optimal_trees) * static_cast<uint32_t>(nc + 1));
    double* mine = lo_alloc<double>(static_cast<uint32_t>(nc + 1));
    std::vector<int> rows;
    for (int i = 0; i < T; ++i) {
        if (!p.sel(i) || !p.optimal(i)) continue;
        dildit(static_cast<int>(rows.size()), optimal_trees, "Calculating RFD's");
        // The row is the number of best trees stored so far, not the tree number: best trees 2 and
        // 7 fill rows 0 and 1. The stride is nc + 1 here, against nc in fastest_rfds.
        bremer_char_scores(mem_tree[i], table + rows.size() * static_cast<size_t>(nc + 1));
        rows.push_back(i);
    }
    for (int x = T - 1; x >= 0; --x) {
        if (!p.sel(x) || p.optimal(x)) continue;
        dildit(T - x, T, "Calculating RFD's");
        bremer_char_scores(mem_tree[x], mine);
        for (size_t k = 0; k < rows.size(); ++k) {
            const double* o = table + k * static_cast<size_t>(nc + 1);
            double ex = bremer_excess(mine, o), eo = bremer_excess(o, mine);
            if (ex <= 0) continue;
            int r = static_cast<int>(1000 * (ex - eo) / ex);
            // The same rounding as rfd_percent, but the two excesses come unordered, so r can be
            // negative: -14 to 4 gives 1 %, and anything lower gives a value below 1 that cannot
            // replace the slot's starting zero.
            int v = r >= -14 && r <= 4 ? 1 : (r + 5) / 10;
            int& slot = p.rfd[static_cast<size_t>(x)];
            if (v > slot) slot = v;
        }
    }
    return "normal";
}

// Needs just two rows of scores, at the price of optimizing the second tree again for every mixed
// pair.
const char* slow_rfds(rfd_pairs& p)
{
    slow_warn();
    int T = trees_in_mem;
    double* a = lo_alloc<double>(static_cast<uint32_t>(nc + 1));
    double* b = lo_alloc<double>(static_cast<uint32_t>(nc + 1));
    for (int i = T - 1; i >= 0; --i) {
        if (!p.sel(i)) continue;
        dildit(T - i, T, "Calculating RFD's");
        bool scored = false;
        for (int j = i - 1; j >= 0; --j) {
            if (!p.sel(j) || p.optimal(i) == p.optimal(j)) continue;
            // Tree i is scored at its first mixed pair and not at all if it has none; the row then
            // serves all later j.
            if (!scored) bremer_char_scores(mem_tree[i], a);
            scored = true;
            bremer_char_scores(mem_tree[j], b);
            p.credit(i, a, j, b);
        }
    }
    return "slow";
}

// --- supports from the trees in memory --------------------------------------------------------

// Under implied weighting, the fit of one extra step (of the optimization
// memory's table), which scales the exponent of combined supports.
double step_fit()
{
    if (!dozolf) return 1;
    double W = fitf_at(1) - fitf_at(0);
    // Keeps the result at 1 or below: a difference of 4 becomes 0.25, while 0.25 stays as it is.
    return W > 1 ? 1 / W : W;
}

// Scores the trees, forms the strict consensus of the best ones, then lets each worse tree lower
// the support of the consensus groups it lacks. Absolute supports must be complete before the
// relative pass, which reads them for its restriction and its exponent.
void memory_supports(bremer_run& r)
{
    if (bremercut < 0) errmsg("Cutoff for Bremer cannot be negative (unless TBR is used)");
    prepare_collapsing_for_consensus(0, "bremer supports");
    optmem();
    if (!r.list) {
        rebuild_format();
        tplotmem();
    }
    read_trees(r);
    int K = count_selected(r.tflags.data(), trees_in_mem);
    // One tree leaves nothing to compare with. The list form does not stop here with fewer than
    // two.
    if (!r.list && K < 2) myerr("Cannot calculate Bremer supports with %i trees (select 2 or more)", K);
    read_excluded(r);
    take_result_slot(r);
    signed char* x = r.xflags.data();
    const signed char* sel = r.tflags.data();
    excluding_taxa = 0;
    shortset(issupp, nodz, 1);
    completexlist(sel, x, mem_tree, trees_in_mem);

    arena_marks marks;
    int T = trees_in_mem;
    uint64_t tt = static_cast<uint64_t>(T), cells = static_cast<uint64_t>(nc);
    bool fastest = r.relative && vailram() > tt * (8 * cells * tt + 8);
    // A null table is what later sends the relative differences to the normal or slow way.
    double* table = fastest ? lo_alloc<double>(static_cast<uint32_t>(tt * cells + 1)) : nullptr;
    // Trees not selected keep -1, which cannot be mistaken for the 0 of a best tree.
    std::vector<double> score(static_cast<size_t>(T), 0.0), d(static_cast<size_t>(T), -1.0);
    double top = BREMER_UNSET;
    for (int i = T - 1, done = 0; i >= 0; --i) {
        if (!selected(sel, i)) continue;
        dildit(done++, K, "Optimizing");
        double s = bremer_char_scores(mem_tree[i], table ? table + static_cast<size_t>(i) * cells : nullptr);
        score[static_cast<size_t>(i)] = s;
        if (s < top) top = s;
    }
    int optimal_trees = 0;
    double most = 0;
    for (int i = 0; i < T; ++i) {
        if (!selected(sel, i)) continue;
        double di = score[static_cast<size_t>(i)] - top;
        d[static_cast<size_t>(i)] = di;
        // The exact comparison works because top is a copy of one of these scores, so with any
        // tree selected at least one difference is exactly 0.
        if (di == 0) ++optimal_trees;
        if (di > most) most = di;
    }

    // strict consensus of the best trees (collapsed by the rule in force)
    {
        // Gives the tables of this consensus back at the end of the block, before a second set is
        // allocated for the consensus groups.
        arena_marks tables;
        alloc_group_tables();
        initmpbits(x);
        for (int i = T - 1, done = 0; i >= 0; --i) {
            if (!selected(sel, i) || d[static_cast<size_t>(i)] != 0) continue;
            dildit(done++, optimal_trees, "Consensing");
            bistree = mem_tree[i];
            addgroups(x);
            // A strict group must be in every best tree, hence in the first one added; groups new
            // in later trees need not be stored. The minimum count rises with each tree to match.
            storenomore = 1;
            ++gsmincount;
        }
        formtree(r.result, nullptr, x);
    }

    // the groups of the consensus, each counted once
    alloc_group_tables();
    initmpbits(x);
    {
        // The groups of the finished consensus are wanted as they are, so collapsing is off while
        // it is read and comes back at the end of the block.
        keep_setting<int> plain(collapse_consensuses, 0);
        bistree = r.result;
        addgroups(x);
    }
    int G = gsnum;
    // Later trees may then raise the counts of these G groups but not add new ones, so a group's
    // number stays a valid index into A and rel.
    storenomore = 1;
    // calls each(g) for every consensus group that tree i lacks
    auto lacking = [&](int i, auto each) {
        // The count is reset to 1 for each tree; a group the tree has is raised above it by
        // addgroups, so one still at 1 is missing from the tree.
        for (int g = 0; g < G; ++g) gsstored[g].count = 1;
        bistree = mem_tree[i];
        addgroups(x);
        for (int g = 0; g < G; ++g)
            if (gsstored[g].count == 1) each(g);
    };
    std::vector<double> A(static_cast<size_t>(G) + 1, BREMER_UNSET);
    for (int i = T - 1, done = 0; i >= 0; --i) {
        if (!selected(sel, i) || d[static_cast<size_t>(i)] == 0) continue;
        dildit(done++, K - optimal_trees, "Absolute supports");
        double di = d[static_cast<size_t>(i)];
        lacking(i, [&](int g) {
            // The support is the smallest extra cost of losing the group: if trees 2 and 5 steps
            // worse lack it, it gets 2. A group that no worse tree lacks stays BREMER_UNSET.
            if (di < A[static_cast<size_t>(g)]) A[static_cast<size_t>(g)] = di;
        });
    }

    std::vector<double> rel;
    if (r.relative) {
        std::vector<int> rfd(static_cast<size_t>(T), 0);
        rfd_pairs pairs{d, r.tflags, rfd};
        // Bytes for the rows normal_rfds allocates, with some to spare: 3 best trees and 100
        // characters ask for 8 * 3 * 102 + 800 + 64 = 3312.
        uint64_t normal_need = 8 * static_cast<uint64_t>(optimal_trees) * (cells + 2) + 8 * cells + 64;
        if (table) r.way = fastest_rfds(pairs, table);
        else if (vailram() > normal_need) r.way = normal_rfds(pairs, optimal_trees);
        else r.way = slow_rfds(pairs);
        double W = r.W = step_fit();
        double p = bremer_combine_prob, F = bremer_combine_ultrafactor;
        rel.assign(static_cast<size_t>(G) + 1, BREMER_UNSET);
        for (int i = T - 1, done = 0; i >= 0; --i) {
            if (!selected(sel, i) || d[static_cast<size_t>(i)] == 0) continue;
            dildit(done++, K - optimal_trees, "Doing relative supports");
            double di = d[static_cast<size_t>(i)];
            double R = rfd[static_cast<size_t>(i)];
            lacking(i, [&](int g) {
                double a = A[static_cast<size_t>(g)], v = R;
                // Since a is the least difference among the trees lacking the group, just those at
                // exactly that difference pass.
                if (ignorelong && di > a) return;
                if (ignorelong == 2) {
                    // Continuous characters can give differences below 1, and a very small a would
                    // make the exponent F / a explode.
                    if (!dozolf && num_continuous_chars && a < 1) a = 1;
                    // With R = 50, p = 0.36, F = 1 and a = 2, q is 0.5 * 0.64 = 0.32. The first
                    // formula gives 0.32 ^ (1 / 2), about 56.6 %; the alternative gives 1 - 0.68 ^
                    // 2, about 53.8 %.
                    double q = R / 100 * (1 - p);
                    double S = use_alt_combrem ? 1 - pow(1 - q, a / F)
                                               : pow(q, F * (dozolf && !userdef_weighting_func ? W : 1) / a);
                    v = 100 * S;
                }
                double& slot = rel[static_cast<size_t>(g)];
                // As with absolute supports, the tree that speaks most strongly against the group
                // decides.
                if (v < slot) slot = v;
            });
        }
    }
    erdil();
    r.values.assign(static_cast<size_t>(nodz) + 1, 0.0);
    dblcut = bremercut;
    formtree_doublep(r.result, r.values.data(), r.relative ? rel.data() : A.data(), x);
    r.unset_fill = most;
    // The number of trees compared, best ones included; it goes into the title.
    r.count = K;
}

// --- supports estimated by swapping ----------------------------------------------------------------

// The reference tree as it was, put back whichever way the estimation ends
// (the checks of the swapped trees reroot and resolve it when it is swapped).
struct kept_tree {
    short* tree;
    std::vector<short> copy;
    explicit kept_tree(short* t) : tree(t), copy(t, t + nodz) {}
    ~kept_tree() { memcpy(tree, copy.data(), sizeof(short) * copy.size()); }
};

// Works on a copy of the reference, from which excluded taxa are pruned, lets the swapper fill the
// node values, then cuts unsupported nodes. The tree buffer gets the result at the very end, so a
// failure in the swapping leaves the new slot alone.
void swap_supports(bremer_run& r)
{
    // the reference and the swapped trees must be trees of the active taxa
    // (and fulfil the constraints in force): else nothing is swapped or changed
    std::vector<signed char> checked(r.tflags.begin(), r.tflags.end());
    // The reference is checked together with the listed trees, whether or not it is among them.
    checked[static_cast<size_t>(r.ref)] = 1;
    refuse_unswappable(used_trees(checked.data()));
    if (!r.list) rebuild_format();
    if (suboptimal == 0)
        warnem("Bremer calculation with TBR uses swaps within specified\nvalue of suboptimal, but no suboptimal value "
               "was specified.\nCurrent settings will only identify unsupported groups");
    // the result is made aside and stored at the end
    r.scratch.assign(static_cast<size_t>(nodz) + 1, 0);
    short* result = r.scratch.data();
    memcpy(result, mem_tree[r.ref], sizeof(short) * static_cast<size_t>(nodz));
    kept_tree keep(mem_tree[r.ref]);
    bool excl = any_excluded(r.xflags.data());
    if (excl) {
        excluding_taxa = 0;
        completexlist(r.tflags.data(), r.xflags.data(), mem_tree, trees_in_mem);
        char* mark = losegis();
        pruntaxa(result, prune_flags(r.xflags.data()));
        loset(mark);
    }
    r.values.assign(static_cast<size_t>(nodz) + 1, 0.0);
    std::vector<double> best(static_cast<size_t>(nodz) + 1, 0.0);
    bremer_with_branch_swapping(r.values.data(), best.data(), result, r.add_own, r.tflags.data(),
                                excl ? r.xflags.data() : nullptr, r.kind());
    std::vector<short> flags(static_cast<size_t>(nodz) + 1, 0);
    // Internal nodes run from nt + 1 up to, but not including, the number held at the root nt. The
    // root itself has no support.
    for (int v = nt + 1; v < result[nt]; ++v) {
        double s = r.values[static_cast<size_t>(v)];
        // With a cut of 0 a node of support 0 goes and one of support 1 stays. Unset nodes stay
        // whatever the cut, since no accepted rearrangement spoke against them.
        flags[static_cast<size_t>(v)] = !r.keep_all && s != BREMER_UNSET && s <= bremercut;
    }
    if (!r.list) bremer_shrinknodz(result, flags.data(), r.values.data(), r.store);
    else if (r.cut_given && !r.keep_all) bremer_shrinknodz(result, flags.data(), r.values.data(), 1);
    r.result = result;
    if (r.store) {
        r.result = mem_tree[trees_in_mem];
        memcpy(r.result, result, sizeof(short) * static_cast<size_t>(nodz));
    }
    r.unset_fill = suboptimal;
    r.count = static_cast<double>(acceprearrangs);
    r.way = "TBR";
    if (dozolf) r.W = fitf_at(basic_steps() + 1);
}

// The settings the options set as they are read (the cut, the probability,
// factor and formula of combined supports, an automatic suboptimal value),
// put back when the command is refused or fails.
struct bremer_settings_kept {
    rows_snapshot consensus{walk_consensus_state};
    double subopt = suboptimal, relative = relative_suboptimal;
    // The destructor compares with this count, so it restores when an exception began after
    // construction. After a normal end the new settings stay in force for later commands.
    int unwinding = std::uncaught_exceptions();
    bremer_settings_kept() = default;
    // A copy would put the settings back a second time.
    bremer_settings_kept(const bremer_settings_kept&) = delete;
    bremer_settings_kept& operator=(const bremer_settings_kept&) = delete;
    ~bremer_settings_kept()
    {
        if (std::uncaught_exceptions() <= unwinding) return;
        consensus.restore();
        suboptimal = subopt;
        relative_suboptimal = relative;
    }
};

void run_supports(bremer_run& r)
{
    // Must be built before the options are read, since reading them already changes the settings
    // it saves.
    bremer_settings_kept kept;
    notreeerror();
    read_bremer_options(r);
    if (r.tbr) swap_supports(r);
    else memory_supports(r);
}

// --- output ------------------------------------------------------------------------------------

void node_texts(const bremer_run& r)
{
    size_t room = static_cast<size_t>(2 * Namesize);
    // Texts of the terminals are emptied so that none left from an earlier diagram shows up beside
    // the supports. They may be unallocated, hence the test.
    for (int t = 0; t < nt; ++t)
        if (nodmsg[t]) nodmsg[t][0] = 0;
    for (int v = nt + 1; v < r.result[nt]; ++v) {
        double s = r.values[static_cast<size_t>(v)];
        std::string text;
        // A question mark means that no compared tree lacked the group: with a largest difference
        // of 3 the text is "3?", a lower bound rather than a measured support.
        if (s == BREMER_UNSET) text = r.relative ? "100?" : bremer_formatted(r.unset_fill) + "?";
        else {
            char buf[64];
            if (r.relative) snprintf(buf, sizeof buf, "%.0f", s);
            text = r.relative ? buf : bremer_formatted(s);
            // Negative supports, where losing the group gives a better score, stand in brackets,
            // as "[-2]".
            if (s < 0) text = "[" + text + "]";
        }
        snprintf(nodmsg[v], room, "%s", text.c_str());
    }
}

void formula_line(double W)
{
    // p is the complement of the deletion probability, so 0.36 prints as 0.64000. R in the printed
    // formula is a fraction of one, not a percentage.
    double p = 1 - bremer_combine_prob, F = bremer_combine_ultrafactor;
    if (!use_alt_combrem) {
        if (dozolf) myp("Supports calculated as S =(%.5fxR)^(%.5fx%.5f/A)\n", p, F, W);
        else myp("Supports calculated as S =(%.5fxR)^(%.5f/A)\n", p, F);
    } else {
        if (dozolf) myp("Supports calculated as S = 1 - ( 1 - Rx%.5f )^(A/%.5fx%.5f)\n", p, F, W);
        else myp("Supports calculated as S = 1 - ( 1 - Rx%.5f )^(A/%.5f)\n", p, F);
    }
}

// Fills the node texts first, as both the stored tree and the diagram come after them, then builds
// the title that the stored and drawn outputs share.
void show_supports(bremer_run& r)
{
    node_texts(r);
    int kind = r.kind();
    if (kind) {
        if (r.tbr) myp("Note: TBR-swapping used to approximate supports");
        else
            myp("Note: %s algorithm used to calculate supports %s", r.way,
                ignorelong ? "(only trees within absolute support)" : "");
        newln();
    }
    char count[32];
    // Accepted rearrangements are kept as a double, as they may outgrow an int; a count of trees
    // fits one.
    if (r.tbr) snprintf(count, sizeof count, "%.0f", r.count);
    else snprintf(count, sizeof count, "%i", static_cast<int>(r.count));
    char cut[32];
    snprintf(cut, sizeof cut, "%.0f", static_cast<double>(bremercut));
    if (!kind)
        snprintf(treetitle, sizeof treetitle, "Bremer supports (from %s trees, cut %s)", count,
                 bremer_formatted(bremercut).c_str());
    else
        snprintf(treetitle, sizeof treetitle, "%s bremer supports (from %s trees, cut %s)",
                 kind == 1 ? "Relative" : "Combined", count, cut);
    if (r.store) {
        // Printed before trinc, while trees_in_mem is still the new tree's own number: with 12
        // trees, numbered 0 to 11, it is 12.
        myp("%s, stored as tree %i\n", treetitle, trees_in_mem);
        trinc(("BSupports_cut_" + bremer_formatted(bremercut)).c_str(), 1);
        return;
    }
    if (kind == 2) formula_line(r.W);
    drawtree(r.result, nt);
    newln();
}

}  // namespace

void bsupportcom()
{
    bremer_run r;
    run_supports(r);
    show_supports(r);
}

// Hands the supports over as an array indexed by node number and returns the number after the last
// node. Entries up to and including the root nt hold no support.
int macro_bremlist(double** values, int)
{
    bremer_run r;
    r.list = true;
    run_supports(r);
    int end = r.result[nt];
    // Allocated after run_supports, whose arena marks would otherwise release it; the array lives
    // in the arena and is not to be freed by the caller.
    double* out = zlo_alloc<double>(static_cast<uint32_t>(nodz + 1));
    for (int v = nt + 1; v < end; ++v) {
        double s = r.values[static_cast<size_t>(v)];
        // Lists carry numbers alone, so the question mark of the diagram is lost: unset becomes
        // 100, or the largest difference compared for absolute supports.
        out[v] = s != BREMER_UNSET ? s : r.relative ? 100 : r.unset_fill;
    }
    if (r.store) trinc("Bremer_support_tree", 0);
    *values = out;
    return end;
}

// Runs the swapping estimate of combined supports with fixed settings, on buffers and a reference
// tree owned by the caller. The reference is passed on directly, without the copy and restoring
// done in swap_supports.
void external_bremer_swapper(double* result, double* work, const signed char* trees, const signed char* excluded_taxa,
                             short* reference)
{
    keep_setting<unsigned char> quiet(report_status, 0);
    // The probability, factor and ignorelong set here remain after the call; just the status
    // reports return to their former setting.
    bremer_combine_prob = 0.36;
    bremer_combine_ultrafactor = dozolf ? 0.25 : 1.0;
    ignorelong = 2;
    // An error here, whereas swap_supports merely warns: with a suboptimal value of 0 the swapping
    // could do no more than identify unsupported groups.
    if (suboptimal == 0) errmsg("Need to set suboptimal");
    if (excluded_taxa && any_excluded(excluded_taxa)) {
        excluding_taxa = 0;
        completexlist(trees, const_cast<signed char*>(excluded_taxa), mem_tree, trees_in_mem);
    }
    bremer_with_branch_swapping(result, work, reference, 0, trees, excluded_taxa, 2);
    wipetag(&schtag);
}
