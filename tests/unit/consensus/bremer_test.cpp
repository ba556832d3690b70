// Bremer supports against brute force on small random matrices: every tree
// of the taxa is in memory and scored here by a plain Fitch count, so the
// absolute support of a group of the strict consensus of the shortest trees
// is the shortest tree lacking it less the best length, and the relative
// support the smallest relative fit difference of such a tree. The swapping
// estimation is held to the TBR neighbourhood of the tree swapped, found here
// from splits and restrictions, not by swapping.
#include "oracle.h"
#include "consensus/bremer.h"
#include "data/data.h"
#include "optim/optim_state.h"
#include "search/pack/pack_state.h"
#include "search/swap/swap_state.h"
#include "shell/input.h"
#include "trees/treebuf.h"
#include <algorithm>
#include <cmath>
#include <map>

namespace {

using support_t = std::map<group_t, double>;
constexpr double NONE = BREMER_UNSET;

struct BremerTest : ConsensusTest {
    std::vector<std::string> rows;        // the matrix, one row of state digits ('?' missing) per taxon
    int all_states = 7;                   // the state set of '?'
    std::vector<std::vector<int>> steps;  // per tree in memory, per character
    std::vector<int> length;

    void TearDown() override
    {
        collapse_consensuses = 1;
        suboptimal = relative_suboptimal = 0;
        bremercut = 0;
        ConsensusTest::TearDown();
    }

    void make_matrix(unsigned seed, int taxa, int chars, int states = 3)
    {
        all_states = (1 << states) - 1;
        std::mt19937 r(seed);
        rows.assign(static_cast<size_t>(taxa), std::string());
        std::string text = "xread " + std::to_string(chars) + " " + std::to_string(taxa) + "\n";
        for (int t = 0; t < taxa; ++t) {
            for (int c = 0; c < chars; ++c) {
                int x = static_cast<int>(r() % 8);
                rows[static_cast<size_t>(t)].push_back(x == 7 ? '?' : static_cast<char>('0' + (t == 0 ? 0 : x % states)));
            }
            text.append("T").append(std::to_string(t)).append(" ").append(rows[static_cast<size_t>(t)]).append("\n");
        }
        run(text + ";collapse -; hold 2000; alltrees;");
        ASSERT_GT(trees_in_mem, 100);
        steps.clear();
        length.clear();
        for (int i = 0; i < trees_in_mem; ++i) {
            steps.push_back(fitch(tree_of(i)));
            int n = 0;
            for (int s : steps.back()) n += s;
            length.push_back(n);
        }
    }

    // Steps of every character on a tree (state sets as bits, '?' all states).
    std::vector<int> fitch(const tree_t& t)
    {
        size_t chars = rows[0].size();
        std::vector<int> out(chars, 0);
        std::vector<std::vector<int>> kids(static_cast<size_t>(nodz));
        for (int x = 0; x < t[static_cast<size_t>(nt)]; ++x)
            if (x != nt && t[static_cast<size_t>(x)]) kids[static_cast<size_t>(t[static_cast<size_t>(x)])].push_back(x);
        for (size_t c = 0; c < chars; ++c) {
            std::function<int(int)> down = [&](int x) -> int {
                if (x < nt) {
                    char s = rows[static_cast<size_t>(x)][c];
                    return s == '?' ? all_states : 1 << (s - '0');
                }
                int set = all_states;
                for (int k : kids[static_cast<size_t>(x)]) {
                    int m = down(k);
                    if (set & m) set &= m;
                    else {
                        set |= m;
                        ++out[c];
                    }
                }
                return set;
            };
            down(nt);
        }
        return out;
    }

    static double excess(const std::vector<int>& a, const std::vector<int>& b)
    {
        double e = 0;
        for (size_t c = 0; c < a.size(); ++c) e += std::max(0, a[c] - b[c]);
        return e;
    }

    std::set<group_t> groups(int i)
    {
        std::vector<signed char> none(static_cast<size_t>(nodz), 0);
        return informative(groups_of(tree_of(i), none, false), nt);
    }

    // Runs "bremlist" with options (the result stored and read back).
    support_t bremlist(const std::string& options, double* fill = nullptr)
    {
        int before = trees_in_mem;
        double* values = nullptr;
        init_input_stack(("*" + options + ";").c_str());
        int end = macro_bremlist(&values, -1);
        EXPECT_EQ(before + 1, trees_in_mem);
        tree_t result = tree_of(trees_in_mem - 1);
        EXPECT_EQ(end, result[static_cast<size_t>(nt)]);
        support_t out;
        for (auto& [g, v] : nodes_of(result)) out[g] = values[v];
        if (fill) *fill = values[nt];
        run("keep " + std::to_string(before) + ";");
        return out;
    }
};

// The taxa of an unrooted split as a bit mask holding taxon 0's side out.
using split_t = unsigned;

std::set<split_t> splits_of(const tree_t& t, int taxa)
{
    std::set<split_t> out;
    split_t all = (1u << taxa) - 1;
    std::vector<split_t> below(t.size(), 0);
    for (int x = 0; x < taxa; ++x)
        for (int a = x; a != nt; a = t[static_cast<size_t>(a)]) below[static_cast<size_t>(a)] |= 1u << x;
    for (int v = nt + 1; v < t[static_cast<size_t>(nt)]; ++v) {
        split_t s = below[static_cast<size_t>(v)];
        if (s & 1) s = all & ~s;
        if (__builtin_popcount(s) > 1 && __builtin_popcount(all & ~s) > 1) out.insert(s);
    }
    return out;
}

// The splits of a tree restricted to the taxa of mask.
std::set<split_t> restricted(const std::set<split_t>& splits, split_t mask)
{
    std::set<split_t> out;
    int low = __builtin_ctz(mask);
    for (split_t s : splits) {
        split_t a = s & mask, b = mask & ~s;
        if (__builtin_popcount(a) < 2 || __builtin_popcount(b) < 2) continue;
        out.insert(a >> low & 1 ? b : a);
    }
    return out;
}

// u is one TBR move from t: some edge of t (a terminal one too, taxon 0's
// included: moving the outgroup reroots the rest) splits both trees alike,
// and each side has the same shape in both.
bool tbr_neighbours(const std::set<split_t>& t, const std::set<split_t>& u, int taxa)
{
    if (t == u) return false;
    split_t all = (1u << taxa) - 1;
    std::vector<split_t> edges(t.begin(), t.end());
    for (int x = 1; x < taxa; ++x) edges.push_back(1u << x);
    edges.push_back(all & ~1u);
    for (split_t s : edges) {
        bool terminal = __builtin_popcount(s) == 1 || s == (all & ~1u);
        if (!terminal && !u.count(s)) continue;
        if (restricted(t, s) == restricted(u, s) && restricted(t, all & ~s) == restricted(u, all & ~s)) return true;
    }
    return false;
}

}  // namespace

TEST_F(BremerTest, SupportsFromAllTreesAreTheBruteForceValues)
{
    for (unsigned seed : {3u, 17u, 40u}) {
        make_matrix(seed, 7, 9);
        int T = trees_in_mem;
        int best = *std::min_element(length.begin(), length.end());
        std::set<group_t> cons;
        bool first = true;
        for (int i = 0; i < T; ++i) {
            if (length[static_cast<size_t>(i)] != best) continue;
            std::set<group_t> g = groups(i), both;
            if (first) both = g;
            else std::set_intersection(cons.begin(), cons.end(), g.begin(), g.end(), std::inserter(both, both.end()));
            cons = both;
            first = false;
        }
        // relative fit difference of every worse tree against the best ones, in percent
        std::vector<int> rfd(static_cast<size_t>(T), 0);
        for (int x = 0; x < T; ++x)
            for (int o = 0; o < T; ++o) {
                if (length[static_cast<size_t>(x)] == best || length[static_cast<size_t>(o)] != best) continue;
                double ex = excess(steps[static_cast<size_t>(x)], steps[static_cast<size_t>(o)]);
                double eo = excess(steps[static_cast<size_t>(o)], steps[static_cast<size_t>(x)]);
                int r = static_cast<int>(1000 * (ex - eo) / ex);
                int v = r <= 4 ? 1 : (r + 5) / 10;
                rfd[static_cast<size_t>(x)] = std::max(rfd[static_cast<size_t>(x)], v);
            }
        support_t absolute, relative, within;
        std::set<group_t> unset;
        int worst = 0;
        for (int i = 0; i < T; ++i) worst = std::max(worst, length[static_cast<size_t>(i)] - best);
        for (auto& g : cons) {
            double a = NONE, r = NONE, w = NONE;
            for (int i = 0; i < T; ++i)
                if (!groups(i).count(g)) a = std::min(a, static_cast<double>(length[static_cast<size_t>(i)] - best));
            for (int i = 0; i < T; ++i) {
                if (groups(i).count(g)) continue;
                r = std::min(r, static_cast<double>(rfd[static_cast<size_t>(i)]));
                if (length[static_cast<size_t>(i)] - best == a) w = std::min(w, static_cast<double>(rfd[static_cast<size_t>(i)]));
            }
            absolute[g] = a == NONE ? worst : a;
            relative[g] = r == NONE ? 100 : r;
            within[g] = w == NONE ? 100 : w;
            if (a == NONE) unset.insert(g);
        }
        EXPECT_EQ(absolute, bremlist("")) << "seed " << seed;
        EXPECT_EQ(relative, bremlist("[")) << "seed " << seed;
        EXPECT_EQ(within, bremlist("]")) << "seed " << seed;

        // a cut collapses the groups below it and nothing else
        bremercut = 2;
        support_t cut = bremlist("");
        bremercut = 0;
        for (auto& [g, a] : absolute) EXPECT_EQ(a >= 2 || unset.count(g), cut.count(g) > 0) << "seed " << seed;

        // with "+", swapping every tree finds each group lost by its best tree
        suboptimal = 1;
        support_t own = bremlist("!+0");
        for (auto& [g, v] : own) {
            double a = NONE;
            for (int i = 0; i < T; ++i)
                if (!groups(i).count(g)) a = std::min(a, static_cast<double>(length[static_cast<size_t>(i)] - best));
            EXPECT_EQ(a == NONE ? suboptimal : a, v) << "seed " << seed;
        }
    }
}

// The support of a group is a difference of scores: the extra length of the
// shortest TBR neighbour within the bound that lacks it, whatever fraction the
// bound has; a tree with better neighbours gets negative supports. Swapped
// with and without the node-cluster filters (which check characters of more
// than four states).
TEST_F(BremerTest, SwappingEstimatesAreTheCheapestTbrNeighbourLackingEachGroup)
{
    for (unsigned seed : {5u, 21u, 33u}) {
        make_matrix(seed, 7, 9, seed == 33 ? 6 : 3);
        int T = trees_in_mem;
        std::vector<std::set<split_t>> split(static_cast<size_t>(T));
        for (int i = 0; i < T; ++i) split[static_cast<size_t>(i)] = splits_of(tree_of(i), nt);
        std::vector<int> order(static_cast<size_t>(T));
        for (int i = 0; i < T; ++i) order[static_cast<size_t>(i)] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return length[static_cast<size_t>(a)] < length[static_cast<size_t>(b)]; });
        // a shortest tree, and one of middling length with shorter neighbours
        for (int ref : {order[0], order[static_cast<size_t>(T / 2)]}) {
            std::vector<int> near;
            for (int i = 0; i < T; ++i)
                if (tbr_neighbours(split[static_cast<size_t>(ref)], split[static_cast<size_t>(i)], nt)) near.push_back(i);
            const auto& sr = steps[static_cast<size_t>(ref)];
            for (double bound : {100.0, 3.0, 2.7, 2.5, 2.0, 1.5, 1.0, 0.5}) {
                suboptimal = static_cast<float>(bound);
                relative_suboptimal = 1;
                run(bound < 2.6 ? "bbreak : inters;" : "bbreak : nointers;");
                support_t absolute, relative;
                for (auto& g : groups(ref)) {
                    double a = NONE, r = NONE;
                    for (int i : near) {
                        double d = length[static_cast<size_t>(i)] - length[static_cast<size_t>(ref)];
                        if (groups(i).count(g) || d > suboptimal) continue;
                        const auto& si = steps[static_cast<size_t>(i)];
                        a = std::min(a, d);
                        double w = excess(si, sr), b = excess(sr, si);
                        r = std::min(r, 100 * (w > b ? (w - b) / w : b == 0 ? 0 : -(b - w) / b));
                    }
                    absolute[g] = a == NONE ? suboptimal : a;
                    relative[g] = r == NONE ? 100 : r;
                }
                std::string where = "seed " + std::to_string(seed) + " tree " + std::to_string(ref) + " bound " +
                                    std::to_string(bound);
                std::string opts = "!!" + std::to_string(ref) + " " + std::to_string(ref);
                EXPECT_EQ(absolute, bremlist(opts)) << where;
                support_t rel = bremlist("[" + opts);
                ASSERT_EQ(relative.size(), rel.size());
                for (auto& [g, v] : relative) EXPECT_NEAR(v, rel[g], 1e-6) << where;
            }
        }
    }
}

TEST_F(BremerTest, SuboptimalTreesOfASearchGiveTheSupportsUpToTheirLimit)
{
    make_matrix(11, 7, 9);
    int best = *std::min_element(length.begin(), length.end());
    int within = 0;
    for (int n : length) within += n <= best + 2;
    std::map<group_t, int> exact;
    for (int i = 0; i < trees_in_mem; ++i)
        if (length[static_cast<size_t>(i)] == best)
            for (auto& g : groups(i)) {
                int a = 1000;
                for (int j = 0; j < trees_in_mem; ++j)
                    if (!groups(j).count(g)) a = std::min(a, length[static_cast<size_t>(j)] - best);
                exact[g] = a;
            }
    run("keep 0; collapse none; sub 2; mult; bbreak;");
    ASSERT_EQ(within, trees_in_mem);
    for (auto& [g, v] : bremlist(""))
        if (exact[g] <= 2) EXPECT_EQ(exact[g], v);
        else EXPECT_EQ(2, v);  // unset: the largest difference of the trees held
}

TEST_F(BremerTest, BremlistRefusesADeletionProbabilityOfOneAndFillsUnsetValues)
{
    run("xread 4 6 A 0000 B 0000 C 1000 D 1100 E 1111 F 1111 ;"
        "tread (0 (1 (2 (3 (4 5)))))*(0 (2 (1 (3 (4 5)))));");
    double* values = nullptr;
    auto refused = [&](const char* options) {
        return captured([&] {
            init_input_stack(options);
            EXPECT_TRUE(fails([&] { macro_bremlist(&values, -1); })) << options;
        });
    };
    EXPECT_NE(std::string::npos, refused("&1;").find("Deletion probability must be less than 1"));
    EXPECT_NE(std::string::npos, refused("|2.5;").find("Deletion probability must be less than 1"));
    EXPECT_NE(std::string::npos, refused("&0.5*0;").find("Factor for absoloute bremer supports must be greater than 0"));
    EXPECT_DOUBLE_EQ(0.36, bremer_combine_prob);  // a refused command keeps it
    // one tree is not refused: every support stays unset (the largest difference, 0)
    init_input_stack("0;");
    int end = macro_bremlist(&values, -1);
    EXPECT_EQ(nt + 5, end);
    EXPECT_EQ(0, values[nt]);
    for (int v = nt + 1; v < end; ++v) EXPECT_EQ(0, values[v]);
    init_input_stack("&0.5;");
    end = macro_bremlist(&values, -1);
    EXPECT_DOUBLE_EQ(0.5, bremer_combine_prob);
    std::vector<double> combined(values + nt + 1, values + end);
    EXPECT_EQ((std::vector<double>{100, 50, 100, 100}), combined);
}

TEST_F(BremerTest, TheExternalSwapperGivesTheCombinedSupportsOfTheCommand)
{
    make_matrix(9, 6, 8);
    std::vector<signed char> trees(static_cast<size_t>(trees_in_mem), 0);
    trees[0] = 1;
    std::vector<double> result(static_cast<size_t>(nodz) + 1, 0), work(result);
    tree_t reference = tree_of(0);
    reference.resize(static_cast<size_t>(nodz) + 1, 0);
    std::string said = captured([&] {
        EXPECT_TRUE(fails([&] { external_bremer_swapper(result.data(), work.data(), trees.data(), nullptr, reference.data()); }));
    });
    EXPECT_NE(std::string::npos, said.find("Need to set suboptimal"));
    suboptimal = 3;
    relative_suboptimal = 0.8;
    bremer_combine_prob = 0.5;
    external_bremer_swapper(result.data(), work.data(), trees.data(), nullptr, reference.data());
    EXPECT_DOUBLE_EQ(0.36, bremer_combine_prob);
    EXPECT_EQ(2, ignorelong);
    support_t expected;
    for (auto& [g, v] : nodes_of(tree_of(0)))
        expected[g] = result[static_cast<size_t>(v)] == NONE ? 100 : result[static_cast<size_t>(v)];
    EXPECT_EQ(expected, bremlist("&!!0 0"));
}

TEST_F(BremerTest, EveryWayOfRelativeFitDifferencesGivesTheSameSupports)
{
    make_matrix(3, 7, 9);
    std::string normal = run("bsupport [;");
    ASSERT_NE(std::string::npos, normal.find("Note: normal algorithm used"));
    auto tree_part = [](const std::string& out) {
        size_t at = out.find("Relative bremer supports");
        return at == std::string::npos ? std::string() : out.substr(at);
    };
    // With only `room` bytes of the arena free (the rest locked away): the
    // fewest bytes the command runs in leave no room for the normal way.
    int filler = 0;
    auto attempt = [&](uint64_t room) {
        uint64_t free = vailram();
        if (free > room) loram(static_cast<uint32_t>(free - room));
        lockram(&filler);
        std::string out = run("bsupport [;");
        wipetag(&filler);
        return out;
    };
    uint64_t lo = 0, hi = 1 << 16;
    ASSERT_FALSE(tree_part(attempt(hi)).empty());
    while (hi - lo > 1) {
        uint64_t mid = (lo + hi) / 2;
        (tree_part(attempt(mid)).empty() ? lo : hi) = mid;
    }
    std::string slow = attempt(hi);
    EXPECT_NE(std::string::npos, slow.find("Note: slow algorithm used"));
    EXPECT_EQ(tree_part(normal), tree_part(slow));
    // a handful of trees leaves room for the tables of the fastest way
    run("keep 40;");
    std::string fastest = run("bsupport [;");
    EXPECT_NE(std::string::npos, fastest.find("Note: fastest algorithm used"));
    normal = attempt(50000);
    EXPECT_NE(std::string::npos, normal.find("Note: normal algorithm used"));
    EXPECT_EQ(tree_part(fastest), tree_part(normal));
}
