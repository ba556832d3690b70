// "xmult" and hybridization on small random matrices against an exhaustive
// search (strategy_support.h): the length reported must be the minimum and
// every tree kept must have it; hybrids are complete trees of the score they
// are kept with. The search levels against the figures they must give, and a
// run cut short by the time-out gives the user's settings back.
#include "strategy/strategy_support.h"
#include "data/data.h"
#include "search/pack/search_state.h"
#include "search/strategy/xmult.h"
#include "shell/loop.h"
#include "trees/treebuf.h"
#include <climits>
#include <cstdio>
#include <algorithm>
#include <random>
#include <set>
#include <vector>
#include <string>

namespace {

struct XmultTest : ShellTest {
    std::string run(const std::string& text)
    {
        return captured([&] { vukpivot(text.c_str()); });
    }
};

// Every tree in memory is complete and binary; returns the shortest length.
int check_trees(const matrix_t& m, const std::string& context)
{
    int shortest = INT_MAX;
    for (int i = 0; i < trees_in_mem; ++i) {
        const short* tree = mem_tree[i];
        EXPECT_EQ(2 * nt - 1, tree[nt]) << context << "tree " << i << " is not a complete binary tree";
        for (int t = 0; t < nt; ++t) EXPECT_NE(0, tree[t]) << context << "tree " << i << " lacks taxon " << t;
        shortest = std::min(shortest, fitch_length(m, parents_of(tree)));
    }
    return shortest;
}

}  // namespace

TEST_F(XmultTest, XmultFindsTheShortestLengthOnSmallMatrices)
{
    std::mt19937 rng(4242);
    const char* settings[] = {
        "xmult;",
        "xmult = hits 3 noupdate;",
        "xmult = hybrid picktype 50 hits 2 replications 3;",
        "xmult = norss nocss fuse 0 nomultiply ratchet 4 drift 2 hits 2;",
        "xmult = xss hold 3 keepall retouch 1 gfuse 2;",
        "xmult = autoconst 3 consense 2 conbase 1 noupdate;",
    };
    for (int round = 0; round < 12; ++round) {
        int taxa = 8 + round % 3;
        matrix_t m = random_fitch_matrix(rng, taxa, 8 + static_cast<int>(rng() % 8));
        int shortest = exhaustive(m).run();
        std::string setting = settings[round % 6];
        std::string context = xread_text(m) + setting + "\n";
        std::string out = run(xread_text(m) + "hold 1000; report -; " + setting);
        context += out;
        EXPECT_EQ(shortest, reported_best(out)) << context;
        ASSERT_GT(trees_in_mem, 0) << context;
        // a stored consensus is no search tree: only the trees before it count
        if (round % 6 == 5 && out.find("Consensus (") != std::string::npos) --trees_in_mem;
        // "keepall" keeps the trees of every round, the shortest among them
        if (round % 6 == 4) EXPECT_EQ(shortest, check_trees(m, context));
        else
            for (int i = 0; i < trees_in_mem; ++i)
                EXPECT_EQ(shortest, fitch_length(m, parents_of(mem_tree[i]))) << context << "tree " << i;
        TearDown();
        SetUp();
    }
}

// Hybrids of trees of every quality are complete binary trees; the best score
// the command reports is the shortest tree in memory. A sample of one tree
// ends the rounds, and a list that fills up is cut instead of overrun.
TEST_F(XmultTest, HybridsAreCompleteTreesOfTheReportedScore)
{
    std::mt19937 rng(99);
    const char* kinds[] = {"tfuse = hybridize 40 * 3 / 5 keepall;", "tfuse = hybridize 60 * 3 / 1 noreplace;",
                           "tfuse = hybridize 200 * 2 / 0 noreplace noclog noswap;"};
    for (int round = 0; round < 6; ++round) {
        matrix_t m = random_fitch_matrix(rng, 20 + round, 24);
        std::string kind = kinds[round % 3];
        std::string out = run(xread_text(m) + "hold 60; report -; mult = rep 8 wagner keepall; " + kind);
        std::string context = kind + "\n" + out;
        size_t at = out.rfind("best score ");
        ASSERT_NE(std::string::npos, at) << context;
        int best = atoi(out.c_str() + at + 11);
        ASSERT_LE(trees_in_mem, 60) << context;
        EXPECT_EQ(best, check_trees(m, context)) << context;
        TearDown();
        SetUp();
    }
}

namespace {

// The clades of a tree given as parents, rooted at taxon 0, as sets of taxa.
std::set<uint64_t> clades_of(const std::vector<int>& parent, int taxa)
{
    std::vector<uint64_t> below(parent.size(), 0);
    for (int t = 0; t < taxa; ++t)
        for (int v = t; v >= 0; v = parent[static_cast<size_t>(v)]) below[static_cast<size_t>(v)] |= 1ull << t;
    return std::set<uint64_t>(below.begin(), below.end());
}

void put_number(std::string& s, int v)
{
    s += ' ';
    s += std::to_string(v);
}

std::string group_text(uint64_t g, int taxa)
{
    std::string s = "[";
    for (int t = 0; t < taxa; ++t)
        if (g >> t & 1) put_number(s, t);
    s += " ]";
    return s;
}

}  // namespace

// "xmult" with its sectorial searches under constraints: with positive groups
// that the shortest free trees lack, with negative groups that they hold, and
// with a tree constraint, every tree kept holds every positive group and every
// group of the tree constraint, breaks every negative group, and has the
// length reported.
TEST_F(XmultTest, SectorialSearchesKeepTheConstraints)
{
    std::mt19937 rng(4650);
    const int taxa = 36;
    const char* settings[] = {"xmult;", "xmult = rss nocss;", "xmult = xss norss nocss;", "xmult = css norss;"};
    int costly = 0;
    for (int round = 0; round < 8; ++round) {
        matrix_t m = random_fitch_matrix(rng, taxa, 50);
        std::string seed = "rseed ";
        seed += std::to_string(round + 1);
        run(xread_text(m) + "hold 100; report -; " + seed + "; mult = replications 3 hold 1;");
        std::vector<int> order;
        for (int t = 1; t < taxa; ++t) order.push_back(t);
        std::shuffle(order.begin(), order.end(), rng);
        auto first_of = [&](int from, int n) {
            uint64_t g = 0;
            for (int k = from; k < from + n; ++k) g |= 1ull << order[static_cast<size_t>(k)];
            return g;
        };
        // positive: random groups (nested), negative: clades of the free tree
        std::vector<uint64_t> keep = {first_of(0, 4), first_of(0, 9)}, broken;
        for (uint64_t c : clades_of(parents_of(mem_tree[0]), taxa)) {
            int n = __builtin_popcountll(c);
            if (!(c & 1) && n >= 3 && n <= 8 && broken.size() < 2 && !(c & keep[1])) broken.push_back(c);
        }
        int kind = round % 4;
        std::string force = "force";
        if (kind != 1) {
            force += " +";
            for (uint64_t g : keep) force += group_text(g, taxa);
        }
        if (kind == 1) keep.clear();
        if (kind != 0 && kind != 3) {
            force += " -";
            for (uint64_t g : broken) force += group_text(g, taxa);
        }
        if (kind == 3) {
            // a tree constraint: (0 ((a b c d) e f g h i) rest...) of the same groups
            force = "force = (0 ((";
            for (int k = 0; k < 4; ++k) put_number(force, order[static_cast<size_t>(k)]);
            force += ")";
            for (int k = 4; k < 9; ++k) put_number(force, order[static_cast<size_t>(k)]);
            force += ") ";
            for (int k = 9; k < taxa - 1; ++k) put_number(force, order[static_cast<size_t>(k)]);
            force += ")";
            broken.clear();
        }
        int free_best = fitch_length(m, parents_of(mem_tree[0]));
        std::string setting = settings[round % 4];
        std::string out = run(force + "; constrain =; keep 0; " + setting);
        std::string context = force + "\n" + setting + "\n" + out;
        ASSERT_GT(trees_in_mem, 0) << context;
        int best = reported_best(out);
        ASSERT_GT(best, 0) << context;
        if (best > free_best) ++costly;
        for (int i = 0; i < trees_in_mem; ++i) {
            std::vector<int> parent = parents_of(mem_tree[i]);
            std::set<uint64_t> clades = clades_of(parent, taxa);
            for (uint64_t g : keep) EXPECT_TRUE(clades.count(g)) << context << "tree " << i << group_text(g, taxa);
            for (uint64_t g : broken) EXPECT_FALSE(clades.count(g)) << context << "tree " << i << group_text(g, taxa);
            EXPECT_EQ(best, fitch_length(m, parent)) << context << "tree " << i;
        }
        TearDown();
        SetUp();
    }
    EXPECT_GE(costly, 4);
}

TEST_F(XmultTest, ATimedOutRunKeepsItsTreesAndGivesTheSettingsBack)
{
    std::mt19937 rng(8);
    matrix_t m = random_fitch_matrix(rng, 70, 60);
    FILE* f = fopen("xmult_timeout.xread", "w");
    ASSERT_TRUE(f);
    fputs(xread_text(m).c_str(), f);
    fclose(f);
    std::string out = run("procedure xmult_timeout.xread; hold 1000; rseed 17; subopt 3; timeout 1; report -;"
                          "xmult = targetscore 1 hits 100000 noupdate drift 20;");
    remove("xmult_timeout.xread");
    EXPECT_NE(std::string::npos, out.find("Search was interrupted...")) << out;
    EXPECT_EQ(17, ranseed);
    EXPECT_EQ(3.0, suboptimal);
    EXPECT_EQ(1.0, xmult_targetscore);
    EXPECT_EQ(1000, maxtrees);
    ASSERT_GT(trees_in_mem, 0);
    check_trees(m, out);
    run("timeout 0; xmult: notargetscore;");
}

// Counts at the int limit: the hits only end by the time-out, with trees; so
// many replications that the buffer cannot hold them stop with the note; a
// "mult" keeping that many trees per replication keeps what the buffer holds.
// (Under the sanitizers, any sum or product that wraps fails the test.)
TEST_F(XmultTest, CountsAtTheIntLimitRunWithoutWrapping)
{
    std::mt19937 rng(48);
    matrix_t m = random_fitch_matrix(rng, 10, 12);
    std::string out = run(xread_text(m) + "hold 100; report -; timeout 1; xmult = hits 2147483647; timeout 0;");
    EXPECT_NE(std::string::npos, out.find("Search was interrupted...")) << out;
    ASSERT_GT(trees_in_mem, 0) << out;
    check_trees(m, out);
    out = run("xmult = hits 1 replications 2147483647;");
    EXPECT_NE(std::string::npos, out.find("No space to store more trees! Increase max.trees and retry.")) << out;
    out = run("xmult = replications 5; mult = replications 2 hold 2147483647;");
    EXPECT_NE(std::string::npos, out.find("Completed 2 random addition sequences.")) << out;
    ASSERT_GT(trees_in_mem, 0) << out;
    check_trees(m, out);
}

// The figures of the levels for given numbers of taxa.
TEST_F(XmultTest, LevelsGiveTheirParameters)
{
    struct row {
        double level, taxa;
        int minsize, maxsize, globaltbr, large, factor, reps, drift, fuse;
    } rows[] = {
        {1.5, 1000, 45, 100, 17, 20, 57, 5, 0, 3},
        {6, 1000, 45, 446, 17, 20, 25, 10, 12, 6},
        {10, 1000, 45, 500, 17, 20, 16, 14, 36, 10},
        {4, 60, 30, 30, 2, 10, 33, 8, 4, 4},
        {0, 200, 45, 45, 3, 10, 100, 4, 0, 3},
    };
    for (const row& r : rows) {
        calculate_search_parms(r.level, r.taxa);
        EXPECT_EQ(r.level, curlevel);
        EXPECT_EQ(r.minsize, ssminsize) << r.level << " " << r.taxa;
        EXPECT_EQ(r.maxsize, ssmaxsize) << r.level << " " << r.taxa;
        EXPECT_EQ(r.globaltbr, ssglobaltbr) << r.level << " " << r.taxa;
        EXPECT_EQ(r.large, ss_large_globaltbr) << r.level << " " << r.taxa;
        EXPECT_EQ(r.factor, ssmaxsubfactor) << r.level << " " << r.taxa;
        EXPECT_EQ(r.reps, xmult_replications) << r.level << " " << r.taxa;
        EXPECT_EQ(r.drift, xmult_drift_cycles) << r.level << " " << r.taxa;
        EXPECT_EQ(r.fuse, xmult_fuse_rounds) << r.level << " " << r.taxa;
        EXPECT_EQ(75, ssgrowfactor);
    }
}

// A level check changes nothing for rounds neither too easy nor too hard;
// otherwise it scales the parameters, within their bounds.
TEST_F(XmultTest, LevelChecksScaleWithinBounds)
{
    run("xread 4 6 A 0000 B 0000 C 1000 D 1100 E 1111 F 1111 ;");
    int ntax_was = ntax;
    ntax = 200;
    calculate_search_parms(3, 200);
    int maxsize = ssmaxsize, reps = xmult_replications;
    reset_search_parms(4, 4, 1);
    reset_search_parms(3, 4, 1);
    EXPECT_EQ(maxsize, ssmaxsize);
    EXPECT_EQ(reps, xmult_replications);
    reset_search_parms(2, 4, 1);  // r = 0.75
    EXPECT_EQ(static_cast<int>(0.75 * 7), xmult_replications);
    EXPECT_EQ(static_cast<int>(0.75 * maxsize + 0.5), ssmaxsize);
    EXPECT_EQ(4, xmult_fuse_rounds);
    reps = xmult_replications;
    for (int i = 0; i < 20; ++i) reset_search_parms(3, 1, 0);  // r = 1.25, replications kept
    EXPECT_EQ(reps, xmult_replications);
    EXPECT_EQ(100, ssmaxsize);
    EXPECT_EQ(10, xmult_fuse_rounds);
    EXPECT_LE(ssmaxsubfactor, 95);
    EXPECT_GE(ssmaxsubfactor, 5);
    xmult_level_by_steps = 1;
    level_change_val = 0.5;
    calculate_search_parms(9.8, 200);
    reset_search_parms(3, 1, 0);
    EXPECT_EQ(10.0, curlevel);
    reset_search_parms(0, 4, 0);
    EXPECT_EQ(9.5, curlevel);
    ntax = ntax_was;
}
