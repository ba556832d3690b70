// Swapping that keeps trees within a suboptimal limit, against brute force
// on small random matrices: "bbreak" from a tree far from the best keeps
// trees no longer than the best it reports plus the limit, each once, scored
// as they are, and every tree within that limit one move (TBR, or SPR) from a
// tree kept; the report names what is kept. A seeded sweep over larger data
// sets, limits and buffer sizes runs TBR with suboptimal trees and fails on
// any self-check of the swapper.
#include "strategy/strategy_support.h"
#include "tbr_graph.h"
#include "trees/treebuf.h"
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using subopt_key = std::vector<uint32_t>;

// The tree given as parents (root -1, absent nodes -2) with its root taken out.
tree_graph subopt_graph(const std::vector<int>& parent)
{
    tree_graph g(parent.size());
    std::vector<int> top;
    for (size_t v = 0; v < parent.size(); ++v) {
        int p = parent[v];
        if (p < 0) continue;
        if (parent[static_cast<size_t>(p)] == -1) top.push_back(static_cast<int>(v));
        else graph_link(g, static_cast<int>(v), p);
    }
    if (top.size() == 2) graph_link(g, top[0], top[1]);
    return g;
}

// Parents of an unrooted tree rooted at taxon 0 (which the Fitch length of
// strategy_support.h takes as any other rooting).
std::vector<int> subopt_parents(const tree_graph& g)
{
    std::vector<int> parent(g.size(), -2);
    parent[0] = -1;
    std::vector<int> queue = {0};
    for (size_t i = 0; i < queue.size(); ++i)
        for (int w : g[static_cast<size_t>(queue[i])])
            if (parent[static_cast<size_t>(w)] == -2 && w != 0) {
                parent[static_cast<size_t>(w)] = queue[i];
                queue.push_back(w);
            }
    return parent;
}

// The nodes of an unrooted tree depth first from taxon 0, each after the node
// it is reached from (from[v]).
struct subopt_walk {
    std::vector<int> order, from;
    explicit subopt_walk(const tree_graph& g) : from(g.size(), -1)
    {
        std::vector<int> stack = {0};
        from[0] = 0;
        while (!stack.empty()) {
            int v = stack.back();
            stack.pop_back();
            order.push_back(v);
            for (int w : g[static_cast<size_t>(v)])
                if (from[static_cast<size_t>(w)] < 0) {
                    from[static_cast<size_t>(w)] = v;
                    stack.push_back(w);
                }
        }
    }
};

// The splits of an unrooted tree, each as the side without taxon 0, in order.
subopt_key subopt_splits(const tree_graph& g, const subopt_walk& w, int taxa)
{
    std::vector<uint32_t> below(g.size(), 0);
    subopt_key s;
    for (auto it = w.order.rbegin(); it != w.order.rend() && *it != 0; ++it) {
        size_t v = static_cast<size_t>(*it);
        if (*it < taxa) below[v] |= 1u << v;
        below[static_cast<size_t>(w.from[v])] |= below[v];
        int n = __builtin_popcount(below[v]);
        if (n > 1 && n < taxa - 1) s.push_back(below[v]);
    }
    std::sort(s.begin(), s.end());
    return s;
}

// The Fitch length of an unrooted tree, counted from taxon 0.
int subopt_length(const matrix_t& m, const tree_graph& g, const subopt_walk& w)
{
    std::vector<uint32_t> set(g.size());
    int length = 0;
    for (int c = 0; c < m.chars; ++c) {
        for (auto it = w.order.rbegin(); it != w.order.rend(); ++it) {
            size_t v = static_cast<size_t>(*it);
            uint32_t acc = *it < m.taxa ? m.sets[v][static_cast<size_t>(c)] : 0xffffffffu;
            for (int k : g[v]) {
                if (k == w.from[v] && *it != 0) continue;
                uint32_t both = acc & set[static_cast<size_t>(k)];
                if (both) acc = both;
                else {
                    acc |= set[static_cast<size_t>(k)];
                    ++length;
                }
            }
            set[v] = acc;
        }
    }
    return length;
}

// A random binary tree of the taxa (each joined on a random branch).
tree_graph random_subopt_tree(std::mt19937& rng, int taxa)
{
    tree_graph g(static_cast<size_t>(2 * taxa - 2));
    for (int t = 0; t < 3; ++t) graph_link(g, t, taxa);
    for (int t = 3, next = taxa + 1; t < taxa; ++t, ++next) {
        auto edges = graph_edges_from(g, 0);
        auto [u, v] = edges[rng() % edges.size()];
        graph_unlink(g, u, v);
        graph_link(g, u, next);
        graph_link(g, next, v);
        graph_link(g, next, t);
    }
    return g;
}

// A tree as a tread text, rooted at taxon 0.
std::string subopt_text(const tree_graph& g, int v, int from)
{
    if (from >= 0 && g[static_cast<size_t>(v)].size() == 1) return std::to_string(v);
    std::string s = "(";
    if (from < 0) s += std::to_string(v) + " ";
    for (int w : g[static_cast<size_t>(v)])
        if (w != from) s += subopt_text(g, w, v) + (from < 0 ? "" : " ");
    if (s.back() == ' ') s.pop_back();
    return s + ")";
}

struct SuboptSwapTest : ShellTest {
    std::string run(const std::string& text)
    {
        return captured([&] { vukpivot(text.c_str()); });
    }
};

}  // namespace

// From a random tree, usually many steps above the best, with limits of 1 to
// 3 steps: the trees kept are those of the best score the swap reaches and
// every tree within the limit that the swapper's moves reach from them, as
// counted here on the unrooted trees one move away.
TEST_F(SuboptSwapTest, BbreakKeepsEveryTreeItsMovesReachWithinTheLimit)
{
    std::mt19937 rng(8801);
    int far = 0;      // rounds started more than the limit above the best
    int checked = 0;  // rounds whose trees all fitted in the buffer
    for (int round = 0; round < 18; ++round) {
        int taxa = 7 + round % 3, limit = taxa == 9 ? 1 : 1 + round / 3 % 2;
        bool spr = round % 4 == 3;
        matrix_t m = random_fitch_matrix(rng, taxa, 8 + static_cast<int>(rng() % 5));
        tree_graph first = random_subopt_tree(rng, taxa);
        std::string start = subopt_text(first, 0, -1);
        std::string script = xread_text(m) + "collapse none; hold 800; subopt " + std::to_string(limit) +
                             "; tread " + start + "; bbreak" + (spr ? " = spr;" : ";");
        std::string out = run(script);
        std::string context = "round " + std::to_string(round) + "\n" + script + "\n" + out;
        ASSERT_FALSE(has(out, "Internal error") || has(out, "OOpps")) << context;
        ASSERT_GT(trees_in_mem, 0) << context;
        // a full buffer keeps only some of the trees within the limit
        bool full = trees_in_mem == 800;
        std::map<subopt_key, tree_graph> kept;
        int best = 1 << 30;
        for (int i = 0; i < trees_in_mem; ++i) {
            std::vector<int> parent = parents_of(mem_tree[i]);
            best = std::min(best, fitch_length(m, parent));
            tree_graph g = subopt_graph(parent);
            kept.emplace(subopt_splits(g, subopt_walk(g), taxa), g);
        }
        EXPECT_EQ(kept.size(), static_cast<size_t>(trees_in_mem)) << "a tree kept twice, " << context;
        char line[96];
        snprintf(line, sizeof line, "Best score (%s): %i-%i.  %i trees found%s.", spr ? "SPR" : "TBR", best,
                 best + limit, trees_in_mem, full ? " (overflow)" : "");
        EXPECT_TRUE(has(out, line)) << line << "\n" << context;
        if (subopt_length(m, first, subopt_walk(first)) > best + limit) ++far;
        int beyond = 0, missing = 0;
        checked += !full;
        for (auto& [key, g] : kept) {
            if (fitch_length(m, subopt_parents(g)) > best + limit) ++beyond;
            if (full) continue;
            for_each_tbr_join(g, taxa, spr, [&](const tree_graph& next) {
                subopt_walk w(next);
                if (subopt_length(m, next, w) <= best + limit && !kept.count(subopt_splits(next, w, taxa))) ++missing;
            });
        }
        EXPECT_EQ(beyond, 0) << "trees beyond the limit, " << context;
        EXPECT_EQ(missing, 0) << "moves to trees within the limit not kept, " << context;
        if (HasFailure()) return;
        TearDown();
        SetUp();
    }
    EXPECT_GE(far, 9);
    EXPECT_GE(checked, 14);
}

// Larger data sets (12 to 32 taxa, of related rows), buffers of 11 to 300
// trees and limits of 1 to 5 steps, from Wagner trees and from swapped ones,
// TBR and now and then SPR: no swap trips its check of the final score, and
// the trees kept are distinct and within the limit of the best of them.
TEST_F(SuboptSwapTest, SwapsWithSuboptimalTreesPassTheirSelfChecks)
{
    std::mt19937 rng(8802);
    const int sizes[] = {12, 16, 24, 32}, holds[] = {11, 20, 50, 100, 300}, limits[] = {1, 2, 3, 5};
    for (int round = 0; round < 60; ++round) {
        int taxa = sizes[rng() % 4], chars = 20 + 20 * static_cast<int>(rng() % 3);
        matrix_t m;
        m.taxa = taxa;
        m.chars = chars;
        m.sets.assign(static_cast<size_t>(taxa), std::vector<uint32_t>(static_cast<size_t>(chars), 1));
        for (int t = 1; t < taxa; ++t) {
            const auto& from = m.sets[rng() % static_cast<unsigned>(t)];
            auto& row = m.sets[static_cast<size_t>(t)];
            for (int c = 0; c < chars; ++c) {
                row[static_cast<size_t>(c)] = rng() % 5 ? from[static_cast<size_t>(c)] : 1u << (rng() % 4);
                if (rng() % 20 == 0) row[static_cast<size_t>(c)] = 0xf;
            }
        }
        int hold = holds[rng() % 5], limit = limits[rng() % 4];
        const char* swap = round % 5 == 4 ? "bbreak = spr;" : "bbreak;";
        std::string script = xread_text(m) + "collapse none; hold " + std::to_string(hold) + "; rseed " +
                             std::to_string(round + 1) + "; mult = rep 1 hold 1" + (round % 2 ? " wagner;" : ";") +
                             " subopt " + std::to_string(limit) + "; " + swap + " quote DONE;";
        std::string out = run(script);
        std::string context = "round " + std::to_string(round) + "\n" + script + "\n" + out;
        ASSERT_FALSE(has(out, "Internal error") || has(out, "OOpps")) << context;
        ASSERT_TRUE(has(out, "DONE")) << context;
        std::set<subopt_key> kept;
        std::vector<int> lengths;
        for (int i = 0; i < trees_in_mem; ++i) {
            std::vector<int> parent = parents_of(mem_tree[i]);
            lengths.push_back(fitch_length(m, parent));
            tree_graph g = subopt_graph(parent);
            kept.insert(subopt_splits(g, subopt_walk(g), taxa));
        }
        ASSERT_FALSE(lengths.empty()) << context;
        int best = *std::min_element(lengths.begin(), lengths.end());
        EXPECT_EQ(reported_best(out), best) << context;
        EXPECT_LE(*std::max_element(lengths.begin(), lengths.end()), best + limit) << context;
        EXPECT_EQ(kept.size(), lengths.size()) << context;
        if (HasFailure()) return;
        TearDown();
        SetUp();
    }
}
