// The perturbation pass of the ratchet and of drifting: a plain pass never
// lengthens the tree, a tree whose every neighbour is longer is an island
// (unless the pass is cut short by its percentage), and a drift pass takes a
// worse move only by the relative fit difference: with no relative
// difference allowed it never lengthens the tree, with any allowed it does.
#include "data/data.h"
#include "optim/collapse.h"
#include "search/pack/evaluate.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/search_state.h"
#include "search/swap/perttbr.h"
#include "search_support.h"
#include <string>

class PertTest : public SearchTest {
  public:
    std::vector<short> start_tree(unsigned seed)
    {
        std::vector<short> tree = random_tree(seed);
        tree.resize(static_cast<size_t>(hinod + 1));
        return tree;
    }
};

// Plain passes over random trees of random data, under every weighting and
// kind of character, end no longer than they started.
TEST_F(PertTest, PlainPassesNeverLengthenTheTree)
{
    for (unsigned seed = 1; seed <= 24; ++seed) {
        bool iw = seed % 3 == 0;
        pack(seed, 12 + static_cast<int>(seed % 4), 16, seed % 2 == 0, seed % 4 == 1, iw);
        report_status = 0;
        std::vector<short> tree = start_tree(seed);
        double before = schoptimize(tree.data(), sch_score);
        perttbrswap(tree.data(), 0, 30, seed % 5 ? 0 : 99);
        EXPECT_LE(schoptimize(tree.data(), sch_score), before + 1e-9) << "seed " << seed;
    }
}

// The shortest tree of a compatible matrix has only longer neighbours: a
// plain pass moves nothing and marks the island, also with 99 percent as its
// limit (never reached), but not when a small percentage ends it.
TEST_F(PertTest, AShortestTreeWithoutEqualNeighboursIsAnIsland)
{
    const int taxa = 10;
    std::vector<std::string> rows;
    for (int t = 0; t < taxa; ++t) {
        std::string row;
        for (int j = 0; j < taxa - 2; ++j) row += t >= j + 2 ? '1' : '0';
        rows.push_back(row);
    }
    build_text(rows);
    do_full_pack(0, 1);
    report_status = 0;
    std::vector<short> pectinate = to_search(text_tree("(0,(1,(2,(3,(4,(5,(6,(7,(8,9)))))))))"));
    pectinate.resize(static_cast<size_t>(hinod + 1));
    double best = schoptimize(pectinate.data(), sch_score);
    EXPECT_EQ(best, taxa - 2);
    for (int giveup : {0, 99, 10}) {
        std::vector<short> tree = pectinate;
        single_tree_island = 0;
        perttbrswap(tree.data(), 0, 40, giveup);
        EXPECT_EQ(single_tree_island, giveup == 10 ? 0 : 1) << "limit " << giveup;
        EXPECT_EQ(schoptimize(tree.data(), sch_score), best) << "limit " << giveup;
    }
}

// Drift passes within 2 steps of the clip: with a relative fit difference of
// 0 allowed no worse move is taken; with 1 allowed and a large rejection
// factor some are, and every one costs at most the 2 steps allowed.
TEST_F(PertTest, DriftTakesWorseMovesOnlyWithinTheRelativeLimit)
{
    int lengthened = 0;
    for (unsigned seed = 1; seed <= 16; ++seed) {
        pack(seed + 40, 14, 18, false, false);
        report_status = 0;
        for (double relative : {0.0, 1.0}) {
            suboptimal = 2;
            relative_suboptimal = relative;
            dftxfactor = 1e6;
            std::vector<short> tree = start_tree(seed);
            double before = schoptimize(tree.data(), sch_score);
            const int moves = 6;
            perttbrswap(tree.data(), 1, moves, 0);
            double after = schoptimize(tree.data(), sch_score);
            if (relative == 0) EXPECT_LE(after, before) << "seed " << seed;
            else {
                EXPECT_LE(after, before + 2 * moves) << "seed " << seed;
                lengthened += after > before;
            }
        }
    }
    EXPECT_GT(lengthened, 0);
}
