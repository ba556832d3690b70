// SPR distances against a breadth-first search over every SPR move: on random
// trees of 6 to 9 taxa the estimate is never below the distance and mostly
// equals it, and the weighted and stratified forms count at least as many
// raw moves. Taxa missing from one tree add no move.
#include "oracle.h"
#include "spr_bfs.h"
#include "tree_moves.h"
#include "consensus/consensus_state.h"
#include "consensus/sprdiff.h"
#include "data/data.h"
#include "trees/reroot.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"

namespace {

// A tree as parents rooted on taxon 0 (root nt, taxon 0 beside the ingroup).
std::vector<int> rooted_parents(tree_t t)
{
    reroot(t.data(), 1, nt);
    reroot(t.data(), 0, nt);
    std::vector<int> p(static_cast<size_t>(2 * nt - 1), -1);
    for (int v = 0; v < 2 * nt - 1; ++v)
        if (v != nt) p[static_cast<size_t>(v)] = t[static_cast<size_t>(v)];
    return p;
}

// Tree a moved a few times at random (a pair of trees a few moves apart).
tree_t moved(ConsensusTest& test, tree_t a, int moves)
{
    for (int done = 0, tries = 0; done < moves && tries < 1000; ++tries) {
        int c = static_cast<int>(test.rng() % static_cast<unsigned>(nodz));
        int d = static_cast<int>(test.rng() % static_cast<unsigned>(nodz));
        if (c == 0 || d == 0) continue;
        if (move_onto(a, c, d)) ++done;
    }
    return a;
}

// A new data set of n taxa in a fresh arena (a second data set over the
// first would be laid out above the first one's locks).
void renew(ConsensusTest& test, int n)
{
    test.TearDown();
    test.SetUp();
    test.make_data(n);
}

struct restore_settings {
    ~restore_settings()
    {
        use_node_distances = 0;
        combined_est = 1;
    }
};

}  // namespace

TEST_F(ConsensusTest, SprDistanceAgainstBreadthFirstSearch)
{
    restore_settings back;
    int exact = 0, pairs = 0;
    for (int round = 0; round < 32; ++round) {
        int n = 6 + round % 4;
        renew(*this, n);
        tree_t a = canonical_random(0.0, 1.0);
        tree_t b = n < 8 ? canonical_random(0.0, 1.0) : moved(*this, a, 1 + static_cast<int>(rng() % 3));
        trees_in_mem = 0;
        stortree(a.data());
        stortree(b.data());
        int d = spr_distance(rooted_parents(a), rooted_parents(b), n);
        ASSERT_GE(d, 0);
        use_node_distances = 0;
        double est = dosprdiff(0, 0, 1, 100, 0);
        EXPECT_GE(est, d) << n << " taxa, round " << round;
        EXPECT_EQ(est, rawnumber);
        ++pairs;
        if (est == d) ++exact;

        // stratified replications and weighted moves: every move is a real one
        combined_est = round % 2;
        double strat = dosprdiff(0, 0, 1, 20, 2);
        EXPECT_GE(strat, d) << n << " taxa, round " << round;
        use_node_distances = 1;
        double w = dosprdiff(0, 0, 1, 20, 0);
        EXPECT_GE(rawnumber, d) << n << " taxa, round " << round;
        EXPECT_LE(w, rawnumber + 1e-9);
        EXPECT_EQ(d > 0, w > 0);
        use_node_distances = 0;
        // from a tree to itself, and back
        EXPECT_EQ(0, dosprdiff(0, 1, 1, 10, 0));
        EXPECT_GE(dosprdiff(0, 1, 0, 100, 0), d);
    }
    // The estimate keeps the groups the trees share and takes only moves that
    // bring the tree closer; a move of a terminal out of a group's root node
    // into its sister is never tried, so a few pairs take one move more.
    EXPECT_GE(exact * 10, pairs * 8) << exact << " of " << pairs;
}

// A taxon missing from one tree takes the same place in both copies: the
// distance is that of the trees without it.
TEST_F(ConsensusTest, SprDistanceLeavesOutMissingTaxa)
{
    for (int round = 0; round < 12; ++round) {
        renew(*this, 8);
        tree_t a = canonical_random(0.0, 1.0);
        tree_t b = moved(*this, a, 1 + static_cast<int>(rng() % 2));
        trees_in_mem = 0;
        stortree(a.data());
        stortree(b.data());
        double full = dosprdiff(0, 0, 1, 50, 0);
        tree_t c = a;
        std::vector<char> drop(static_cast<size_t>(nt), 0);
        drop[static_cast<size_t>(2 + rng() % 6)] = 1;
        pruntaxa(c.data(), drop.data());
        stortree(c.data());
        EXPECT_LE(dosprdiff(0, 2, 1, 50, 0), full) << "round " << round;
        EXPECT_EQ(0, dosprdiff(0, 2, 0, 10, 0)) << "round " << round;
    }
}

// A stop asked while the replications run (ESC, or SIGINT) ends the command
// with its message, and the outgroup, random seed and search flag are back as
// they were.
TEST_F(ConsensusTest, InterruptedSprDistanceRestoresTheSettings)
{
    renew(*this, 9);
    tree_t a = canonical_random(0.0, 1.0);
    tree_t b = moved(*this, a, 3);
    trees_in_mem = 0;
    stortree(a.data());
    stortree(b.data());
    ASSERT_GT(dosprdiff(0, 0, 1, 10, 0), 0);
    outgroup = 4;
    ranseed = 77;
    stop_signalled = 1;
    last_brk_chk = 0;
    bool failed = false;
    std::string out = captured([&] { failed = fails([] { dosprdiff(0, 0, 1, 1000000, 0); }); });
    EXPECT_TRUE(failed);
    EXPECT_NE(out.find("SPR-diff was interrupted"), std::string::npos) << out;
    EXPECT_EQ(outgroup, 4);
    EXPECT_EQ(ranseed, 77);
    EXPECT_EQ(doing_a_search, 0);
    EXPECT_EQ(stop_signalled, 0);
}
