// The comparison measures as other commands and scripts call them: the
// frequency lists and average support, the single-group measures, the flip
// distance and the best values over two lists of trees.
#include "oracle.h"
#include "consensus/compare.h"
#include "consensus/freqs.h"
#include "data/data.h"
#include "optim/weights.h"
#include "shell/input.h"
#include "trees/treebuf.h"
#include <map>

namespace {

struct MeasuresTest : TreeTest {
    // Three trees of six taxa: (0 (1 (2 (3 (4 5))))), (0 (1 (3 (2 (4 5))))),
    // (0 (2 (1 (3 (4 5))))); the data fit the first tree.
    void SetUp() override
    {
        TreeTest::SetUp();
        run("xread 5 6 A 00000 B 00001 C 10000 D 11001 E 11000 F 11100; collapse -;"
            "tread (0 (1 (2 (3 (4 5)))))*(0 (1 (3 (2 (4 5)))))*(0 (2 (1 (3 (4 5)))));");
        ASSERT_EQ(3, trees_in_mem);
    }
    void TearDown() override
    {
        collapse_consensuses = 1;
        TreeTest::TearDown();
    }
    // The node of tree i holding exactly these taxa.
    int node(int i, const group_t& taxa)
    {
        for (auto& [g, v] : nodes_of(tree_of(i)))
            if (g == taxa) return v;
        return -1;
    }
};

}  // namespace

TEST_F(MeasuresTest, FrequencyListsGivePercentagesPerNodeAndTheAverageSupport)
{
    short* values = nullptr;
    init_input_stack("0 1 2;");
    int end = macro_freqlist(&values, -1);
    EXPECT_EQ(nt + 5, end);
    EXPECT_EQ(100, values[nt]);
    std::vector<int> percents(values + nt + 1, values + end);
    EXPECT_EQ((std::vector<int>{100, 66, 66, 100}), percents);
    EXPECT_NEAR((100 + 200 / 3.0 + 200 / 3.0 + 100) / 4, macro_lastsupp(), 1e-9);
    init_input_stack("[0];");
    end = macro_freqdiflist(&values, -1);
    percents.assign(values + nt + 1, values + end);
    EXPECT_EQ((std::vector<int>{100, 33, 33, 100}), percents);
    EXPECT_EQ(-1, gsfromtree);
}

TEST_F(MeasuresTest, SingleGroupMeasures)
{
    int g2345 = node(0, {2, 3, 4, 5}), g345 = node(0, {3, 4, 5}), g45 = node(0, {4, 5});
    EXPECT_EQ(66, single_group_freq(0, g2345));
    EXPECT_EQ(100, single_group_freq(0, g45));
    signed char only_two[3] = {1, 0, 1};
    EXPECT_EQ(50, single_group_freq(0, g2345, only_two));
    EXPECT_EQ(3, group_compatibility(0, g345, 0, g345));
    EXPECT_EQ(1, group_compatibility(0, g345, 0, g45));
    EXPECT_EQ(2, group_compatibility(0, g45, 0, g345));
    EXPECT_EQ(4, group_compatibility(0, g45, 0, 1));
    EXPECT_EQ(0, group_compatibility(0, g2345, 2, node(2, {1, 3, 4, 5})));
    EXPECT_EQ(node(2, {3, 4, 5}), find_matching_group(0, g345, 2));
    EXPECT_EQ(-1, find_matching_group(0, g2345, 2));
    EXPECT_EQ(4, find_matching_group(0, 4, 2));
    EXPECT_EQ(node(2, {3, 4, 5}), most_similar_group(0, g345, 2));
    short out[16];
    // in tree 1 the taxa of {3 4 5} lie in {2 3 4 5} (3 of 4) and in {4 5}; {1 2 3 4 5}
    // holds them too, but splits evenly between a good and a bad descendant
    EXPECT_EQ(2, find_split_group(0, g345, 1, out, 0.6));
    EXPECT_EQ(node(1, {4, 5}), out[0]);
    EXPECT_EQ(node(1, {2, 3, 4, 5}), out[1]);
}

TEST_F(MeasuresTest, FlipDistanceCountsTheChangesOfTheBestGroupPerCharacter)
{
    // characters 0-2 fit groups of tree 0 (or one taxon); 3 has no state 1 (one
    // flip); 4 puts B and D together (one flip)
    EXPECT_EQ(2, get_flipd(0, -1, 0));
    // costs: 3 per taxon flipped into a group, 2 per taxon flipped out
    EXPECT_EQ(5, get_flipd(0, 2, 3));
}

TEST_F(MeasuresTest, BestValuesOverTwoListsOfTrees)
{
    init_input_stack("0 / 1 2;");
    EXPECT_EQ(0.25, do_multiple_tree_RFs(0, 1, 0));
    init_input_stack("2 / 0;");
    EXPECT_EQ(0.25, do_multiple_tree_RFs(0, 1, 1));
    init_input_stack("1 / 1;");
    EXPECT_EQ(0.0, do_multiple_tree_RFs(0, 0, 0));
    init_input_stack("1 / 1;");
    EXPECT_EQ(0.0, do_multiple_tree_ris(0, 0));  // a tree is not compared with itself
    init_input_stack("0 / 2;");
    EXPECT_NEAR(5 / 6.0, do_multiple_tree_ris(0, 1), 1e-12);
    init_input_stack("0 / 1;");
    EXPECT_NEAR(0.25, do_group_distances(0), 1e-12);
    init_input_stack("1 / 1;");
    EXPECT_EQ(1000.0, do_group_distances(0));
}

// Two trees without groups do not differ: their group-to-group distance is 0
// (the sum of recoveries over no group divided by no group).
TEST_F(MeasuresTest, GroupToGroupDistanceOfTwoBushesIsZero)
{
    run("tread (0 1 2 3 4 5)*(0 1 2 3 4 5);");
    EXPECT_EQ(0.0, symmetric_rfreqs(3, 4, nullptr));
    EXPECT_EQ(1.0, symmetric_rfreqs(3, 0, nullptr));
    init_input_stack("3 / 4;");
    EXPECT_EQ(0.0, do_group_distances(0));
}
