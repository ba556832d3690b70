// "ienum" against a plain enumeration of every unrooted binary tree scored by
// the Fitch length of strategy_support.h: the same shortest length, the same
// number of shortest trees and the same topologies; a full buffer keeps a
// sample of them, and a refused command keeps the trees in memory.
#include "strategy/strategy_support.h"
#include "shell/loop.h"
#include "trees/treebuf.h"
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using splits = std::set<uint32_t>;

// The splits of a tree given as parents, each as the side without taxon 0.
splits splits_of(const std::vector<int>& parent, int taxa)
{
    tree_walk walk(parent);
    std::vector<uint32_t> below(parent.size(), 0);
    for (auto it = walk.order.rbegin(); it != walk.order.rend(); ++it) {
        size_t v = static_cast<size_t>(*it);
        if (static_cast<int>(v) < taxa) below[v] = 1u << v;
        for (int k : walk.kids[v]) below[v] |= below[static_cast<size_t>(k)];
    }
    uint32_t all = (1u << taxa) - 1;
    splits s;
    for (size_t v = 0; v < parent.size(); ++v) {
        uint32_t m = below[v];
        if (m & 1) m = all & ~m;
        if (__builtin_popcount(m) > 1 && __builtin_popcount(m) < taxa - 1) s.insert(m);
    }
    return s;
}

// Every shortest tree, by adding the taxa on every edge in turn.
struct all_shortest {
    const matrix_t& m;
    std::vector<int> parent;
    int best = 1 << 30;
    std::set<splits> trees;

    explicit all_shortest(const matrix_t& mat) : m(mat) {}
    void add(int k, int next)
    {
        if (k == m.taxa) {
            int len = fitch_length(m, parent);
            if (len < best) best = len, trees.clear();
            if (len == best) trees.insert(splits_of(parent, m.taxa));
            return;
        }
        for (int e = 0; e < next; ++e) {
            if (parent[static_cast<size_t>(e)] < 0 || (e >= k && e < m.taxa)) continue;
            int p = parent[static_cast<size_t>(e)];
            parent[static_cast<size_t>(next)] = p;
            parent[static_cast<size_t>(e)] = next;
            parent[static_cast<size_t>(k)] = next;
            add(k + 1, next + 1);
            parent[static_cast<size_t>(e)] = p;
            parent[static_cast<size_t>(k)] = -2;
            parent[static_cast<size_t>(next)] = -2;
        }
    }
    void run()
    {
        int n = 2 * m.taxa;
        parent.assign(static_cast<size_t>(n), -2);
        int r = m.taxa;
        parent[static_cast<size_t>(r)] = -1;
        parent[0] = parent[1] = parent[2] = r;
        add(3, r + 1);
    }
};

struct IenumTest : ShellTest {
    std::string run(const std::string& text)
    {
        return captured([&] { vukpivot(text.c_str()); });
    }
};

}  // namespace

TEST_F(IenumTest, FindsExactlyTheShortestTrees)
{
    std::mt19937 rng(30);
    for (int round = 0; round < 8; ++round) {
        int taxa = 7 + round % 3;
        matrix_t m = random_fitch_matrix(rng, taxa, 5 + static_cast<int>(rng() % 6));
        all_shortest expect(m);
        expect.run();
        std::string out = run(xread_text(m) + "hold 5000; collapse none; ienum;");
        ASSERT_EQ(static_cast<int>(expect.trees.size()), trees_in_mem) << "round " << round << "\n" << out;
        std::set<splits> got;
        for (int i = 0; i < trees_in_mem; ++i) {
            std::vector<int> parent = parents_of(mem_tree[i]);
            EXPECT_EQ(expect.best, fitch_length(m, parent)) << "round " << round;
            got.insert(splits_of(parent, taxa));
        }
        EXPECT_EQ(expect.trees, got) << "round " << round;
        EXPECT_NE(out.find("score " + std::to_string(expect.best)), std::string::npos) << out;
        // a full buffer keeps a sample of distinct shortest trees
        if (expect.trees.size() > 2) {
            out = run("hold 2; ienum &;");
            ASSERT_EQ(2, trees_in_mem) << out;
            EXPECT_NE(out.find("(sampled from " + std::to_string(expect.trees.size()) + " trees)"), std::string::npos)
                << out;
            for (int i = 0; i < 2; ++i) EXPECT_TRUE(expect.trees.count(splits_of(parents_of(mem_tree[i]), taxa)));
            // refused before searching: the trees stay
            out = run("ienum z;");
            EXPECT_NE(out.find("Wrong argument: z"), std::string::npos) << out;
            EXPECT_EQ(2, trees_in_mem);
        }
        TearDown();
        SetUp();
    }
}
