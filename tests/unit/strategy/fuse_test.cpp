// Tree fusing on random matrices of every character kind: the incremental
// score of every exchange against a full evaluation of the tree the exchange
// builds, the exchanges of a pair against the groups the two trees share, and
// the trees the engine keeps against their own scores.
#include "data/data.h"
#include "optim/collapse.h"
#include "optim/weights.h"
#include "search/pack/evaluate.h"
#include "search/pack/schdata.h"
#include "search/pack/schzolf.h"
#include "search/pack/search_state.h"
#include "search/strategy/fuse.h"
#include "search/strategy/strategy_state.h"
#include "search/swap/memtrees.h"
#include "search/swap/precheck.h"
#include "search/search_support.h"
#include "shell/keep.h"
#include "shell/progress.h"
#include "trees/treebuf.h"
#include <random>
#include <set>

namespace {

class FuseTest : public SearchTest {
  public:
    void TearDown() override
    {
        dozolf = 0;
        konk = 3;
        SearchTest::TearDown();
    }
    // A random matrix of every kind (step matrices included under implied
    // weighting too: both scores use the same minima) packed for searching.
    void pack_any(unsigned seed, int taxa, int chars, bool weights, bool iw)
    {
        std::vector<std::vector<uint32_t>> cells;
        std::vector<test_char> specs;
        random_matrix(seed, taxa, chars, cells, specs, weights, true, false);
        build(cells, specs);
        dozolf = iw;
        konk = 4;
        do_full_pack(0, 1);
        empty_hash_chains();
        report_status = 0;
    }
};

// B from A by random nearest-neighbour interchanges: most groups stay shared,
// the ones around the moves are resolved differently.
std::vector<short> nni_neighbour(const std::vector<short>& A, std::mt19937& rng, int moves)
{
    std::vector<short> B = A;
    for (int m = 0; m < moves; ++m) {
        std::vector<int> inner;
        for (int v = ntax + 1; v < hinod; ++v)
            if (B[static_cast<size_t>(v)] != ntax) inner.push_back(v);
        if (inner.empty()) break;
        int v = inner[rng() % inner.size()];
        int p = B[static_cast<size_t>(v)];
        int s = -1, c = -1;
        for (int x = 0; x < hinod; ++x) {
            if (x == ntax) continue;
            if (B[static_cast<size_t>(x)] == p && x != v) s = x;
            if (B[static_cast<size_t>(x)] == v && (c < 0 || rng() % 2)) c = x;
        }
        B[static_cast<size_t>(c)] = static_cast<short>(p);
        B[static_cast<size_t>(s)] = static_cast<short>(v);
    }
    return B;
}

// Taxa below every node of a search tree.
std::vector<std::set<int>> clades(const std::vector<short>& tree)
{
    std::vector<std::set<int>> below(static_cast<size_t>(hinod));
    for (int t = 0; t < ntax; ++t)
        for (int v = t;; v = tree[static_cast<size_t>(v)]) {
            below[static_cast<size_t>(v)].insert(t);
            if (v == ntax) break;
        }
    return below;
}

// Taxon counts of the internal nodes, as the fusing passes leave them.
std::vector<short> sizes_of(const std::vector<std::set<int>>& below)
{
    std::vector<short> s(static_cast<size_t>(hinod), 1);
    for (int v = ntax; v < hinod; ++v) s[static_cast<size_t>(v)] = static_cast<short>(below[static_cast<size_t>(v)].size());
    return s;
}

// The fusing passes of a pair as the engine makes them: donor first, kept.
double prepare_pair(std::vector<short>& A, std::vector<short>& B)
{
    std::vector<short> sizes(static_cast<size_t>(hinod));
    select_fuse_tables(true);
    fusoptimize(B.data(), 1, sizes.data());
    select_fuse_tables(false);
    double S0 = fusoptimize(A.data(), 0, sizes.data());
    binmksis(A.data());
    return S0;
}

}  // namespace

// Every group that two trees share, exchanged from the donor into the
// recipient, scores incrementally what the full evaluation of the fused tree
// gives, and what building and scoring the fused tree in full gives; the
// recipient's fusing pass scores what a full evaluation gives.
TEST_F(FuseTest, IncrementalExchangeScoresEqualFullEvaluation)
{
    int checked = 0;
    for (unsigned seed = 1; seed <= 60; ++seed) {
        bool iw = seed % 3 == 0;
        pack_any(seed, 6 + static_cast<int>(seed % 16), 4 + static_cast<int>(seed * 7 % 30), seed % 2 == 0, iw);
        ASSERT_EQ(ntax, nt);
        std::mt19937 rng(seed);
        std::vector<short> A = random_tree(seed + 100);
        std::vector<short> B = nni_neighbour(A, rng, 1 + static_cast<int>(seed % 4));
        fuse_basesteps = basic_steps();
        clear_fuse_terminals();
        auto inA = clades(A), inB = clades(B);
        std::vector<short> sizeB = sizes_of(inB);
        std::vector<short> copy = A;
        double S0 = prepare_pair(A, B);
        EXPECT_NEAR(S0, schoptimize(copy.data(), sch_score), 1e-9) << "seed " << seed;
        for (int x = ntax + 1; x < hinod; ++x) {
            if (A[static_cast<size_t>(x)] == ntax) continue;
            int y = 0;
            for (int v = ntax + 1; v < hinod; ++v)
                if (inB[static_cast<size_t>(v)] == inA[static_cast<size_t>(x)]) y = v;
            if (!y) continue;
            prepare_pair(A, B);
            double inc = fuseval(x, A.data(), y, B.data());
            double built = full_fuseval(x, A.data(), y, B.data());
            std::vector<short> fused = A;
            cladzert(y, B.data(), fused.data(), sizeB.data(), *inA[static_cast<size_t>(x)].begin());
            EXPECT_EQ(clades(fused)[static_cast<size_t>(ntax)].size(), static_cast<size_t>(ntax));
            double full = schoptimize(fused.data(), sch_score);
            EXPECT_NEAR(inc, full, 1e-9) << "seed " << seed << " group " << x;
            EXPECT_NEAR(built, full, 1e-9) << "seed " << seed << " group " << x;
            ++checked;
        }
    }
    EXPECT_GT(checked, 300);
}

// A fusing of a pair makes only exchanges that improve the recipient, keeps
// its tree binary and complete, and scores what a full evaluation gives;
// identical trees exchange nothing and have no exchangeable group.
TEST_F(FuseTest, PairFusingImprovesOrLeavesTheRecipient)
{
    for (unsigned seed = 1; seed <= 30; ++seed) {
        pack_any(seed, 10 + static_cast<int>(seed % 12), 20, seed % 2 == 1, seed % 4 == 0);
        std::mt19937 rng(seed);
        std::vector<short> A = random_tree(seed + 7);
        std::vector<short> B = nni_neighbour(A, rng, 3);
        fuse_basesteps = basic_steps();
        clear_fuse_terminals();
        std::vector<short> before = A;
        double start = schoptimize(before.data(), sch_score);
        choose_bestonly = seed % 3 == 0;
        int made = fusetwotrees(A.data(), B.data());
        double after = schoptimize(A.data(), sch_score);
        if (made) {
            EXPECT_LT(after, start - 1e-9) << "seed " << seed;
        } else {
            EXPECT_EQ(A, before);
        }
        if (choose_bestonly) {
            EXPECT_LE(made, 1);
        }
        auto below = clades(A);
        EXPECT_EQ(below[static_cast<size_t>(ntax)].size(), static_cast<size_t>(ntax));
        EXPECT_EQ(A[static_cast<size_t>(ntax)], hinod);
        std::vector<short> same = B;
        EXPECT_EQ(fusetwotrees(same.data(), B.data()), 0);
        EXPECT_EQ(test_number_of_fuses(B.data(), B.data()), 0);
    }
}

// The engine keeps in its list the input trees and the trees it makes; every
// tree it keeps scores what the returned best allows, and the input trees
// keep their topology.
TEST_F(FuseTest, EngineKeepsTreesAndReportsTheBest)
{
    for (unsigned seed = 1; seed <= 12; ++seed) {
        pack_any(seed, 12 + static_cast<int>(seed % 9), 25, false, seed % 3 == 0);
        std::vector<std::vector<short>> trees;
        for (int i = 0; i < 4; ++i) trees.push_back(random_tree(seed * 10 + static_cast<unsigned>(i)));
        const int rounds = 4;
        for (int i = 0; i < rounds; ++i) trees.emplace_back(static_cast<size_t>(hinod + 1), 0);
        std::vector<short*> list;
        for (auto& t : trees) list.push_back(t.data());
        std::vector<std::set<int>> groups0;
        for (auto& g : clades(trees[0])) groups0.push_back(g);
        double lowest = NO_SCORE;
        for (int i = 0; i < 4; ++i) lowest = std::min(lowest, schoptimize(list[static_cast<size_t>(i)], sch_score));
        int count = 4;
        fuseswapit = seed % 2;
        double best = dofuse(&count, list.data(), rounds, 0);
        EXPECT_GE(count, 4);
        EXPECT_LE(count, 4 + rounds);
        EXPECT_LE(best, lowest);
        double seen = NO_SCORE;
        for (int i = 0; i < count; ++i) seen = std::min(seen, schoptimize(list[static_cast<size_t>(i)], sch_score));
        EXPECT_NEAR(seen, best, 1e-9) << "seed " << seed;
        std::vector<std::set<int>> groups_after;
        for (auto& g : clades(trees[0])) groups_after.push_back(g);
        std::multiset<std::set<int>> a(groups0.begin(), groups0.end()), b(groups_after.begin(), groups_after.end());
        EXPECT_EQ(a, b);
    }
}

// Fusing a pair again and again ("repeat") while exchanges of equal score are
// accepted ("equals"), with and without random rootings, groups of two taxa
// exchanged too ("minfork 2"), the best exchange only or all: an exchange may give
// a group the resolution it has already, which once made the repetition run
// for ever. On matrices of few characters (many trees of equal score) the
// engine ends, and the trees it keeps score what it reports, no worse than
// the input trees.
TEST_F(FuseTest, RepeatedFusingWithEqualExchangesEnds)
{
    keep_setting<int> equals(fusetakequals, 1), repeat(fuserepeat, 1), reroots(fusereroots, 0);
    keep_setting<int> fork(fuseminfork, 2), best_only(choose_bestonly, 0);
    for (unsigned seed = 1; seed <= 24; ++seed) {
        pack_any(seed, 4 + static_cast<int>(seed % 9), 1 + static_cast<int>(seed % 3), false, seed % 4 == 0);
        fusereroots = seed % 2 && !have_asymmetric ? 3 : 0;  // (refused with asymmetric costs)
        choose_bestonly = seed % 3 == 0;
        std::mt19937 rng(seed);
        std::vector<std::vector<short>> trees;
        trees.push_back(random_tree(seed * 3));
        for (int i = 0; i < 3; ++i) trees.push_back(nni_neighbour(trees[0], rng, 2 + i));
        const int rounds = 5;
        for (int i = 0; i < rounds; ++i) trees.emplace_back(static_cast<size_t>(hinod + 1), 0);
        std::vector<short*> list;
        for (auto& t : trees) list.push_back(t.data());
        double lowest = NO_SCORE;
        for (int i = 0; i < 4; ++i) lowest = std::min(lowest, schoptimize(list[static_cast<size_t>(i)], sch_score));
        int count = 4;
        double best = dofuse(&count, list.data(), rounds, 0);
        EXPECT_LE(best, lowest) << "seed " << seed;
        double seen = NO_SCORE;
        for (int i = 0; i < count; ++i) seen = std::min(seen, schoptimize(list[static_cast<size_t>(i)], sch_score));
        EXPECT_NEAR(seen, best, 1e-9) << "seed " << seed;
    }
}
