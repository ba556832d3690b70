// Tree rebuilding on random matrices, checked with the plain Fitch length of
// strategy_support.h: it never ends with a tree worse than it started from,
// the trees it keeps are complete, distinct and of the score it reports, a
// stopped run keeps them, and "xmult" with rebuilding finds the shortest
// length that an exhaustive search finds. An error inside hybridization
// leaves complete trees.
#include "strategy/strategy_support.h"
#include "data/data.h"
#include "search/pack/pack_state.h"
#include "search/pack/search_state.h"
#include "shell/arena.h"
#include "shell/loop.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <climits>
#include <cstdio>
#include <random>
#include <set>
#include <string>

namespace {

struct RebuildTest : ShellTest {
    std::string run(const std::string& text)
    {
        return captured([&] { vukpivot(text.c_str()); });
    }
};

// The score of the last "Saved %i trees, best score %s" line, -1 when none.
int saved_best(const std::string& out)
{
    size_t at = out.rfind("best score ");
    return at == std::string::npos ? -1 : atoi(out.c_str() + at + 11);
}

// The groups of a tree in memory (taxon sets without taxon 0), as text.
std::string groups_of(const short* tree)
{
    std::vector<int> parent = parents_of(tree);
    tree_walk walk(parent);
    std::vector<uint64_t> below(parent.size(), 0);
    for (auto it = walk.order.rbegin(); it != walk.order.rend(); ++it) {
        size_t v = static_cast<size_t>(*it);
        if (static_cast<int>(v) < nt) below[v] = 1ull << v;
        for (int k : walk.kids[v]) below[v] |= below[static_cast<size_t>(k)];
    }
    std::set<uint64_t> groups;
    for (uint64_t g : below)
        if (!(g & 1) && __builtin_popcountll(g) > 1) groups.insert(g);
    std::string text;
    for (uint64_t g : groups) text += std::to_string(g) + " ";
    return text;
}

// Every tree in memory is complete and binary; returns the lengths.
std::vector<int> lengths_in_memory(const matrix_t& m, const std::string& context)
{
    std::vector<int> lengths;
    for (int i = 0; i < trees_in_mem; ++i) {
        const short* tree = mem_tree[i];
        EXPECT_EQ(2 * nt - 1, parent_of(tree, nt)) << context << "tree " << i << " is not a complete binary tree";
        for (int t = 0; t < nt; ++t) EXPECT_NE(0, tree[t]) << context << "tree " << i << " lacks taxon " << t;
        lengths.push_back(fitch_length(m, parents_of(tree)));
    }
    return lengths;
}

}  // namespace

// From the first tree of a Wagner search, under clip counts and clade sizes
// of every kind, with resets, hybridization and every tree kept: the best
// score is never above the start, it is the shortest tree kept, and without
// "keep" every tree kept has it and no two are the same tree.
TEST_F(RebuildTest, NeverWorseKeepingDistinctTreesOfTheReportedScore)
{
    std::mt19937 rng(515);
    const char* settings[] = {
        "rebuild= cycles 30 nohybrid;",
        "rebuild= cycles 25 nohybrid size 4 clip 2-5 ancfirst;",
        "rebuild= cycles 20 nohybrid size 6 clip 6-3 noancfirst reset 1+0;",
        "rebuild= cycles 10 hybrid 2 sample 8 dump;",
        "rebuild= cycles 20 keep nohybrid pclip 40;",
        "rebuild= cycles 12 keep hybrid 1 sample 6 nodump findscore 1;",
    };
    for (int round = 0; round < 12; ++round) {
        int taxa = 12 + round % 5;
        matrix_t m = random_fitch_matrix(rng, taxa, 14);
        std::string setting = settings[round % 6];
        run(xread_text(m) + "hold 60; report -; rseed " + std::to_string(round + 1) + "; mult = rep 1 wagner;");
        ASSERT_GT(trees_in_mem, 0);
        int start = fitch_length(m, parents_of(mem_tree[0]));
        std::string out = run(setting);
        std::string context = xread_text(m) + setting + "\n" + out;
        int best = saved_best(out);
        EXPECT_LE(best, start) << context;
        std::vector<int> lengths = lengths_in_memory(m, context);
        ASSERT_FALSE(lengths.empty()) << context;
        EXPECT_EQ(best, *std::min_element(lengths.begin(), lengths.end())) << context;
        if (setting.find(" keep") == std::string::npos) {
            std::set<std::string> seen;
            for (int i = 0; i < trees_in_mem; ++i) {
                EXPECT_EQ(best, lengths[static_cast<size_t>(i)]) << context << "tree " << i;
                EXPECT_TRUE(seen.insert(groups_of(mem_tree[i])).second) << context << "tree " << i << " repeats";
            }
        }
        TearDown();
        SetUp();
    }
}

// A rebuild refused for constraints, or for too little room to hybridize,
// leaves the trees in memory as they were; one stopped by the time-out keeps
// the trees found and ends with complete trees no worse than the start.
TEST_F(RebuildTest, RefusedOrStoppedRunsKeepTheTrees)
{
    std::mt19937 rng(77);
    matrix_t m = random_fitch_matrix(rng, 14, 12);
    run(xread_text(m) + "hold 40; report -; rseed 2; mult = rep 1 wagner;");
    ASSERT_EQ(1, trees_in_mem);
    std::string group = groups_of(mem_tree[0]);
    uint64_t first = std::stoull(group.substr(0, group.find(' ')));
    std::string members;
    for (int t = 0; t < nt; ++t)
        if (first >> t & 1) members += std::to_string(t) + " ";
    std::string out = run("rebuild= hybrid 2 sample 50;");
    EXPECT_NE(std::string::npos, out.find("Can't hybridize with samplesize 50 and space for only 39 additional trees"))
        << out;
    out = run("force + [ " + members + "]; constrain=; rebuild= nohybrid cycles 5;");
    EXPECT_NE(std::string::npos, out.find("Sorry, cannot rebuild trees with constraints")) << out;
    run("constrain-;");
    ASSERT_EQ(1, trees_in_mem);
    EXPECT_EQ(group, groups_of(mem_tree[0]));
    TearDown();
    SetUp();

    matrix_t big = random_fitch_matrix(rng, 80, 60);
    FILE* f = fopen("rebuild_timeout.xread", "w");
    ASSERT_TRUE(f);
    fputs(xread_text(big).c_str(), f);
    fclose(f);
    run("procedure rebuild_timeout.xread; hold 100; report -; mult = rep 1 wagner;");
    remove("rebuild_timeout.xread");
    int start = fitch_length(big, parents_of(mem_tree[0]));
    out = run("timeout 1; rebuild= cycles 1000000 nohybrid; timeout 0;");
    EXPECT_NE(std::string::npos, out.find("Search was interrupted...")) << out;
    std::vector<int> lengths = lengths_in_memory(big, out);
    ASSERT_FALSE(lengths.empty()) << out;
    EXPECT_LE(*std::min_element(lengths.begin(), lengths.end()), start) << out;
    EXPECT_EQ(saved_best(out), *std::min_element(lengths.begin(), lengths.end())) << out;
}

// "xmult" with rebuilding in its replications (alone, with the ratchet, and
// with more than one tree kept per replication) reports the shortest length.
TEST_F(RebuildTest, XmultWithRebuildingFindsTheShortestLength)
{
    std::mt19937 rng(2024);
    const char* settings[] = {
        "rebuild: cycles 10 nohybrid; xmult = rebuild 8 noratchet nodrift nofuse;",
        "rebuild: cycles 10 nohybrid size 3; xmult = rebuild 5 ratchet 3 hits 2;",
        "rebuild: cycles 6 hybrid 1 sample 6; xmult = rebuild 4 hold 3 nodrift;",
    };
    for (int round = 0; round < 6; ++round) {
        int taxa = 8 + round % 3;
        matrix_t m = random_fitch_matrix(rng, taxa, 8 + static_cast<int>(rng() % 6));
        int shortest = exhaustive(m).run();
        std::string setting = settings[round % 3];
        std::string out = run(xread_text(m) + "hold 1000; report -; " + setting);
        std::string context = xread_text(m) + setting + "\n" + out;
        EXPECT_EQ(shortest, reported_best(out)) << context;
        std::vector<int> lengths = lengths_in_memory(m, context);
        for (int len : lengths) EXPECT_EQ(shortest, len) << context;
        TearDown();
        SetUp();
    }
}

// Hybridizing needs the Wagner completion, which refuses an outgroup other
// than the first taxon. Rebuilding lists the trees of memory themselves for
// hybridization, so a hybrid left half-made in its slot would stay a tree of
// memory; and the clean-up of the error once converted the trees back from
// the search with the hybridization's own count of trees. Whatever the
// command that hybridizes, the error leaves complete binary trees in memory,
// in data numbering, their lengths (plain Fitch) those the program reports.
TEST_F(RebuildTest, CompletionRefusedForTheOutgroupLeavesCompleteTrees)
{
    std::mt19937 rng(89);
    const char* commands[] = {
        "rebuild = cycles 5 hybrid 2;",
        "rebuild = cycles 5 hybrid 1 sample 4 keep;",
        "rebuild = cycles 3 hybrid 1 sample 4 nodump;",
        "xmult = rebuild 2 hold 3;",
        "xmult = rebuild 4;",
        "hold +8; tfuse = hybridize 10;",
    };
    // the later rounds start from a single tree, which rebuilding makes into
    // a list of its own
    const char* single[] = {"rebuild = cycles 10 hybrid 1 sample 4;", "rebuild = cycles 5 hybrid 1 sample 4 keep;"};
    for (int round = 0; round < 10; ++round) {
        matrix_t m = random_fitch_matrix(rng, 14 + round % 4, 16);
        std::string command = round < 6 ? commands[round] : single[round % 2];
        std::string trees = round < 6 ? "hold 100; mult = rep 3;" : "hold 9; mult = rep 1 wagner; keep 1;";
        std::string rooting = "outgroup " + std::to_string(1 + round % 5) + ";";
        std::string out = run(xread_text(m) + "report -; rseed " + std::to_string(round + 1) + "; " + trees + rooting);
        ASSERT_GT(trees_in_mem, 0) << out;
        out = run(command);
        out += run("length;");
        std::string context = xread_text(m) + trees + rooting + command + "\n" + out;
        EXPECT_NE(std::string::npos, out.find("Cannot complete trees with an outgroup other than first taxon")) << context;
        std::vector<int> lengths = lengths_in_memory(m, context);
        ASSERT_FALSE(lengths.empty()) << context;
        // the lengths the program gives are those of the trees
        for (size_t i = 0; i < lengths.size(); ++i) {
            std::string shown = " ";
            shown += std::to_string(lengths[i]);
            shown += ' ';
            EXPECT_NE(std::string::npos, out.find(shown)) << context << "tree " << i;
        }
        EXPECT_EQ(0, trees_are_packed) << context;
        EXPECT_STREQ("", ram_check()) << context;
        TearDown();
        SetUp();
    }
}
