// Collapsing rules on small trees built in memory.
#include "optim/collapse.h"
#include "optim/optmem.h"
#include "optim/weights.h"
#include "optim_support.h"
#include "shell/arena.h"
#include "trees/treebuf.h"

namespace {

// Entries start at -1, so a branch the rule leaves unmarked shows as neither 0 nor 1. A null excl
// means that no taxon is excluded.
std::vector<short> marks_of(collapse_rule_fn rule, std::vector<short>& tree, const signed char* excl = nullptr)
{
    std::vector<short> marks(static_cast<size_t>(nodz), -1);
    rule(tree.data(), marks.data(), excl);
    return marks;
}

// One three-state character on (3 (2 (0 1))): node N = (0 1), its ancestor
// A = (2 (0 1)). N's down set is {0 1}; cells of taxa 2 and 3 set A's final.
void rule3_data(uint32_t t2, uint32_t t3, bool packed)
{
    make_data(4, 1, 2);
    // Cells are bit sets with bit s for state s, so taxa 0 and 1 hold {0} and {1}, and their union
    // gives N's down set.
    uint32_t cells[4] = {1, 2, t2, t3};
    for (int t = 0; t < 4; ++t) set_cell(t, 0, cells[t]);
    finish_chars();
    // Equal step limits make optmem leave the character unpacked. They go in after finish_chars,
    // which would overwrite them, and before optmem, which reads them.
    if (!packed) charcodes[0].maxsteps = charcodes[0].minsteps;
    optmem();
}

} // namespace

TEST_F(OptimTest, RuleThreeComparesAncestorFinalWithDownPassSet)
{
    for (bool packed : {true, false}) {
        SCOPED_TRACE(packed ? "light-packed" : "per character");
        // Taxon 2 has {0}, which cuts A's down set to {0}. That lies within N's {0 1}, so the
        // branch of N needs no change and its mark is 0.
        rule3_data(1, 4, packed);  // A's final {0}
        ASSERT_EQ(charcodes[0].packed, packed);
        std::vector<short> tree = parse_tree("(3 (2 (0 1)))");
        int N = tree[0], A = tree[N];
        EXPECT_EQ(marks_of(rule_3, tree)[static_cast<size_t>(N)], 0);
        // A's down set is now {0 1 2} and taxon 3's {0 2} narrows it to {0 2} at the root. State 2
        // lies outside N's {0 1}, so N is kept. The tree still fits, as the number of taxa is the
        // same.
        rule3_data(4, 5, packed);  // A's final {0 2}
        EXPECT_EQ(marks_of(rule_3, tree)[static_cast<size_t>(N)], 1);
        EXPECT_EQ(marks_of(rule_3, tree)[static_cast<size_t>(A)], 1) << "attached to the root";
    }
}

TEST_F(OptimTest, BranchesAtTheRootAreAlwaysKept)
{
    make_data(4, 1, 2);
    // With one state everywhere no branch has any support, so a mark of 1 can come only from the
    // position at the root.
    for (int t = 0; t < 4; ++t) set_cell(t, 0, 1);
    finish_chars();
    optmem();
    std::vector<short> tree = parse_tree("((0 1)(2 3))");
    for (collapse_rule_fn rule : {rule_1, rule_3, rule_ambiguous}) {
        std::vector<short> m = marks_of(rule, tree);
        EXPECT_EQ(m[static_cast<size_t>(nt)], 1);
        EXPECT_EQ(m[static_cast<size_t>(nt + 1)], 1);
        EXPECT_EQ(m[static_cast<size_t>(nt + 2)], 1);
    }
    // The counterpart: this node hangs one level below the root, and without support it collapses.
    std::vector<short> deeper = parse_tree("(3 (2 (0 1)))");
    EXPECT_EQ(marks_of(rule_1, deeper)[static_cast<size_t>(deeper[0])], 0);
}

TEST_F(OptimTest, TouchingContinuousRangesDoNotSupportUnderRuleOne)
{
    // Continuous ranges need four-byte cells, since set_cont writes to matrix4.
    make_data(4, 1, 4);
    set_kind(0, ck::cont);
    set_cont(0, 0, 1000, 2000);
    set_cont(1, 0, 1000, 2000);
    set_cont(2, 0, 3000, 3000);
    set_cont(3, 0, 2000, 3000);
    finish_chars();
    optmem();
    std::vector<short> tree = parse_tree("(3 (2 (0 1)))");
    // N's down range is 1000 to 2000 and its ancestor's final range 2000 to 3000. Both can take
    // 2000, so the least change is zero and rule 1 collapses the branch, while the ambiguous rule
    // keeps it because other choices do change.
    EXPECT_EQ(marks_of(rule_1, tree)[static_cast<size_t>(tree[0])], 0);
    EXPECT_EQ(marks_of(rule_ambiguous, tree)[static_cast<size_t>(tree[0])], 1);
}

TEST_F(OptimTest, ExcludedTaxaAreLeftOutOfTheGroups)
{
    // ((((0 1) 2) 3) (4 5)) with one supporting character for (0 1) and one
    // for ((0 1) 2); excluding taxon 2 makes ((0 1) 2) the group (0 1).
    make_data(6, 2, 2);
    uint32_t c0[6] = {2, 2, 1, 1, 1, 1}, c1[6] = {2, 2, 2, 1, 1, 1};
    for (int t = 0; t < 6; ++t) {
        set_cell(t, 0, c0[t]);
        set_cell(t, 1, c1[t]);
    }
    finish_chars();
    optmem();
    std::vector<short> tree = parse_tree("((((0 1) 2) 3)(4 5))");
    int n01 = tree[0], n012 = tree[n01];
    std::vector<short> m = marks_of(rule_1, tree);
    EXPECT_EQ(m[static_cast<size_t>(n01)], 1);
    EXPECT_EQ(m[static_cast<size_t>(n012)], 1);
    // A nonzero entry excludes the taxon with that index.
    signed char excl[6] = {0, 0, 1, 0, 0, 0};
    m = marks_of(rule_1, tree, excl);
    EXPECT_EQ(m[static_cast<size_t>(n01)], 1);
    EXPECT_EQ(m[static_cast<size_t>(n012)], 1) << "same group as its kept internal child";
    signed char only01[6] = {1, 1, 0, 0, 0, 0};
    m = marks_of(rule_1, tree, only01);
    EXPECT_EQ(m[static_cast<size_t>(n01)], 0) << "a clade of excluded taxa only";
}

TEST_F(OptimTest, RuleFourExpandsIntoTheCollapsedTreesOfEqualLength)
{
    // (0 1) and (2 3) are each supported ambiguously only: the expansion
    // keeps the trees that collapse one, the other or both, as long as the
    // length holds.
    make_data(6, 2, 2);
    // In the first character taxon 0 has {0 1} and taxon 1 has {1}. The single step fits on the
    // branch of (0 1) or on that of taxon 1, so collapsing the node costs nothing. The second
    // character does the same for (2 3).
    uint32_t c0[6] = {3, 2, 1, 1, 1, 1}, c1[6] = {1, 1, 2, 3, 1, 1};
    for (int t = 0; t < 6; ++t) {
        set_cell(t, 0, c0[t]);
        set_cell(t, 1, c1[t]);
    }
    finish_chars();
    optmem();
    int slots = 10;
    short** buffer = lo_alloc<short*>(static_cast<uint32_t>(slots));
    for (int i = 0; i < slots; ++i) buffer[i] = zlo_alloc<short>(static_cast<uint32_t>(nodz));
    // rule_4 works on the global tree buffer: the starting tree sits in slot 0 and the expansion
    // adds its trees from slot 1 on, with trees_in_mem as the count.
    mem_tree = buffer;
    maxtrees = slots;
    trees_in_mem = 1;
    std::vector<short> start = parse_tree("(((0 1)(2 3))(4 5))");
    reset_nodz(start.data(), nullptr);
    for (int j = 0; j < nodz; ++j) mem_tree[0][j] = start[static_cast<size_t>(j)];
    rule_4(mem_tree[0], nullptr, nullptr);
    EXPECT_EQ(mark_supported, rule_4);
    EXPECT_GE(trees_in_mem, 2);
    // The root's entry holds the first unused node number, so a smaller value means that at least
    // one node was collapsed.
    for (int i = 1; i < trees_in_mem; ++i) EXPECT_LT(mem_tree[i][nt], start[static_cast<size_t>(nt)]) << "tree " << i;
    // These globals outlive the test and have to be put back for the tests that follow.
    mem_tree = nullptr;
    trees_in_mem = 0;
    mark_supported = rule_1;
}

TEST_F(OptimTest, RuleNumbers)
{
    reset_collapsers(collapse_rule3);
    EXPECT_EQ(current_collapsing_rule(), collapse_rule3);
    EXPECT_EQ(collapse_is(), 101);
    // Numbers outside the enumeration are ignored, so rule 3 set above stays in force.
    reset_collapsers(static_cast<collapse_rule>(7));
    reset_collapsers(static_cast<collapse_rule>(-1));
    EXPECT_EQ(mark_supported, rule_3);
    for (int n = collapse_none; n < num_collapse_rules; ++n) {
        reset_collapsers(static_cast<collapse_rule>(n));
        EXPECT_EQ(current_collapsing_rule(), n);
    }
    mark_supported = rule_1;
}
