// Soft polytomies: the best resolution of every polytomy, per character.
#include "optim/optmem.h"
#include "optim/softpoly.h"
#include "optim/weights.h"
#include "optim_support.h"

namespace {

// cells are the state sets of the three terminals in the polytomy, one bit per state; node is the
// set expected at their common ancestor.
struct SoftCase {
    const char* what;
    uint32_t cells[3];
    uint32_t node;
    int steps;
};

// The steps are the size of a smallest set of states that meets every terminal, less one, and the
// node gets the union of all such sets. For 3, 6, 12 these are {0 2}, {1 2} and {1 3}, so the
// union is 15 at one step.
const SoftCase soft_cases[] = {
    {"0, 1, [0 1]", {1, 2, 3}, 3, 1},
    {"[0 1], [1 2], [2 3]: every smallest hitting set", {3, 6, 12}, 15, 1},
    {"0, 1, 2", {1, 2, 4}, 7, 2},
    {"0, [1 2], [2 3]", {1, 6, 12}, 5, 1},
};

} // namespace

TEST_F(OptimTest, SoftPolytomyHittingSets)
{
    for (const SoftCase& k : soft_cases) {
        SCOPED_TRACE(k.what);
        make_data(4, 1, 2);
        for (int t = 0; t < 3; ++t) set_cell(t, 0, k.cells[t]);
        // Taxon 3 repeats the cell of taxon 0, which shares a state with each expected node set,
        // so the root adds no step.
        set_cell(3, 0, k.cells[0]);
        finish_chars();
        optmem();
        std::vector<short> tree = parse_tree("((0 1 2) 3)");
        softpolyoptimize(tree.data());
        EXPECT_EQ(get_cell(nt + 1, 0), k.node);
        EXPECT_EQ(charcodes[0].steps, k.steps);
    }
}

// The intervals are 1 to 2, 3 to 4 and 5 to 6 in thousandths. Going from 2 to 5 touches all three,
// hence length 3.0 and a node with 2000 in the low half and 5000 in the high half. Taxon 3 spans
// the full range and costs nothing.
TEST_F(OptimTest, SoftContinuousPolytomy)
{
    make_data(4, 1, 4);
    set_kind(0, ck::cont);
    set_cont(0, 0, 1000, 2000);
    set_cont(1, 0, 3000, 4000);
    set_cont(2, 0, 5000, 6000);
    set_cont(3, 0, 0, 0xffff);
    finish_chars();
    optmem();
    std::vector<short> tree = parse_tree("((0 1 2) 3)");
    EXPECT_DOUBLE_EQ(softpolyoptimize(tree.data()), 3.0);
    EXPECT_EQ(matrix4[nt + 1][0], 2000u | 5000u << 16);
}

TEST_F(OptimTest, SoftPolytomiesRefuseStepMatrices)
{
    make_data(4, 2, 2);
    set_kind(1, ck::sankoff);
    for (int t = 0; t < 4; ++t) set_cell(t, 0, 1u << (t % 2));
    finish_chars();
    optmem();
    std::vector<short> tree = parse_tree("(0 1 2 3)");
    // A marker value: it would be overwritten if character 0 were scored before the step matrix is
    // noticed.
    charcodes[0].steps = 77;
    std::string out = captured([&] { EXPECT_TRUE(fails([&] { softpolyoptimize(tree.data()); })); });
    EXPECT_NE(out.find("Cannot optimize polytomies as \"soft\" for Sankoff characters"), std::string::npos);
    EXPECT_EQ(charcodes[0].steps, 77) << "nothing scored before the refusal";
}

// Three states among the known taxa need at least two steps. On the bush the commonest state is
// held by two of the five known taxa, so the other three each cost a step.
TEST_F(OptimTest, MinimumAndMaximumOnABush)
{
    make_data(6, 1, 2);
    uint32_t cells[6] = {1, 1, 2, 2, 4, 0xffff};
    for (int t = 0; t < 6; ++t) set_cell(t, 0, cells[t]);
    finish_chars();
    optmem();
    std::vector<short> bush = parse_tree("(0 1 2 3 4 5)");
    // find_a_min is not passed the tree, so the node list is set up from the bush beforehand.
    mkoptlist(nodlist, bush.data());
    uint32_t before = get_cell(nt, 0);
    just_set_minmax = 1;
    EXPECT_EQ(find_a_min(0, 1), 2);
    just_set_minmax = 0;
    EXPECT_EQ(charcodes[0].maxsteps, 3) << "five known taxa, at most two share a state";
    EXPECT_EQ(get_cell(nt, 0), before) << "node sets untouched";
}
