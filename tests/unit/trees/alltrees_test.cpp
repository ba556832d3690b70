// "alltrees" against counting: every tree of the active taxa once, checked by
// comparing the trees' splits, not their arrays.
#include "tree_fixture.h"
#include "data/data.h"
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
