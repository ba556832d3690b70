// Self-weighted optimization against an exhaustive reconstruction: on small
// random matrices every tree's score is the lowest cost over all assignments
// of states to its internal nodes, and the searches find the best score over
// all trees (xmult given enough replications) and store only trees of the
// score they report; a sectorial search stores trees of the score it
// reports. A stop request during an optimization never shortens the score.
#include "criteria/selfwt.h"
#include "criteria/slswap.h"
#include "search/swap/perttbr.h"
#include "data/data.h"
#include "optim/collapse.h"
#include "optim/optim_state.h"
#include "optim/optmem.h"
#include "shell/arena.h"
#include "shell/loop.h"
#include "shell/util.h"
#include "strategy/strategy_support.h"
#include "trees/treebuf.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>

namespace {

struct sl_matrix {
    int taxa, chars;
    std::vector<std::string> rows;  // '0'-'2' or '?'
};

sl_matrix random_matrix(std::mt19937& rng, int taxa, int chars)
{
    sl_matrix m{taxa, chars, {}};
    const char symbols[] = "0012?";
    for (int t = 0; t < taxa; ++t) {
        std::string row;
        for (int c = 0; c < chars; ++c) row += symbols[rng() % 5];
        m.rows.push_back(row);
    }
    return m;
}

std::string text_of(const sl_matrix& m)
{
    char line[64];
    snprintf(line, sizeof line, "xread %i %i\n", m.chars, m.taxa);
    std::string s = line;
    for (int t = 0; t < m.taxa; ++t) {
        snprintf(line, sizeof line, "t%i %s\n", t, m.rows[static_cast<size_t>(t)].c_str());
        s += line;
    }
    s += ";\n";
    return s;
}

double cost_of_count(int n, double k) { return n <= 2 ? n : 2 + k * (n - 2) / (k + n - 2); }

// The lowest cost of character c on the tree, every assignment of the states
// present to the internal nodes tried (a missing taxon takes its parent's).
double brute_character(const sl_matrix& m, const std::vector<int>& parent, int c, double k)
{
    std::vector<int> states;
    for (int t = 0; t < m.taxa; ++t) {
        char x = m.rows[static_cast<size_t>(t)][static_cast<size_t>(c)];
        if (x != '?' && std::find(states.begin(), states.end(), x - '0') == states.end()) states.push_back(x - '0');
    }
    if (states.size() < 2) return 0;
    int n = static_cast<int>(parent.size());
    std::vector<int> inner;
    for (int v = m.taxa; v < n; ++v)
        if (parent[static_cast<size_t>(v)] != -2) inner.push_back(v);
    std::vector<int> st(static_cast<size_t>(n), -1);
    size_t combos = 1;
    for (size_t i = 0; i < inner.size(); ++i) combos *= states.size();
    double best = 1e30;
    for (size_t code = 0; code < combos; ++code) {
        size_t x = code;
        for (int v : inner) {
            st[static_cast<size_t>(v)] = states[x % states.size()];
            x /= states.size();
        }
        int count[3][3] = {};
        for (int v = 0; v < n; ++v) {
            int p = parent[static_cast<size_t>(v)];
            if (p < 0) continue;
            int to = v < m.taxa ? m.rows[static_cast<size_t>(v)][static_cast<size_t>(c)] - '0' : st[static_cast<size_t>(v)];
            if (v < m.taxa && m.rows[static_cast<size_t>(v)][static_cast<size_t>(c)] == '?') continue;
            int from = st[static_cast<size_t>(p)];
            if (from != to) ++count[from][to];
        }
        double total = 0;
        for (auto& row : count)
            for (int q : row) total += cost_of_count(q, k);
        best = std::min(best, total);
    }
    return best;
}

double brute_score(const sl_matrix& m, const std::vector<int>& parent, double k)
{
    double s = 0;
    for (int c = 0; c < m.chars; ++c) s += brute_character(m, parent, c, k);
    return s;
}

// The score of the last "Best score (...): S", "Best score: S" or
// "Sectorial search (...), best score: S" line.
double best_line(const std::string& out)
{
    size_t at = out.rfind("est score");
    if (at == std::string::npos) return -1;
    at = out.find(": ", at);
    return atof(out.c_str() + at + 2);
}

struct SelfWeightTest : ShellTest {
    std::string run(const std::string& text)
    {
        return captured([&] { vukpivot(text.c_str()); });
    }
    // Matrix m under self-weighting of strength k, every tree of it in memory.
    void all_trees(const sl_matrix& m, double k)
    {
        char head[64];
        snprintf(head, sizeof head, "zolf+%i; hold 2000; alltrees;", static_cast<int>(k));
        run(text_of(m) + head);
    }
};

}  // namespace

TEST_F(SelfWeightTest, ScoresAndSearchesMatchAnExhaustiveReconstruction)
{
    std::mt19937 rng(54);
    const char* searches[] = {"mult = replications 6 hold 4 tbr;", "mult = replications 6 hold 4 spr;",
                              "mult = replications 2 hold 1 tbr; ratchet = iterations 6;",
                              "mult = replications 2 hold 1 tbr; drift = iterations 6;",
                              "mult = replications 4 hold 1 tbr; bbreak = tbr;",
                              "mult = replications 3 hold 3 spr; tfuse = rounds 3;",
                              "xmult = replications 6 hold 5;"};
    for (int round = 0; round < 14; ++round) {
        sl_matrix m = random_matrix(rng, 6 + round % 2, 5 + round % 3);
        double k = round % 3 ? 3 : 5;
        all_trees(m, k);
        ASSERT_GT(trees_in_mem, 100);
        double lowest = 1e30;
        for (int i = 0; i < trees_in_mem; ++i) {
            std::vector<int> parent = parents_of(mem_tree[i]);
            double want = brute_score(m, parent, k);
            ASSERT_NEAR(want, selfoptimize(mem_tree[i], 0), 1e-9) << text_of(m) << " tree " << i;
            lowest = std::min(lowest, want);
        }
        std::string search = searches[round % 7];
        char seed[64];
        snprintf(seed, sizeof seed, "keep 0; rseed %i; hold 100; ", round + 1);
        std::string out = run(seed + std::string(search));
        if (search.find("tfuse") == std::string::npos) {
            EXPECT_NEAR(lowest, best_line(out), 1e-5) << search << "\n" << text_of(m) << out;
        }
        ASSERT_GT(trees_in_mem, 0);
        for (int i = 0; i < trees_in_mem; ++i) {
            double s = selfoptimize(mem_tree[i], 0);
            EXPECT_NEAR(lowest, s, 1e-9) << search << "\n" << text_of(m) << " tree " << i << out;
        }
        // A sectorial search need not reach the best, but what it stores has
        // the score it reports.
        out = run("keep 0; hold 100; mult = replications 1 hold 2 spr; sectsch = rss;");
        double claimed = best_line(out);
        EXPECT_LE(lowest - 1e-9, claimed) << text_of(m) << out;
        ASSERT_GT(trees_in_mem, 0);
        for (int i = 0; i < trees_in_mem; ++i)
            EXPECT_NEAR(claimed, selfoptimize(mem_tree[i], 0), 1e-5) << text_of(m) << " tree " << i << out;
        EXPECT_STREQ("", ram_check());
        TearDown();
        SetUp();
    }
}

// Swapping the trees of memory with a suboptimal value ends, reaches the best
// score over all trees and keeps no tree beyond best + subopt, on small random
// matrices whose trees are all scored by the exhaustive reconstruction. The
// suboptimal trees there improve into one another, which once made the swap
// of a kept tree store its neighbour and the neighbour's swap drop and store
// it back for ever.
TEST_F(SelfWeightTest, SuboptimalSwappingKeepsOnlyTreesWithinTheLimit)
{
    const double subopts[] = {1.0, 0.5, 1.0, 0.4};
    for (int round = 0; round < 6; ++round) {
        std::mt19937 rng(static_cast<unsigned>(round + 1));
        sl_matrix m = random_matrix(rng, 7, 7 - round % 2);
        double k = round % 3 ? 4 : 3;
        all_trees(m, k);
        ASSERT_GT(trees_in_mem, 100);
        double lowest = 1e30;
        for (int i = 0; i < trees_in_mem; ++i) lowest = std::min(lowest, brute_score(m, parents_of(mem_tree[i]), k));
        double subopt = subopts[round % 4];
        char search[160];
        snprintf(search, sizeof search, "keep 0; rseed %i; hold 3000; mult = replications 2 hold 3; subopt %g; bbreak; subopt 0;",
                 round + 1, subopt);
        std::string out = run(search);
        EXPECT_NEAR(lowest, selfoptimize(mem_tree[0], 0), 1e-9) << text_of(m) << out;
        EXPECT_EQ(std::string::npos, out.find("interrupted")) << out;
        ASSERT_GT(trees_in_mem, 0);
        for (int i = 0; i < trees_in_mem; ++i) {
            double s = brute_score(m, parents_of(mem_tree[i]), k);
            EXPECT_LE(s, lowest + subopt + 1e-9) << text_of(m) << " subopt " << subopt << " tree " << i << out;
        }
        EXPECT_STREQ("", ram_check());
        TearDown();
        SetUp();
    }
}

TEST_F(SelfWeightTest, AStopRequestNeverShortensTheScore)
{
    run("xread 3 6\nA 001\nB 110\nC 021\nD 121\nE 002\nF 112\n;\ntread (0 (1 (2 (3 (4 5)))));\nzolf+;");
    ASSERT_EQ(trees_in_mem, 1);
    double whole = selfoptimize(mem_tree[0], 0);
    userstop = stop_asked;
    double stopped = selfoptimize(mem_tree[0], 0);
    EXPECT_EQ(stop_asked, userstop);
    userstop = stop_none;
    EXPECT_EQ(whole, stopped);
    EXPECT_GT(whole, 0);
}

// Drift accepts a move of equal score whatever the chance drawn (a chance of
// 0 over a difference of 0 once rejected it); a worse move passes only while
// its relative fit difference is within the chance over the difference.
TEST(SelfWeightDrift, EqualMovesAlwaysPass)
{
    double factor_was = dftxfactor;
    dftxfactor = 3.0;
    for (int chance : {0, 1, 50, 99}) {
        EXPECT_TRUE(drift_passes(0.0, 0.0, chance)) << chance;
        EXPECT_TRUE(drift_passes(0.0, 1.0, chance)) << chance;
    }
    EXPECT_FALSE(drift_passes(0.5, 0.1, 0));
    EXPECT_TRUE(drift_passes(0.5, 0.0, 0));
    // 10 / (100 x 0.5) = 0.2, times (1 + 3): 0.8
    EXPECT_TRUE(drift_passes(0.5, 0.8, 10));
    EXPECT_FALSE(drift_passes(0.5, 0.81, 10));
    dftxfactor = factor_was;
}

// Rebuilding and hybridizing under self-weighting complete partial trees by
// Wagner addition, priced on the sets of the taxa present (once priced on
// sets left by another tree, which joined a taxon above itself and wrote past
// the swapper's buffers). The trees they keep are complete, of the score they
// report, and no better than the best of all trees; "xmult" with rebuilding
// reaches that best.
TEST_F(SelfWeightTest, RebuildingAndHybridizingKeepProperTreesOfTheirScore)
{
    std::mt19937 rng(89);
    // few hybridizations per round: each is completed and swapped
    const char* searches[] = {"mult = replications 2 hold 3; rebuild = cycles 12 hybrid 2 sample 4;",
                              "mult = replications 2 hold 3; rebuild = cycles 8 hybrid 1 sample 4 keep;",
                              "rebuild: cycles 6 hybrid 1 sample 4; xmult = replications 4 hold 5 autoconst 1 rebuild 2;",
                              "mult = replications 3 hold 6; tfuse = hybridize 20;"};
    for (int round = 0; round < 8; ++round) {
        sl_matrix m = random_matrix(rng, 6 + round % 2, 5 + round % 3);
        double k = round % 2 ? 3 : 5;
        all_trees(m, k);
        ASSERT_GT(trees_in_mem, 100);
        double lowest = 1e30;
        for (int i = 0; i < trees_in_mem; ++i) lowest = std::min(lowest, brute_score(m, parents_of(mem_tree[i]), k));
        std::string search = searches[round % 4];
        char seed[128];
        snprintf(seed, sizeof seed, "keep 0; rseed %i; hold 100; report -; tfuse: hybridize 6 nohybridize; ", round + 1);
        std::string out = run(seed + search);
        std::string context = search + "\n" + text_of(m) + out;
        ASSERT_GT(trees_in_mem, 0) << context;
        double best = 1e30;
        for (int i = 0; i < trees_in_mem; ++i) {
            for (int t = 0; t < nt; ++t) ASSERT_NE(0, mem_tree[i][t]) << context << " tree " << i << " lacks " << t;
            double s = brute_score(m, parents_of(mem_tree[i]), k);
            EXPECT_LE(lowest - 1e-9, s) << context << " tree " << i;
            best = std::min(best, s);
        }
        if (search.find("xmult") != std::string::npos) {
            EXPECT_NEAR(lowest, best, 1e-9) << context;
        }
        if (search.find("rebuild =") != std::string::npos) {
            size_t at = out.rfind("best score ");
            ASSERT_NE(std::string::npos, at) << context;
            EXPECT_NEAR(best, atof(out.c_str() + at + 11), 1e-5) << context;
        }
        EXPECT_STREQ("", ram_check());
        TearDown();
        SetUp();
    }
}

// Under self-weighting the collapsing rules read the final sets that the
// self-weighted optimization of the tree leaves; with a list of taxa to leave
// out (the consensus commands pass one, empty or not) they also walk the
// tree's own node list. Marks with an empty list are those without one, and
// neither depends on the tree collapsed before (the list was once left from
// that tree, and the walk never ended). Trees of random matrices, each after
// another tree.
TEST_F(SelfWeightTest, CollapsingMarksAreThoseOfTheTreeItself)
{
    std::mt19937 rng(4);
    for (int round = 0; round < 6; ++round) {
        sl_matrix m = random_matrix(rng, 6, 3 + round % 3);
        all_trees(m, 3);
        ASSERT_GT(trees_in_mem, 100);
        optmem();  // as the commands that collapse build it first
        std::vector<signed char> none(static_cast<size_t>(nodz + 1), 0);
        std::vector<short> plain(static_cast<size_t>(nodz)), listed(static_cast<size_t>(nodz));
        for (collapse_rule_fn rule : {rule_1, rule_ambiguous})
            for (int i = 0; i < trees_in_mem; i += 7) {
                std::vector<short> tree(mem_tree[i], mem_tree[i] + nodz);
                std::vector<short> other(mem_tree[(i + 50) % trees_in_mem], mem_tree[(i + 50) % trees_in_mem] + nodz);
                rule(tree.data(), plain.data(), nullptr);
                rule(other.data(), listed.data(), none.data());
                rule(tree.data(), listed.data(), none.data());
                for (int v = nt; v < tree[static_cast<size_t>(nt)]; ++v)
                    EXPECT_EQ(plain[static_cast<size_t>(v)], listed[static_cast<size_t>(v)]) << text_of(m) << " tree " << i << " node " << v;
            }
        EXPECT_STREQ("", ram_check());
        TearDown();
        SetUp();
    }
}
