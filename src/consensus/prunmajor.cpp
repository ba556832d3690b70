// "prunmajor": a quick look for the taxa whose removal would raise the
// majority-rule (or frequency-difference) support of the groups of a
// reference tree. For each group, every selected tree's nodes closest to it
// blame the taxa they lack or add; the taxa blamed most, per group and over
// all groups, are reported and can be put in a taxon group. It also sets the
// group-similarity settings shared with other commands.
#include "consensus/prunmajor.h"
#include "consensus/consensus_state.h"
#include "data/data.h"
#include "data/scopes.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/settings.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using prunmajor_taxon_set = std::vector<uint64_t>;

// Handles one command that either changes the shared proportion and weights or analyses a
// reference tree. For an analysis, prunmaj turns each chosen node of the reference into a bit set
// of taxa, and doprunmaj compares it with the node sets of the selected trees and returns one
// count per taxon. The counts pass through reported, per group on request and then as a sum, and
// the summed list also decides the change to the taxon group. Excluded taxa are left out of both
// kinds of set, so no difference can name them.
const char* const RULE = "------------------------------------------------------";

// Filled in by prunmaj before the first group is scored and only read after that. excl and untouch
// hold one flag per taxon; words is the number of 64-bit words in a taxon set.
struct prunmaj_run {
    int reference = 0;
    int best_values = 1;                  // N of "=N"
    bool show_each = false;               // "+"
    bool freqdif = false;                 // "*"
    std::vector<int> trees;
    std::vector<char> excl, untouch;
    int numtaxintree = 0;
    int words = 0;
};

// Zero is refused because a node differing from the group only by zero-weight taxa would cost 0,
// which doprunmaj takes as the group being present.
[[noreturn]] void nozerowt(const char* word)
{
    char text[64];
    snprintf(text, sizeof text, "Cannot give zero weight to taxa %sside groups", word);
    errmsg(text);
}

// Included taxa below every node of a tree.
std::vector<prunmajor_taxon_set> node_sets(const prunmaj_run& r, const short* tree)
{
    std::vector<prunmajor_taxon_set> sets(static_cast<size_t>(tree[nt]), prunmajor_taxon_set(static_cast<size_t>(r.words), 0));
    for (int t = 0; t < nt; ++t) {
        if (!tree[t] || r.excl[static_cast<size_t>(t)]) continue;
        // Each taxon is entered in its own slot and in all its ancestors. The climb must stop at
        // the root nt, whose entry is the end of the node range and not a parent.
        for (int v = t;; v = tree[v]) {
            sets[static_cast<size_t>(v)][static_cast<size_t>(t / 64)] |= 1ull << (t % 64);
            if (v == nt) break;
        }
    }
    return sets;
}

int bits(const prunmajor_taxon_set& s)
{
    int n = 0;
    for (uint64_t w : s) n += __builtin_popcountll(w);
    return n;
}

bool has(const prunmajor_taxon_set& s, int t) { return s[static_cast<size_t>(t / 64)] >> (t % 64) & 1; }

// Taxa by decreasing score, ties by decreasing number; those of the best
// distinct non-zero scores, up to the number asked for.
std::vector<int> reported(const std::vector<int>& score, int values)
{
    std::vector<int> order;
    for (int t = 0; t < nt; ++t) order.push_back(t);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return score[static_cast<size_t>(a)] != score[static_cast<size_t>(b)] ? score[static_cast<size_t>(a)] > score[static_cast<size_t>(b)] : a > b;
    });
    std::vector<int> out;
    int distinct = 0, previous = -1;
    // With values 2, scores 5, 5, 3, 1 give both taxa at 5 and the one at 3: the last would open a
    // third distinct score. The order is decreasing, so the first zero ends the list.
    for (int t : order) {
        int s = score[static_cast<size_t>(t)];
        if (!s) break;
        if (s != previous) {
            if (++distinct > values) break;
            previous = s;
        }
        out.push_back(t);
    }
    return out;
}

// Scores of the taxa for one reference group of k taxa.
std::vector<int> doprunmaj(const prunmaj_run& r, const prunmajor_taxon_set& group, int k)
{
    std::vector<int> score(static_cast<size_t>(nt), 0);
    // R is the most group taxa a node may lack, A the most outside taxa it may add. The 0.25
    // rounds up products just short of a whole number: with maxgpprop 0.2, k of 9 gives 2.05 and R
    // is 2, while k of 8 gives 1.85 and R is 1.
    int R = static_cast<int>(maxgpprop * k + 0.25);
    int A = static_cast<int>(maxgpprop * (r.numtaxintree - k) + 0.25);
    size_t W = static_cast<size_t>(r.words);
    for (int i : r.trees) {
        const short* tree = mem_tree[i];
        std::vector<prunmajor_taxon_set> sets = node_sets(r, tree);
        int top = tree[nt];
        // Costs start above the initial best, and a node that fails the tests stays ineligible; a
        // tree with no eligible node blames nobody.
        std::vector<long> cost(static_cast<size_t>(top), 1000000001L);
        std::vector<char> eligible(static_cast<size_t>(top), 0);
        long best = 1000000000L;
        bool holds = false;
        for (int v = nt + 1; v < top && !holds; ++v) {
            const prunmajor_taxon_set& s = sets[static_cast<size_t>(v)];
            int size = bits(s);
            // The size equals k - removed + added, so a size outside these bounds already breaks A
            // or R. The test loses no candidate and only saves the comparison by words.
            if (!r.freqdif && (size > k + A || size < k - R)) continue;
            int removed = 0, added = 0;
            bool shares = false, blocked = false;
            for (size_t w = 0; w < W; ++w) {
                uint64_t rem = group[w] & ~s[w], add = s[w] & ~group[w];
                removed += __builtin_popcountll(rem);
                added += __builtin_popcountll(add);
                shares |= (group[w] & s[w]) != 0;
                // Clearing the lowest set bit each time visits each differing taxon once; a single
                // protected one rules the node out.
                for (uint64_t m = rem | add; m; m &= m - 1)
                    if (r.untouch[static_cast<size_t>(64 * w) + static_cast<size_t>(__builtin_ctzll(m))]) blocked = true;
            }
            // The shares test keeps out nodes disjoint from the group, which a large maxgpprop
            // could admit, and leaves an empty group without eligible nodes.
            if (blocked || removed > R || added > A || !shares) continue;
            long c = static_cast<long>(wtinside) * removed + static_cast<long>(wtoutside) * added;
            best = std::min(best, c);
            eligible[static_cast<size_t>(v)] = 1;
            // A node that both lacks and adds taxa contradicts the group, so for frequency
            // differences it gets cost 0 and is blamed whatever its distance. best still comes
            // from the real cost, which nodes that only lack or only add taxa have to match.
            cost[static_cast<size_t>(v)] = r.freqdif && removed && added ? 0 : c;
            if (c == 0) holds = true;
        }
        // The group is already in this tree, so pruning gains nothing. The reference itself, if
        // selected, ends here for any non-empty group.
        if (holds || best == 0) continue;
        std::vector<char> blamed(static_cast<size_t>(nt), 0);
        for (int v = nt + 1; v < top; ++v) {
            if (!eligible[static_cast<size_t>(v)] || cost[static_cast<size_t>(v)] > best) continue;
            const prunmajor_taxon_set& s = sets[static_cast<size_t>(v)];
            for (int t = 0; t < nt; ++t) {
                // A taxon gets at most one point per tree, however many nodes name it, so a score
                // cannot exceed the number of selected trees. A group member missing from the tree
                // counts as lacking and is charged too.
                if (blamed[static_cast<size_t>(t)] || has(group, t) == has(s, t)) continue;
                blamed[static_cast<size_t>(t)] = 1;
                ++score[static_cast<size_t>(t)];
            }
        }
    }
    return score;
}

void print_node_table(const std::vector<int>& score, int values)
{
    std::vector<int> list = reported(score, values);
    if (list.empty()) {
        tojoin(" can't improve...\n");
        spewout();
        return;
    }
    newln();
    double top = score[static_cast<size_t>(list.front())];
    myp("%s\n      Score  number / taxon\n%s\n", RULE, RULE);
    for (int t : list) myp("      %-5.2f   %5i  %-50s\n", score[static_cast<size_t>(t)] / top, t, taxname[t]);
    myp("%s\n", RULE);
}

}  // namespace

void prunmaj()
{
    notreeerror();
    // Here -1 means that no number was given, and the setting is only reported.
    if (gotc('&')) {
        double prop = isdigit(peep()) || peep() == '.' ? gtdouble() : -1;
        refuse_words_left();
        if (prop >= 0) maxgpprop = prop;
        if (report_status) myp("Max. proportion for removal is %.3f of group size\n", maxgpprop);
        return;
    }
    // Both weights are read before either is stored, so a zero for the second leaves the first
    // unchanged.
    if (gotc('[')) {
        int x = isdigit(peep()) ? gtnu() : -1;
        if (x == 0) nozerowt("in");
        int y = isdigit(peep()) ? gtnu() : -1;
        if (y == 0) nozerowt("out");
        refuse_words_left();
        if (x > 0) wtinside = x;
        if (y > 0) wtoutside = y;
        if (report_status) myp("Weights for taxa inside/outside: %i - %i\n", wtinside, wtoutside);
        return;
    }
    prunmaj_run r;
    for (;;) {
        int c = peep();
        if (c == '=') {
            gtnb();
            r.best_values = isdigit(peep()) ? gtnu() : 0;
            if (r.best_values < 1) errmsg("Must indicate max. pruning");
        } else if (c == '+') {
            gtnb();
            r.show_each = true;
        } else if (c == '*') {
            gtnb();
            r.freqdif = true;
        } else break;
    }
    long T = gtnu();
    isatree(T);
    r.reference = static_cast<int>(T);
    const short* ref = mem_tree[T];
    int top = ref[nt];
    char* mark = losegis();
    signed char* nodes = zlo_alloc<signed char>(static_cast<uint32_t>(nodz + 1));
    bool some_nodes = read_scope(nodes, 0, top, "node", nullptr);
    signed char* tflags = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    bool some_trees = false;
    signed char* taxa = zlo_alloc<signed char>(static_cast<uint32_t>(nodz + 1));
    signed char* keep = zlo_alloc<signed char>(static_cast<uint32_t>(nodz + 1));
    r.excl.assign(static_cast<size_t>(nt), 0);
    r.untouch.assign(static_cast<size_t>(nt), 0);
    if (gotc('/')) {
        some_trees = read_scope(tflags, 0, trees_in_mem, "tree", nullptr);
        if (gotc('/') && read_scope(taxa, 0, nt, "taxon", taxname))
            for (int t = 0; t < nt; ++t) r.excl[static_cast<size_t>(t)] = taxa[t] > 0;
    }
    if (gotc('\\') && read_scope(keep, 0, nt, "taxon", taxname))
        for (int t = 0; t < nt; ++t) {
            if (keep[t] <= 0) continue;
            if (r.excl[static_cast<size_t>(t)]) {
                char text[128];
                snprintf(text, sizeof text, "Cannot both exclude/include a taxon (%s)", taxname[t]);
                errmsg(text);
            }
            r.untouch[static_cast<size_t>(t)] = 1;
        }
    for (int i = 0; i < trees_in_mem; ++i)
        if (!some_trees || tflags[i] > 0) r.trees.push_back(i);
    // Taxa absent from the reference would count as added in other trees, so they are excluded
    // too. This follows the clash test above, so protecting such a taxon is not an error.
    for (int t = 0; t < nt; ++t) {
        if (!ref[t]) r.excl[static_cast<size_t>(t)] = 1;
        else ++r.numtaxintree;
    }
    int untouchables = 0;
    for (char u : r.untouch) untouchables += u != 0;
    if (untouchables == r.numtaxintree) warnem("All taxa have been marked for non-exclusion; this does nothing!");
    int group = -1;
    bool add = true;
    int c = peep();
    if (c == '>' || c == '<') {
        gtnb();
        group = isdigit(peep()) ? gtnu() : -1;
        if (group < 0 || group > 31) errmsg("Only taxon groups 0-31 can be defined");
        add = c == '>';
    }
    refuse_words_left();
    if (group >= 0) taxgroupdef |= 1u << group;
    r.words = (nt + 63) / 64;
    newln();
    spewem(r.freqdif ? "Prunings to improve frequency differences:" : "Prunings to improve majority rule:");
    std::vector<int> chosen;
    // The root nt is skipped because it holds all the taxa; without a node list, all other
    // internal nodes are taken.
    for (int v = nt + 1; v < top; ++v)
        if (!some_nodes || nodes[v] > 0) chosen.push_back(v);
    std::vector<int> globnum(static_cast<size_t>(nt), 0);
    int examined = 0;
    for (int v : chosen) {
        if (!r.show_each && chosen.size() > 1) dildit(examined, static_cast<int>(chosen.size()), "Checking");
        prunmajor_taxon_set g(static_cast<size_t>(r.words), 0);
        int k = 0;
        for (int t = 0; t < nt; ++t) {
            if (!ref[t] || r.excl[static_cast<size_t>(t)]) continue;
            int x = t;
            while (x != nt && x != v) x = ref[x];
            if (x != v) continue;
            g[static_cast<size_t>(t / 64)] |= 1ull << (t % 64);
            ++k;
        }
        if (r.show_each) {
            char text[32];
            snprintf(text, sizeof text, "Node %i: ", v);
            tojoin(text);
        }
        std::vector<int> score = doprunmaj(r, g, k);
        if (r.show_each) print_node_table(score, r.best_values);
        for (int t = 0; t < nt; ++t) globnum[static_cast<size_t>(t)] += score[static_cast<size_t>(t)];
        ++examined;
    }
    erdil();
    std::vector<int> list = reported(globnum, r.best_values);
    // With + and a single node, the global table would repeat the one just printed, so it is left
    // out.
    if ((!r.show_each && examined >= 1) || (r.show_each && examined != 1)) {
        if (!r.show_each) newln();
        myp("Global results:\n%s\n   Score  number / taxon\n%s\n", RULE, RULE);
        double best = list.empty() ? 1 : globnum[static_cast<size_t>(list.front())];
        for (int t : list) myp("   %-5.2f   %5i  %s\n", globnum[static_cast<size_t>(t)] / best, t, taxname[t]);
        myp("%s\n", RULE);
    }
    // The change uses the global list only; adding keeps the members the group already had.
    if (group >= 0)
        for (int t : list) {
            if (add) taxgroup[t] |= 1u << group;
            else taxgroup[t] &= ~(1u << group);
        }
    loset(mark);
}
