// The ratchet, drifting and fusing, alone and per replication of "mult", on
// small random matrices against an exhaustive search: the score each reports
// is the shortest length and every tree kept has it. The user's weights after
// a ratchet cut short by the time-out, and the arena after ratchets of
// different lengths.
#include "data/data.h"
#include "search/pack/search_state.h"
#include "search/strategy/drift.h"
#include "search/strategy/fuse.h"
#include "search/strategy/mult.h"
#include "search/strategy/ratchet.h"
#include "shell/arena.h"
#include "shell/loop.h"
#include "shell/util.h"
#include "strategy/strategy_support.h"
#include "trees/treebuf.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// The score of the last "trees of score S" or "best score S" line.
int saved_score(const std::string& out)
{
    size_t at = out.rfind("trees of score ");
    size_t fused = out.rfind("best score ");
    if (at == std::string::npos || (fused != std::string::npos && fused > at)) {
        if (fused == std::string::npos) return reported_best(out);
        return atoi(out.c_str() + fused + 11);
    }
    return atoi(out.c_str() + at + 15);
}

struct PerturbTest : ShellTest {
    std::string run(const std::string& text)
    {
        return captured([&] { vukpivot(text.c_str()); });
    }
    void TearDown() override
    {
        mult_replications = mult_hold = 10;
        mult_swapper = tbrswap;
        mult_ratchet_iters = mult_drift = 0;
        mytimeout = 0;
        ShellTest::TearDown();
    }
};

}  // namespace

TEST_F(PerturbTest, StrategiesFindTheShortestLengthOnSmallMatrices)
{
    std::mt19937 rng(31);
    const char* searches[] = {
        "mult = replications 1 hold 1 wagner; ratchet = iterations 8;",
        "mult = replications 1 hold 1 wagner; ratchet = iterations 8 fusefreq 3x2 autoconst 2;",
        "mult = replications 1 hold 1 wagner; drift = iterations 8;",
        "mult = replications 1 hold 1 wagner; drift = iterations 8 fusefreq 3 autoconst 2;",
        "ratchet: iterations 4 nofusefreq noautoconst; mult = replications 3 hold 2 tbr ratchet;",
        "drift: iterations 4 nofusefreq noautoconst; mult = replications 3 hold 1 tbr drift;",
        "mult = replications 6 hold 3 spr; tfuse = rounds 4 keepall;",
        "mult = replications 6 hold 3 spr; tfuse = rounds 3 nokeepall choose equals;",
    };
    for (int round = 0; round < 8; ++round) {
        matrix_t m = random_fitch_matrix(rng, 8 + round % 2, 10 + static_cast<int>(rng() % 8));
        int shortest = exhaustive(m).run();
        std::string search = searches[round % 8];
        std::string out = run(xread_text(m) + search);
        EXPECT_EQ(shortest, saved_score(out)) << search << "\n" << xread_text(m) << out;
        ASSERT_GT(trees_in_mem, 0) << search;
        for (int i = 0; i < trees_in_mem; ++i) {
            EXPECT_EQ(2 * nt - 1, mem_tree[i][nt]) << search;
            EXPECT_GE(fitch_length(m, parents_of(mem_tree[i])), shortest) << search << " tree " << i;
            if (search.find("nokeepall") != std::string::npos || search.find("tfuse") == std::string::npos) {
                EXPECT_EQ(shortest, fitch_length(m, parents_of(mem_tree[i]))) << search << " tree " << i;
            }
        }
        EXPECT_STREQ("", ram_check());
        TearDown();
        SetUp();
    }
}

// The weights the ratchet changes come back when the time-out stops it, and
// the trees it kept have the score it reports.
TEST_F(PerturbTest, ARatchetStoppedByTheTimeOutLeavesTheUserWeights)
{
    std::mt19937 rng(8);
    matrix_t m = random_fitch_matrix(rng, 60, 80);
    FILE* f = fopen("ratchet_timeout.xread", "w");
    ASSERT_TRUE(f);
    fputs(xread_text(m).c_str(), f);
    fclose(f);
    run("procedure ratchet_timeout.xread; ccode /3 0 4 9 /5 7; mult = replications 1 hold 1 tbr;");
    remove("ratchet_timeout.xread");
    std::string before = run("ccode;");
    std::vector<int> weights;
    for (int c = 0; c < nc; ++c) weights.push_back(charcodes[c].weight);
    std::string out = run("timeout 1; ratchet = iterations 100000 upfactor 30 downfactor 30; timeout 0;");
    EXPECT_NE(std::string::npos, out.find("Search was interrupted...")) << out;
    EXPECT_EQ(before, run("ccode;"));
    for (int c = 0; c < nc; ++c) EXPECT_EQ(weights[static_cast<size_t>(c)], charcodes[c].weight) << "character " << c;
    int score = saved_score(out);
    ASSERT_GT(trees_in_mem, 0);
    std::string lengths = run("scores;");
    EXPECT_NE(std::string::npos, lengths.find(std::to_string(score))) << lengths;
    EXPECT_STREQ("", ram_check());
}

// Each iteration packs on the same arena mark: a long ratchet leaves the
// search data no larger than a short one, inside "mult" too.
TEST_F(PerturbTest, RatchetMemoryDoesNotGrowWithIterations)
{
    std::mt19937 rng(12);
    matrix_t m = random_fitch_matrix(rng, 30, 40);
    run(xread_text(m) + "mult = replications 1 hold 1 tbr; ratchet = iterations 2;");
    char* low = lock_low_end(schtag);
    uint64_t used = used_ram();
    run("ratchet = iterations 40 upfactor 20 downfactor 20;");
    EXPECT_EQ(low, lock_low_end(schtag));
    EXPECT_EQ(used, used_ram());
    std::string out = run("mult = replications 4 hold 1 tbr ratchet;");
    EXPECT_NE(std::string::npos, out.find("Completed 4 random addition sequences.")) << out;
    EXPECT_EQ(low, lock_low_end(schtag));
    EXPECT_STREQ("", ram_check());
}

// Drifting and fusing stopped by the time-out keep what they found: the trees
// in memory are whole, binary trees in data numbering whose plain Fitch
// lengths are what the run reports, and the arena is as it should be.
TEST_F(PerturbTest, StrategiesStoppedByTheTimeOutKeepSoundTrees)
{
    std::mt19937 rng(21);
    matrix_t m = random_fitch_matrix(rng, 90, 120);
    const char* runs[] = {
        "timeout 1; drift = iterations 100000; timeout 0;",
        "mult = replications 12 hold 1 tbr keepall; timeout 1; tfuse = rounds 9000 keepall; timeout 0;",
    };
    for (const char* search : runs) {
        FILE* f = fopen("timeout_runs.xread", "w");
        ASSERT_TRUE(f);
        fputs(xread_text(m).c_str(), f);
        fclose(f);
        run("procedure timeout_runs.xread; hold 10000; mult = replications 1 hold 1 tbr;");
        remove("timeout_runs.xread");
        std::string out = run(search);
        EXPECT_NE(std::string::npos, out.find("Search was interrupted...")) << search << "\n" << out;
        int score = saved_score(out);
        ASSERT_GT(trees_in_mem, 0) << search;
        int lowest = INT_MAX;
        for (int i = 0; i < trees_in_mem; ++i) {
            ASSERT_EQ(2 * nt - 1, mem_tree[i][nt]) << search << " tree " << i;
            std::vector<int> parent = parents_of(mem_tree[i]);
            for (int t = 0; t < nt; ++t) ASSERT_GE(parent[static_cast<size_t>(t)], nt) << search << " tree " << i;
            lowest = std::min(lowest, fitch_length(m, parent));
        }
        EXPECT_EQ(score, lowest) << search;
        EXPECT_STREQ("", ram_check());
        TearDown();
        SetUp();
    }
}
