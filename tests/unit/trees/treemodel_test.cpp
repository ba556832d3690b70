// Canonical numbering, traversal lists and the removal primitives, checked on
// the small trees whose arrays are known and on random trees.
#include "tree_fixture.h"
#include "data/data.h"
#include "shell/arena.h"
#include "shell/settings.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <set>

using tree_t = std::vector<short>;

static tree_t canonical_tree(tree_t t)
{
    reset_nodz(t.data(), nullptr);
    return tree_t(t.begin(), t.begin() + t[static_cast<size_t>(nt)]);
}

// The set of clades (taxon sets of every node) of a tree: equal exactly when the
// rooted topologies are equal, whatever the numbering.
static std::set<std::vector<int>> clades(const tree_t& t)
{
    std::vector<std::vector<int>> below(static_cast<size_t>(nodz));
    for (int x = 0; x < nt; ++x) {
        if (!t[static_cast<size_t>(x)]) continue;
        for (int v = t[static_cast<size_t>(x)];; v = t[static_cast<size_t>(v)]) {
            below[static_cast<size_t>(v)].push_back(x);
            if (v == nt) break;
        }
    }
    std::set<std::vector<int>> out;
    for (auto& s : below)
        if (!s.empty()) out.insert(s);
    return out;
}

TEST_F(TreeTest, FourTaxonExampleArrayAndLists)
{
    make_data(4);
    // ((0,1),(2,3)) with its internal nodes numbered the other way round
    tree_t t = {6, 6, 5, 5, 7, 4, 4};
    tree_t c = canonical_tree(t);
    EXPECT_EQ(c, (tree_t{5, 5, 6, 6, 7, 4, 4}));
    short list[8];
    EXPECT_EQ(mkoptlist(list, c.data()), 3);
    EXPECT_EQ(list[0], 4);
    EXPECT_EQ(list[1], 6);
    EXPECT_EQ(list[2], 5);
    EXPECT_EQ(lef[4], 6);
    EXPECT_EQ(sis[6], 5);
    EXPECT_EQ(nodfork[4], 2);
    EXPECT_EQ(mklist(list, c.data(), 0, 6), 3);   // node 6 with taxa 3 and 2
    EXPECT_EQ(list[1], 3);
    EXPECT_EQ(mklist(list, c.data(), nt, nt), 3);
    memcpy(anx, c.data(), sizeof(short) * c.size());
    EXPECT_EQ(comnod(0, 3), 4);
    EXPECT_EQ(comnod(0, 5), 5);
    EXPECT_EQ(comnod(2, 2), 2);
    EXPECT_STREQ(ram_check(), "");
}

TEST_F(TreeTest, RenumberingIsCanonicalAndCarriesValues)
{
    make_data(40);
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        tree_t a = random_tree(rng, i % 3 ? 0.3 : 0.0, i % 4 ? 1.0 : 0.6);
        tree_t c = canonical_tree(a);
        // same topology, every internal node has two or more descendants, no gaps
        EXPECT_EQ(clades(c), clades(a));
        EXPECT_TRUE(assertree(c.data()));
        for (int x = 0; x < nt; ++x) EXPECT_EQ(c[static_cast<size_t>(x)] == 0, a[static_cast<size_t>(x)] == 0);
        // renumbering a canonical tree changes nothing; equal topologies give equal arrays
        EXPECT_EQ(canonical_tree(c), c);
        // per-node values move with their nodes: give each node its clade's smallest taxon
        tree_t w = a;
        std::vector<int32_t> low(static_cast<size_t>(nodz), 1 << 20);
        for (int x = nt - 1; x >= 0; --x)
            if (w[static_cast<size_t>(x)])
                for (int v = w[static_cast<size_t>(x)];; v = w[static_cast<size_t>(v)]) {
                    low[static_cast<size_t>(v)] = x;
                    if (v == nt) break;
                }
        reset_nodz(w.data(), low.data());
        for (int x = nt - 1; x >= 0; --x)
            if (w[static_cast<size_t>(x)]) {
                EXPECT_LE(low[static_cast<size_t>(w[static_cast<size_t>(x)])], x);
            }
    }
    EXPECT_STREQ(ram_check(), "");
}

TEST_F(TreeTest, SizesListsAndCountsAgreeOnRandomTrees)
{
    make_data(30);
    std::mt19937 rng(3);
    std::vector<short> s1(static_cast<size_t>(nodz)), s2(static_cast<size_t>(nodz)), f(static_cast<size_t>(nodz));
    short list[64], list2[64];
    for (int i = 0; i < 50; ++i) {
        tree_t c = canonical_tree(random_tree(rng, 0.4, 0.8));
        nodsizes(c.data(), s1.data());
        big_nodsizes(c.data(), s2.data());
        int top = c[static_cast<size_t>(nt)];
        for (int j = 0; j < top; ++j) EXPECT_EQ(s1[static_cast<size_t>(j)], s2[static_cast<size_t>(j)]) << j;
        int n = mkoptlist(list, c.data());
        EXPECT_EQ(n, top - nt);
        getnodfork(c.data(), f.data());
        for (int v = nt; v < top; ++v) EXPECT_EQ(f[static_cast<size_t>(v)], nodfork[v]);
        // every listed node comes after its ancestor
        for (int k = 1; k < n; ++k) EXPECT_LT(std::find(list, list + n, c[static_cast<size_t>(list[k])]) - list, k);
        for (int v = nt; v < top; ++v) {
            EXPECT_EQ(mklist(list, c.data(), 0, v), slow_mklist(list2, c.data(), 0, v));
            EXPECT_EQ(nodzbelow(c.data(), v), mklist(list, c.data(), nt, v) - 1);
        }
    }
}

TEST_F(TreeTest, PruningTaxa)
{
    make_data(5);
    // (0 (1 2) (3 4)): removing 1 leaves its sister 2 on the root
    tree_t t = canonical_tree({5, 6, 6, 7, 7, 8, 5, 5});
    std::vector<char> flags(5, 0);
    flags[1] = 1;
    pruntaxa(t.data(), flags.data());
    tree_t pruned(t.begin(), t.begin() + t[5]);
    EXPECT_EQ(pruned, canonical_tree({5, 0, 5, 6, 6, 7, 5}));
    // taking 3 and 4 as well empties their node: the root keeps 0 and 2
    flags = {0, 1, 0, 1, 1};
    t = canonical_tree({5, 6, 6, 7, 7, 8, 5, 5});
    pruntaxa(t.data(), flags.data());
    EXPECT_EQ(tree_t(t.begin(), t.begin() + t[5]), (tree_t{5, 0, 5, 0, 0, 6}));
    // ((0 1) 2 ...): removing 2, 3, 4 leaves the root with one node: it takes its place
    t = canonical_tree({6, 6, 5, 5, 5, 8, 5, 0});
    flags = {0, 0, 1, 1, 1};
    pruntaxa(t.data(), flags.data());
    EXPECT_EQ(tree_t(t.begin(), t.begin() + t[5]), (tree_t{5, 5, 0, 0, 0, 6}));
    // nothing, or a single terminal, may be left
    flags = {1, 1, 1, 1, 1};
    EXPECT_TRUE(fails([&] { pruntaxa(t.data(), flags.data()); }));
    flags = {0, 1, 1, 1, 1};
    EXPECT_TRUE(fails([&] { pruntaxa(t.data(), flags.data()); }));
    EXPECT_EQ(tree_t(t.begin(), t.begin() + t[5]), (tree_t{5, 5, 0, 0, 0, 6}));
}

TEST_F(TreeTest, RemovingInternalNodes)
{
    make_data(4);
    tree_t t = canonical_tree({5, 5, 6, 6, 7, 4, 4});
    std::vector<short> marks(7, 0);
    marks[4] = 1;  // the root never goes
    marks[5] = 1;
    delnodz(t.data(), marks.data());
    reset_nodz(t.data(), nullptr);
    EXPECT_EQ(tree_t(t.begin(), t.begin() + t[4]), (tree_t{4, 4, 5, 5, 6, 4}));
}

TEST_F(TreeTest, RandomListsArePermutationsAndReproducible)
{
    make_data(4);
    std::vector<short> a(50), b(50);
    signed char mask[50];
    for (int i = 0; i < 50; ++i) mask[i] = i % 3 ? 1 : 0;
    for (int quick : {0, 1}) {
        quick_randomization = static_cast<unsigned char>(quick);
        ranseed = 5;
        randomlist(50, a.data(), 7, mask);
        randomlist(50, b.data(), 7, mask);
        EXPECT_EQ(a, b);
        EXPECT_EQ(a[0], 7);
        std::vector<short> sorted = a;
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < 50; ++i) EXPECT_EQ(sorted[static_cast<size_t>(i)], i);
        int active = 0;
        for (int i = 0; i < 50; ++i) active += mask[i] > 0;
        for (int i = 0; i < active; ++i) EXPECT_GT(mask[a[static_cast<size_t>(i)]], 0);
        ranseed = -1;
        randomlist(50, a.data(), -1, nullptr);
        randomlist(50, b.data(), -1, nullptr);
        EXPECT_NE(a, b);
    }
    quick_randomization = 0;
    EXPECT_TRUE(fails([&] { randomlist(65535, a.data(), -1, nullptr); }));
    EXPECT_DOUBLE_EQ(combinatorial(2, 5), 10.0);
    EXPECT_DOUBLE_EQ(combinatorial(3, 40), 9880.0);
}
