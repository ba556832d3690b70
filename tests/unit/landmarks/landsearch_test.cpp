// Tree searches with landmark characters, against what single trees give:
// the best score a search reports is the score the command "length" and the
// expression "score" give its stored trees, whatever the outgroup (a search
// numbers the taxa from the outgroup, single trees keep the data's numbers);
// and the trees a search keeps are distinct once their branches without
// landmark length are collapsed, and on small data they are the shortest
// trees of an exhaustive enumeration, so collapsed.
#include "data/data.h"
#include "optim/optmem.h"
#include "optim/packed.h"
#include "script/iexpr.h"
#include "search/pack/pack_state.h"
#include "shell/loop.h"
#include "landmark_sim.h"
#include "support.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Landmark configurations simulated along a random tree; a taxon of
// same[t] >= 0 takes the configurations of taxon same[t].
std::string landmark_text(unsigned seed, int taxa, int configs, int points, const std::vector<int>& same = {})
{
    std::mt19937 rng(seed);
    std::vector<short> tree = random_tree(rng, taxa);
    return "xread " + simulated_matrix(rng, tree, configs, points, false, same) + "\n";
}

// A tree in memory as its groups: the taxa below each internal node but the
// root, as bits, sorted.
std::vector<uint64_t> groups_of(const short* tree)
{
    std::vector<uint64_t> below(static_cast<size_t>(nodz + 1), 0);
    for (int t = 0; t < nt; ++t) {
        if (!tree[t]) continue;
        for (int v = parent_of(tree, t); v != nt; v = parent_of(tree, v)) below[static_cast<size_t>(v)] |= 1ull << t;
    }
    std::vector<uint64_t> groups;
    for (int v = nt + 1; v < tree[nt]; ++v)
        if (below[static_cast<size_t>(v)]) groups.push_back(below[static_cast<size_t>(v)]);
    std::sort(groups.begin(), groups.end());
    return groups;
}

std::vector<std::vector<uint64_t>> trees_as_groups()
{
    std::vector<std::vector<uint64_t>> trees;
    for (int i = 0; i < trees_in_mem; ++i) trees.push_back(groups_of(mem_tree[i]));
    return trees;
}

struct LandsearchTest : ShellTest {
    std::string run(const std::string& text)
    {
        return captured([&] { vukpivot(text.c_str()); });
    }
};

TEST_F(LandsearchTest, TheReportedBestScoreIsTheScoreOfTheStoredTrees)
{
    struct setting {
        const char* taxa;   // taxa left out, if any
        int outgroup;
    };
    const setting settings[] = {{"", 0}, {"", 3}, {"", 8}, {"", 13}, {"taxcode - 2 6; ", 9}};
    for (int threads : {0, 2})
        for (const setting& s : settings) {
            run(landmark_text(42, 14, 3, 4));
            char commands[200];
            snprintf(commands, sizeof commands, "%soutgroup %i; rseed 1; lmark threads %i; mult = replications 2 hold 3;",
                     s.taxa, s.outgroup, threads);
            std::string out = run(commands);
            std::string where = std::string(commands) + "\n" + out;
            ASSERT_GT(trees_in_mem, 0) << where;
            double best = overall_bestscore;
            for (int i = 0; i < trees_in_mem; ++i) {
                EXPECT_NEAR(tree_value_of("score", i, -1), best, 1e-9 * best) << where;
                optmem();
                EXPECT_NEAR(packdownpass(gettre(i)), best, 1e-9 * best) << where;
            }
        }
}

TEST_F(LandsearchTest, KeptTreesAreDistinctOnceCollapsedAndMatchAnEnumeration)
{
    struct data_set {
        unsigned seed;
        int taxa;
        std::vector<int> same;   // taxa that take another's configurations
        bool enumerate;
    };
    const data_set sets[] = {
        {5, 7, {-1, -1, 1, 1, -1, 4, -1}, true},
        {6, 7, {-1, -1, -1, 2, 2, 2, -1}, true},
        {7, 7, {-1, -1, -1, -1, -1, -1, -1}, true},
        // 12 taxa of which 7 share one configuration
        {8, 12, {-1, -1, -1, -1, -1, -1, 5, 5, 5, 5, 5, 5}, false},
    };
    for (const data_set& d : sets) {
        run(landmark_text(d.seed, d.taxa, 2, 3, d.same));
        std::string out = run("rseed 1; lmark threads 0; hold 2000; mult = replications 10 hold 1000; condense;");
        std::string where = "seed " + std::to_string(d.seed) + "\n" + out;
        ASSERT_GT(trees_in_mem, 0) << where;
        auto kept = trees_as_groups();
        std::set<std::vector<uint64_t>> found(kept.begin(), kept.end());
        EXPECT_EQ(found.size(), kept.size()) << where;
        if (!d.enumerate) continue;
        out = run("alltrees; best; condense; unique;");
        auto all = trees_as_groups();
        std::set<std::vector<uint64_t>> shortest(all.begin(), all.end());
        EXPECT_EQ(found, shortest) << where << out;
    }
}

} // namespace
