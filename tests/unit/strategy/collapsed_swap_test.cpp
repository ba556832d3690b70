// Swapping with trees kept collapsed by the default rule, against brute force
// on small random matrices (additive, step-matrix, missing and polymorphic
// cells): every binary tree is scored and collapsed by the program's rule for
// trees in memory. The trees "bbreak" keeps from a shortest tree, and those of
// "mult" and "bbreak", are shortest and distinct once collapsed, and none of
// the shortest collapsed trees one TBR move from a kept tree is missing: the
// move is taken from the binary tree kept for it, the tree its swap starts from.
#include "strategy/strategy_support.h"
#include "tbr_graph.h"
#include "data/data.h"
#include "optim/collapse.h"
#include "optim/optmem.h"
#include "optim/packed.h"
#include "optim/weights.h"
#include "trees/treebuf.h"
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// The splits of a tree, each as the side without taxon 0, in order.
using split_list = std::vector<uint32_t>;
// An unrooted tree: the neighbours of every node (unused nodes have none).
using node_links = tree_graph;

// A tree given as parents (root -1, absent nodes -2), its root taken out.
node_links unrooted_of(const std::vector<int>& parent)
{
    node_links g(parent.size());
    std::vector<int> below_root;
    for (size_t v = 0; v < parent.size(); ++v) {
        int p = parent[v];
        if (p < 0) continue;
        if (parent[static_cast<size_t>(p)] == -1) below_root.push_back(static_cast<int>(v));
        else graph_link(g, static_cast<int>(v), p);
    }
    EXPECT_EQ(below_root.size(), 2u) << "the root has two descendants";
    if (below_root.size() == 2) graph_link(g, below_root[0], below_root[1]);
    return g;
}

split_list splits_of(const node_links& g, int taxa)
{
    std::vector<int> order = {0}, from(g.size(), -1);
    from[0] = 0;
    for (size_t i = 0; i < order.size(); ++i)
        for (int w : g[static_cast<size_t>(order[i])])
            if (from[static_cast<size_t>(w)] < 0) {
                from[static_cast<size_t>(w)] = order[i];
                order.push_back(w);
            }
    std::vector<uint32_t> below(g.size(), 0);
    split_list s;
    for (auto it = order.rbegin(); it != order.rend() && *it != 0; ++it) {
        size_t v = static_cast<size_t>(*it);
        if (*it < taxa) below[v] |= 1u << v;
        below[static_cast<size_t>(from[v])] |= below[v];
        int n = __builtin_popcount(below[v]);
        if (n > 1 && n < taxa - 1) s.push_back(below[v]);
    }
    std::sort(s.begin(), s.end());
    return s;
}

// Every tree one TBR move from g (g itself and repeats included).
void for_each_tbr_neighbour(const node_links& g, int taxa, const std::function<void(const split_list&)>& f)
{
    for_each_tbr_join(g, taxa, false, [&](const node_links& k) { f(splits_of(k, taxa)); });
}

// Every binary tree of the data in memory, rooted on taxon 0, scored by the
// program's optimization of trees in memory; the shortest ones with the
// splits the collapsing rule in force keeps.
struct every_tree {
    int taxa;
    double best = 1e300;
    std::vector<std::vector<int>> shortest;    // as parents
    std::map<split_list, split_list> collapsed;  // binary splits of a shortest tree: its collapsed splits
    std::vector<int> parent;
    std::vector<short> tree, marks;

    explicit every_tree(int n) : taxa(n)
    {
        size_t size = static_cast<size_t>(std::max(nodz, 2 * n) + 1);
        tree.assign(size, 0);
        marks.assign(size, 0);
        parent.assign(static_cast<size_t>(2 * n - 1), -2);
        parent[static_cast<size_t>(n)] = -1;
        parent[0] = parent[static_cast<size_t>(n + 1)] = n;
        parent[1] = parent[2] = n + 1;
        optmem();
        add(3, n + 2);
        for (auto& p : shortest) collapsed[splits_of(unrooted_of(p), taxa)] = collapse(p);
    }
    void put(const std::vector<int>& p)
    {
        for (size_t v = 0; v < p.size(); ++v) tree[v] = static_cast<short>(p[v]);
        tree[static_cast<size_t>(taxa)] = static_cast<short>(2 * taxa - 1);
    }
    void add(int k, int next)
    {
        if (k == taxa) {
            put(parent);
            double s = packdownpass(tree.data());
            if (s < best - 1e-6) best = s, shortest.clear();
            if (s < best + 1e-6) shortest.push_back(parent);
            return;
        }
        for (int e = 1; e < next; ++e) {
            if (e == taxa || (e >= k && e < taxa)) continue;
            int p = parent[static_cast<size_t>(e)];
            parent[static_cast<size_t>(next)] = p;
            parent[static_cast<size_t>(e)] = parent[static_cast<size_t>(k)] = next;
            add(k + 1, next + 1);
            parent[static_cast<size_t>(e)] = p;
            parent[static_cast<size_t>(k)] = parent[static_cast<size_t>(next)] = -2;
        }
    }
    split_list collapse(const std::vector<int>& p)
    {
        put(p);
        mark_supported(tree.data(), marks.data(), nullptr);
        std::vector<uint32_t> below(p.size(), 0);
        for (int t = 1; t < taxa; ++t)
            for (int v = p[static_cast<size_t>(t)]; v != taxa; v = p[static_cast<size_t>(v)]) below[static_cast<size_t>(v)] |= 1u << t;
        split_list s;
        for (size_t v = static_cast<size_t>(taxa) + 1; v < p.size(); ++v) {
            int n = __builtin_popcount(below[v]);
            if (marks[v] && n > 1 && n < taxa - 1) s.push_back(below[v]);
        }
        std::sort(s.begin(), s.end());
        return s;
    }
};

// The trees of the data read, the program's messages on them (such as the
// states a step matrix adds) kept off the screen.
every_tree all_trees(int taxa)
{
    std::optional<every_tree> all;
    captured([&] { all.emplace(taxa); });
    return std::move(*all);
}

std::string parenthetical(const std::vector<int>& parent, int v, int taxa)
{
    if (v < taxa) return std::to_string(v);
    std::string s = "(";
    for (size_t k = 0; k < parent.size(); ++k)
        if (parent[k] == v) s += (s.size() > 1 ? " " : "") + parenthetical(parent, static_cast<int>(k), taxa);
    return s + ")";
}

std::string splits_text(const split_list& s)
{
    std::string t;
    for (uint32_t m : s) {
        t += " {";
        for (int b = 1; b < 32; ++b)
            if (m >> b & 1) t += std::to_string(b) + (m >> (b + 1) ? " " : "");
        t += "}";
    }
    return t;
}

// The trees in memory are shortest and distinct once collapsed, and every
// shortest tree one TBR move from the binary tree of one of them is, once
// collapsed, one of them. The number of trees kept, or -1 after a failure.
int expect_closed_under_swapping(const every_tree& all, const std::string& what)
{
    std::set<split_list> kept;
    std::vector<node_links> binary;
    for (int i = 0; i < trees_in_mem; ++i) {
        node_links g = unrooted_of(parents_of(mem_tree[i]));
        auto it = all.collapsed.find(splits_of(g, all.taxa));
        if (it == all.collapsed.end()) {
            ADD_FAILURE() << what << ": tree " << i << " is not a shortest binary tree";
            return -1;
        }
        if (!kept.insert(it->second).second) ADD_FAILURE() << what << ": tree " << i << " repeats a collapsed tree";
        binary.push_back(g);
    }
    for (size_t i = 0; i < binary.size(); ++i)
        for_each_tbr_neighbour(binary[i], all.taxa, [&](const split_list& n) {
            auto it = all.collapsed.find(n);
            if (it == all.collapsed.end() || kept.count(it->second)) return;
            ADD_FAILURE() << what << ": missing" << splits_text(it->second) << ", one move from tree " << i;
            kept.insert(it->second);  // reported once
        });
    return ::testing::Test::HasFailure() ? -1 : trees_in_mem;
}

// A random matrix with 2-4 states per character, missing and polymorphic
// cells, and character settings: additive characters, and step matrices
// with costs of 1 or 2 between states.
std::string random_collapse_data(std::mt19937& rng, int taxa, int chars, bool additive, bool steps, unsigned missing)
{
    std::vector<std::string> rows(static_cast<size_t>(taxa));
    std::string settings;
    char text[64];
    for (int c = 0; c < chars; ++c) {
        int states = 2 + static_cast<int>(rng() % 3);
        for (auto& row : rows) {
            unsigned roll = rng() % 16;
            int a = static_cast<int>(rng() % static_cast<unsigned>(states));
            if (roll < missing) snprintf(text, sizeof text, "?");
            else if (roll == missing) snprintf(text, sizeof text, "[%i%i]", a, (a + 1) % states);
            else snprintf(text, sizeof text, "%i", a);
            row += text;
        }
        unsigned kind = rng() % 3;
        if (additive && kind == 1) {
            snprintf(text, sizeof text, "ccode + %i;\n", c);
            settings += text;
        }
        if (steps && kind == 2) {
            snprintf(text, sizeof text, "ccode ( %i; costs %i =", c, c);
            settings += text;
            for (int a = 0; a < states; ++a)
                for (int b = a + 1; b < states; ++b) {
                    snprintf(text, sizeof text, " %i/%i %u", a, b, 1 + static_cast<unsigned>(rng() % 2));
                    settings += text;
                }
            settings += ";\n";
        }
    }
    snprintf(text, sizeof text, "xread %i %i\n", chars, taxa);
    std::string data = text;
    for (int t = 0; t < taxa; ++t) {
        snprintf(text, sizeof text, "T%i ", t);
        data += text;
        data += rows[static_cast<size_t>(t)];
        data += '\n';
    }
    return data + ";\n" + settings;
}

struct CollapsedSwapTest : ShellTest {
    std::string run(const std::string& text)
    {
        return captured([&] { vukpivot(text.c_str()); });
    }
};

}  // namespace

// Moves into a collapsed region that give collapsed trees of their own: a
// taxon taken out of a kept group, and moves that change the state sets and
// with them the branches kept elsewhere in the tree. From the start tree the
// swap reaches every shortest collapsed tree.
TEST_F(CollapsedSwapTest, MovesIntoCollapsedRegionsGiveTreesOfTheirOwn)
{
    struct {
        const char* data;
        int taxa;
        const char* start;
        double best;
        int trees;
    } cases[] = {
        {"xread 5 9\nT0 10121\nT1 ?2[01]20\nT2 3112?\nT3 001?2\nT4 20101\nT5 [12]2011\nT6 0??22\nT7 02?02\nT8 20110\n;\n"
         "ccode + 0 3 4;",
         9, "(0 (((((1 2) 8) 4) 5) ((3 6) 7)))", 15, 27},
        {"xread 5 8\nT0 22232\nT1 ??10?\nT2 12320\nT3 [30]0[23]33\nT4 02002\nT5 12?23\nT6 1?032\nT7 1?111\n;\n"
         "ccode ( 2; costs 2 = 0/1 2 0/2 2 0/3 2 1/2 1 1/3 1 2/3 1;",
         8, "(0 ((1 (4 6)) (7 (3 (2 5)))))", 15, 6},
    };
    for (auto& c : cases) {
        run(std::string(c.data) + " hold 1000;");
        ASSERT_EQ(mark_supported, rule_1);
        every_tree all = all_trees(c.taxa);
        EXPECT_EQ(all.best, c.best) << c.start;
        std::set<split_list> classes;
        for (auto& t : all.collapsed) classes.insert(t.second);
        EXPECT_EQ(static_cast<int>(classes.size()), c.trees) << c.start;
        std::string out = run(std::string("tread ") + c.start + "; bbreak;");
        EXPECT_EQ(expect_closed_under_swapping(all, c.start), c.trees) << out;
        TearDown();
        SetUp();
    }
}

// Brute force on random matrices of 6 to 9 taxa: from a shortest tree, and
// after "mult", the swap keeps every shortest collapsed tree it can reach.
TEST_F(CollapsedSwapTest, SwappingKeepsEveryReachableShortestCollapsedTree)
{
    const int rounds = 60, starts = 3;
    std::mt19937 rng(6118);
    int merged = 0;  // rounds where a collapsed tree stands for several shortest trees
    for (int round = 0; round < rounds; ++round) {
        int taxa = 6 + round % 4;
        bool additive = round % 3 != 1, steps = round % 3 != 2;
        unsigned missing = 2 + static_cast<unsigned>(round % 4);
        std::string data = random_collapse_data(rng, taxa, 4 + static_cast<int>(rng() % 4), additive, steps, missing);
        std::string trace = "round " + std::to_string(round) + "\n" + data;
        run(data + "hold 10000;");
        ASSERT_EQ(mark_supported, rule_1);
        every_tree all = all_trees(taxa);
        std::set<split_list> classes;
        for (auto& c : all.collapsed) classes.insert(c.second);
        if (classes.size() < all.shortest.size()) ++merged;
        for (int start = 0; start < starts; ++start) {
            std::string tree = parenthetical(all.shortest[rng() % all.shortest.size()], taxa, taxa);
            std::string out = run("keep 0; tread " + tree + "; bbreak;");
            ASSERT_LT(trees_in_mem, 10000) << trace << out;
            if (expect_closed_under_swapping(all, "bbreak from " + tree + ", " + trace) < 0) return;
        }
        std::string out = run("keep 0; rseed " + std::to_string(round + 1) + "; mult = replic 5 hold 10 tbr; bbreak;");
        EXPECT_EQ(reported_best(out), all.best) << trace << out;
        ASSERT_LT(trees_in_mem, 10000) << trace << out;
        if (expect_closed_under_swapping(all, "mult and bbreak, " + trace) < 0) return;
        TearDown();
        SetUp();
    }
    EXPECT_GE(merged, rounds / 4);
}

// Under every rule that compares state sets, "ienum" keeps each shortest
// collapsed tree exactly once, as the rule collapses trees in memory (the
// sets of optimization, every character and state counted): also the
// ambiguous rule and rule 3, which keep a branch that some most parsimonious
// reconstruction changes, as a state found in one taxon only or a character
// that costs the same on every tree may, though searches otherwise leave
// both out of their data. Swapping under the ambiguous rule reaches every
// shortest collapsed tree one move away as well.
TEST_F(CollapsedSwapTest, EnumerationKeepsEachShortestCollapsedTreeOnce)
{
    const char* rules[] = {"amb", "rule 3", "rule 1"};
    std::mt19937 rng(6119);
    int merged = 0;  // rounds where the ambiguous rule makes one tree of several
    for (int round = 0; round < 36; ++round) {
        int taxa = 6 + round % 3;
        const char* rule = rules[round % 3];
        std::string data = random_collapse_data(rng, taxa, 4 + static_cast<int>(rng() % 4), round % 2 == 0,
                                                round % 4 == 1, 2 + static_cast<unsigned>(round % 3));
        std::string trace = "round " + std::to_string(round) + ", collapse " + rule + "\n" + data;
        run(data + "hold 10000; collapse " + rule + ";");
        every_tree all = all_trees(taxa);
        std::set<split_list> classes;
        for (auto& c : all.collapsed) classes.insert(c.second);
        if (round % 3 == 0 && classes.size() < all.shortest.size()) ++merged;
        std::string out = run("ienum;");
        std::set<split_list> kept;
        for (int i = 0; i < trees_in_mem; ++i) {
            auto it = all.collapsed.find(splits_of(unrooted_of(parents_of(mem_tree[i])), taxa));
            ASSERT_TRUE(it != all.collapsed.end()) << "tree " << i << " is not a shortest tree, " << trace << out;
            kept.insert(it->second);
        }
        EXPECT_EQ(kept.size(), static_cast<size_t>(trees_in_mem)) << trace << out;
        EXPECT_EQ(kept, classes) << trace << out;
        if (round % 3 == 0) {
            std::string tree = parenthetical(all.shortest[rng() % all.shortest.size()], taxa, taxa);
            out = run("keep 0; tread " + tree + "; bbreak;");
            EXPECT_GE(expect_closed_under_swapping(all, "bbreak from " + tree + ", " + trace), 0) << out;
        }
        if (HasFailure()) return;
        TearDown();
        SetUp();
    }
    EXPECT_GE(merged, 6);
}
