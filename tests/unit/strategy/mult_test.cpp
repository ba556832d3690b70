// "mult" on small random matrices against an exhaustive search (a plain Fitch
// count over every unrooted binary tree, strategy_support.h). Every tree
// "mult" keeps must have the length it reports, and that length must be the
// minimum. A search cut short by the time-out keeps what it found.
#include "strategy/strategy_support.h"
#include "data/data.h"
#include "search/strategy/bbreak.h"
#include "search/strategy/mult.h"
#include "shell/loop.h"
#include "trees/treebuf.h"
#include <climits>
#include <random>
#include <string>
#include <vector>

namespace {

struct MultTest : ShellTest {
    std::string run(const std::string& text)
    {
        return captured([&] { vukpivot(text.c_str()); });
    }
    // The search settings outlive a session; later tests expect the defaults.
    void TearDown() override
    {
        mult_replications = mult_hold = 10;
        mult_swapper = tbrswap;
        mult_keepall = 0;
        informative_addseqs = selected_addseqs = use_minimum_addseq = cluster_wagner = 0;
        clustersize = 15;
        ShellTest::TearDown();
    }
};

}  // namespace

TEST_F(MultTest, MultFindsTheShortestLengthOnSmallMatrices)
{
    std::mt19937 rng(2024);
    const char* settings[] = {"mult;", "mult = replications 10 hold 20 spr;", "mult = replications 10 hold 10 tbr;",
                              "mult = replications 30 hold 1 tbr;"};
    for (int round = 0; round < 16; ++round) {
        int taxa = 8 + round % 3;
        matrix_t m = random_fitch_matrix(rng, taxa, 8 + static_cast<int>(rng() % 8));
        int shortest = shortest_length(m);
        std::string setting = settings[round % 4];
        std::string out = run(xread_text(m) + setting);
        EXPECT_EQ(shortest, reported_best(out)) << "round " << round << "\n" << xread_text(m) << out;
        ASSERT_GT(trees_in_mem, 0);
        for (int i = 0; i < trees_in_mem; ++i)
            EXPECT_EQ(shortest, fitch_length(m, parents_of(mem_tree[i]))) << "round " << round << " tree " << i;
        TearDown();
        SetUp();
    }
}

// Every kind of addition sequence builds complete binary trees whose length is
// the score reported; after swapping, the shortest length is found. On 40 taxa
// the node-cluster builder reclusters several times (clusters of 3 nodes).
TEST_F(MultTest, EveryAdditionSequenceBuildsSoundTrees)
{
    std::mt19937 rng(77);
    const char* kinds[] = {"ras", "ias", "ias 3", "sas", "sas 2", "cas", "cas 4", "fas", "fas 3", "ras wcluster 5"};
    for (int round = 0; round < 20; ++round) {
        bool big = round % 2;
        matrix_t m = random_fitch_matrix(rng, big ? 40 : 9, big ? 30 : 10);
        std::string kind = kinds[round / 2];
        std::string out = run(xread_text(m) + "hold 100; bbreak: clustersize 3; mult = replications 4 keepall wagner " +
                              kind + ";");
        int best = reported_best(out);
        ASSERT_GT(best, 0) << kind << "\n" << out;
        int shortest = INT_MAX;
        ASSERT_GE(trees_in_mem, 1) << kind;
        for (int i = 0; i < trees_in_mem; ++i) {
            const short* tree = mem_tree[i];
            EXPECT_EQ(2 * nt - 1, tree[nt]) << kind << ": not a complete binary tree";
            int length = fitch_length(m, parents_of(tree));
            if (length < shortest) shortest = length;
        }
        EXPECT_EQ(best, shortest) << kind;
        if (!big) {
            out = run(std::string("keep 0; mult = replications 10 hold 10 tbr nokeepall ") + kind + ";");
            EXPECT_EQ(shortest_length(m), reported_best(out)) << kind << "\n" << out;
        }
        TearDown();
        SetUp();
    }
}

TEST_F(MultTest, ATimedOutSearchKeepsItsTreesAndSavesThem)
{
    std::mt19937 rng(5);
    matrix_t m = random_fitch_matrix(rng, 70, 60);
    FILE* f = fopen("timeout_matrix.xread", "w");
    ASSERT_TRUE(f);
    fputs(xread_text(m).c_str(), f);
    fclose(f);
    std::string out = run("procedure timeout_matrix.xread; timeout 1; hold 1000; mult = replications 100000 hold 1 tbr;"
                          "tsave *t.tre; save; tsave /; timeout 0;");
    remove("timeout_matrix.xread");
    EXPECT_NE(std::string::npos, out.find("Search was interrupted...")) << out;
    ASSERT_GT(trees_in_mem, 0);
    int best = reported_best(out);
    for (int i = 0; i < trees_in_mem; ++i) {
        EXPECT_EQ(2 * nt - 1, mem_tree[i][nt]);
        EXPECT_EQ(best, fitch_length(m, parents_of(mem_tree[i])));
    }
    std::string saved = std::to_string(trees_in_mem) + " trees saved to t.tre";
    EXPECT_NE(std::string::npos, out.find(saved)) << out;
    remove("t.tre");
}
