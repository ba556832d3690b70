// "alltrees" against counting: every tree of the active taxa once, checked by
// comparing the trees' splits, not their arrays.
#include "tree_fixture.h"
#include "data/data.h"
#include "consensus/shapes.h"
#include "search/swap/randtrees.h"
#include "trees/treebuf.h"
#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

namespace {

// The splits of a tree as sorted taxon masks: for each internal node below
// the root, the taxa below it, or those outside it when it holds the lowest
// taxon present (so that rooting does not matter); trivial splits left out.
std::vector<uint32_t> splits_of(const std::vector<short>& tree, int n)
{
    int top = tree[static_cast<size_t>(n)];
    std::vector<uint32_t> below(static_cast<size_t>(top), 0);
    uint32_t all = 0;
    for (int t = 0; t < n; ++t) {
        if (!tree[static_cast<size_t>(t)]) continue;
        all |= 1u << t;
        for (int v = tree[static_cast<size_t>(t)]; v != n; v = tree[static_cast<size_t>(v)])
            below[static_cast<size_t>(v)] |= 1u << t;
    }
    uint32_t lowest = all & (~all + 1);
    std::vector<uint32_t> out;
    for (int v = n + 1; v < top; ++v) {
        uint32_t s = below[static_cast<size_t>(v)];
        if (s & lowest) s = all & ~s;
        int size = __builtin_popcount(s), present = __builtin_popcount(all);
        if (size > 1 && size < present - 1) out.push_back(s);
    }
    std::sort(out.begin(), out.end());
    return out;
}

long double_factorial(int k)
{
    long r = 1;
    for (; k > 1; k -= 2) r *= k;
    return r;
}

// Runs "alltrees" (with opts) on taxa + 1 taxa of which taxon 2 is inactive
// and checks that it made expect trees, all different and without taxon 2,
// binary ones (taxa - 3 splits) unless polytomies are asked for.
void check_all_trees(TreeTest& test, int taxa, const char* command, long expect)
{
    test.make_data(taxa + 1);
    taxact[2] = 0;
    reset_maxtrees(static_cast<int>(expect) + 10, 0);
    std::string out = test.run(command);
    ASSERT_EQ(trees_in_mem, expect) << taxa << " active taxa: " << out;
    bool binary = std::string(command).find('&') == std::string::npos;
    std::set<std::vector<uint32_t>> seen;
    for (int k = 0; k < trees_in_mem; ++k) {
        std::vector<short> tree = test.tree_of(k);
        EXPECT_EQ(tree[2], 0) << "inactive taxon in tree " << k;
        std::vector<uint32_t> s = splits_of(tree, nt);
        if (binary) {
            EXPECT_EQ(static_cast<int>(s.size()), taxa - 3) << "tree " << k << " is not binary";
        }
        seen.insert(s);
    }
    EXPECT_EQ(static_cast<long>(seen.size()), expect) << "duplicate trees among " << taxa << " taxa";
}

}  // namespace

TEST_F(TreeTest, AlltreesOfFiveTaxa) { check_all_trees(*this, 5, "alltrees;", double_factorial(5)); }
TEST_F(TreeTest, AlltreesOfSixTaxa) { check_all_trees(*this, 6, "alltrees;", double_factorial(7)); }
TEST_F(TreeTest, AlltreesOfSevenTaxa) { check_all_trees(*this, 7, "alltrees;", double_factorial(9)); }
TEST_F(TreeTest, AlltreesOfEightTaxa) { check_all_trees(*this, 8, "alltrees;", double_factorial(11)); }
TEST_F(TreeTest, AlltreesOfNineTaxa) { check_all_trees(*this, 9, "alltrees;", double_factorial(13)); }

// unrooted trees of all resolutions: the star and 3 binary trees of four taxa,
// 1 + 10 + 15 of five, 236 of six
TEST_F(TreeTest, AlltreesWithPolytomiesOfFourTaxa) { check_all_trees(*this, 4, "alltrees &;", 4); }
TEST_F(TreeTest, AlltreesWithPolytomiesOfFiveTaxa) { check_all_trees(*this, 5, "alltrees &;", 26); }
TEST_F(TreeTest, AlltreesWithPolytomiesOfSixTaxa) { check_all_trees(*this, 6, "alltrees &;", 236); }

TEST_F(TreeTest, AlltreesStopsAtAFullBuffer)
{
    make_data(6);
    std::string out = run("alltrees;");
    EXPECT_NE(out.find("Can't continue generating trees ( 100 already in memory )"), std::string::npos) << out;
    EXPECT_EQ(trees_in_mem, 100);
}

namespace {

// The unlabelled shape below node v as text: children's shapes sorted, so
// that two subtrees have the same text exactly when they have the same shape.
std::string shape_below(const std::vector<std::vector<int>>& kids, int v)
{
    if (kids[static_cast<size_t>(v)].empty()) return "x";
    std::vector<std::string> parts;
    for (int c : kids[static_cast<size_t>(v)]) parts.push_back(shape_below(kids, c));
    std::sort(parts.begin(), parts.end());
    std::string s = "(";
    for (const std::string& p : parts) s += p;
    return s + ")";
}

// The shape of a tree without taxon 0, which must be the root's own child.
std::string shape_without_taxon0(const std::vector<short>& tree, int n)
{
    std::vector<std::vector<int>> kids(tree.size());
    for (int v = 0; v < tree[static_cast<size_t>(n)]; ++v)
        if (v != n && tree[static_cast<size_t>(v)]) kids[static_cast<size_t>(tree[static_cast<size_t>(v)])].push_back(v);
    const std::vector<int>& top = kids[static_cast<size_t>(n)];
    if (top.size() != 2 || (top[0] != 0 && top[1] != 0)) return "taxon 0 is not the sister of the shape";
    return shape_below(kids, top[0] == 0 ? top[1] : top[0]);
}

// Shapes of taxa-1 leaves checked against the shapes of every binary tree
// that exhaustive insertion makes (rooted on taxon 0, so the rest is a rooted
// tree of taxa-1 leaves): the same set, each shape once, every tree binary on
// all taxa, as many as the known counts.
void check_shapes(TreeTest& test, int taxa, int known)
{
    test.make_data(taxa);
    reset_maxtrees(static_cast<int>(double_factorial(2 * taxa - 5)) + 10, 0);
    test.run("alltrees;");
    std::set<std::string> expected;
    for (int k = 0; k < trees_in_mem; ++k) expected.insert(shape_without_taxon0(test.tree_of(k), nt));
    EXPECT_EQ(static_cast<int>(expected.size()), known);
    std::string out = test.run("alltrees *;");
    ASSERT_EQ(trees_in_mem, known) << out;
    std::set<std::string> made;
    for (int k = 0; k < trees_in_mem; ++k) {
        std::vector<short> tree = test.tree_of(k);
        EXPECT_EQ(static_cast<int>(splits_of(tree, nt).size()), taxa - 3) << "tree " << k << " of " << taxa;
        made.insert(shape_without_taxon0(tree, nt));
    }
    EXPECT_EQ(made, expected) << taxa << " taxa";
}

}  // namespace

TEST_F(TreeTest, TreeShapesOfFourTaxa) { check_shapes(*this, 4, 1); }
TEST_F(TreeTest, TreeShapesOfFiveTaxa) { check_shapes(*this, 5, 2); }
TEST_F(TreeTest, TreeShapesOfSixTaxa) { check_shapes(*this, 6, 3); }
TEST_F(TreeTest, TreeShapesOfSevenTaxa) { check_shapes(*this, 7, 6); }
TEST_F(TreeTest, TreeShapesOfEightTaxa) { check_shapes(*this, 8, 11); }
TEST_F(TreeTest, TreeShapesOfNineTaxa) { check_shapes(*this, 9, 23); }

// The counts of large shape sets by their recurrence, and a small buffer that
// keeps the first shapes of the order whole.
TEST_F(TreeTest, TreeShapesFillASmallBuffer)
{
    const int counts[] = {1, 1, 1, 2, 3, 6, 11, 23, 46, 98, 207, 451, 983, 2179, 4850, 10905};
    for (int n = 1; n <= 16; ++n) EXPECT_EQ(count_tree_shapes(n), counts[n - 1]) << n;
    make_data(16);
    reset_maxtrees(count_tree_shapes(15) + 5, 0);
    run("alltrees *;");
    ASSERT_EQ(trees_in_mem, count_tree_shapes(15));
    std::vector<std::vector<short>> all;
    for (int k = 0; k < 40; ++k) all.push_back(tree_of(k));
    std::set<std::string> made;
    for (int k = 0; k < trees_in_mem; ++k) made.insert(shape_without_taxon0(tree_of(k), nt));
    EXPECT_EQ(static_cast<int>(made.size()), trees_in_mem);
    reset_maxtrees(40, 0);
    std::string out = run("alltrees *;");
    EXPECT_NE(out.find("Generated 40 tree-shapes (filled tree buffer)"), std::string::npos) << out;
    ASSERT_EQ(trees_in_mem, 40);
    for (int k = 0; k < 40; ++k) EXPECT_EQ(tree_of(k), all[static_cast<size_t>(k)]) << "tree " << k;
}
