// Name matching by edit distance: similarity scores and when the matcher
// answers without asking (the question itself is tested at a terminal, in
// tests/interactive).
#include "support.h"
#include "shell/typo.h"
#include "data/edit_cost.h"
#include "data/data.h"
#include "data/reader.h"
#include "shell/tokens.h"
#include <cstring>

struct TypoTest : ShellTest {};

TEST_F(TypoTest, SimilarityOfNames)
{
    struct {
        const char *a, *b;
        double limit, expected;
    } cases[] = {
        {"Taxa", "taxon", 0, 0.5},        // one substitution and one insertion over 4
        {"Taxa", "taxon", 0.75, 0.0},     // below the limit: the comparison stops
        {"Taxa", "taxon", -1, 0.6},       // the longer name as divisor
        {"abc", "abcdef", -1, 0.5},
        {"abc", "abcdef", 0, 0.0},
        {"a", "b", 0, 0.0},
        {"a", "A", 0, 1.0},
        {"", "abc", 0, 0.0},
        {"", "", 0, 1.0},
        {"MXRAM", "mxram", 0.75, 1.0},    // case does not count
        {"bcdef", "abcdef", 0, 0.8},      // the first characters may take gaps
        {"hold", "xyzw", 0.75, 0.0},      // stopped early: no row can reach the limit
    };
    alloc_needwunsch_mem(26, 26);
    for (auto& c : cases) EXPECT_DOUBLE_EQ(needwunsch_cmp(c.a, c.b, nullptr, nullptr, c.limit), c.expected) << c.a << " " << c.b;
    // end pointers compare only the beginnings
    const char* a = "taxonomy";
    EXPECT_DOUBLE_EQ(needwunsch_cmp(a, "TAXON", a + 5, nullptr, 0), 1.0);
    EXPECT_EQ(suscost + gapcost + gapextcost, 3);
    // without a matrix large enough the comparison still runs
    free_needwunsch_mem();
    EXPECT_DOUBLE_EQ(needwunsch_cmp("Taxa", "taxon", nullptr, nullptr, 0), 0.5);
    EXPECT_STREQ(ram_check(), "");
}

TEST_F(TypoTest, MatcherAnswersWithoutAskingWhenItCan)
{
    // a prefix of the name, ignoring case, is taken at once
    EXPECT_EQ(needwunsch_typo("MXR", "mxram", "command"), 1);
    // the name is compared by its beginning as long as the typed word
    EXPECT_EQ(needwunsch_typo("proc", "procedure", "command"), 1);
    EXPECT_EQ(needwunsch_typo("xyz", "mxram", "command"), 0);
    // a near miss would need a question: never asked in background, nor
    // without a screen to answer it
    EXPECT_EQ(needwunsch_typo("mxrem", "mxram", "command"), 0);
    inbground = 1;
    EXPECT_EQ(needwunsch_typo("mxram", "mxram", "command"), 0);
    inbground = 0;
}

TEST_F(TypoTest, MatcherNeverWritesIntoAReleasedMatrix)
{
    // a matrix left from an earlier command, its memory now used by other data
    alloc_needwunsch_mem(26, 26);
    ram_refresh();
    admit_typos = 1;
    size_t bytes = 27 * sizeof(void*) + 27 * 27 * sizeof(nw_cell_rec) + 64;
    unsigned char* other = static_cast<unsigned char*>(loram(static_cast<uint32_t>(bytes)));
    memset(other, 0x5a, bytes);
    EXPECT_EQ(needwunsch_typo("mxr", "mxram", "command"), 1);
    EXPECT_EQ(needwunsch_typo("mxrem", "mxram", "command"), 0);
    for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(other[i], 0x5a) << i;
    admit_typos = 0;
    cellcost = nullptr;
    cellcost_side = 0;
}

TEST_F(TypoTest, EditCostBetweenTaxa)
{
    read_gaps_as_missing = 0;  // '-' is a gap, not a missing entry
    bool read = false;
    captured([&] {
        init_input_stack("6 5 &[dna]\na ACGTAC\nb ACGTAC\nc ACG-AC\nd A?GTAC\ne AC--AC\n;");
        read = !fails([] { xreadcom(); });
    });
    read_gaps_as_missing = 1;
    ASSERT_TRUE(read);
    char* mark = losegis();
    EXPECT_EQ(needwunsch_edit_cost(0, 0, 0, 1, 1, 1), 0);
    // a cell holding only the gap is skipped; a missing cell matches anything
    EXPECT_EQ(needwunsch_edit_cost(0, 2, 0, 1, 1, 1), 1);
    EXPECT_EQ(needwunsch_edit_cost(0, 3, 0, 1, 1, 1), 0);
    // opening and extending a gap cost apart; half the gap columns on request
    EXPECT_EQ(needwunsch_edit_cost(0, 4, 0, 1, 3, 1), 4);
    EXPECT_EQ(needwunsch_edit_cost(0, 4, 1, 1, 3, 1), 1);
    EXPECT_EQ(needwunsch_edit_cost(0, 2, 1, 1, 1, 1), 0);
    // its own matrix is given back
    EXPECT_EQ(losegis(), mark);
    EXPECT_STREQ(ram_check(), "");
    captured([&] {
        init_input_stack("2 4 a 01 b 11 c 00 d 10;");
        read = !fails([] { xreadcom(); });
    });
    ASSERT_TRUE(read);
    std::string out = captured([] { EXPECT_TRUE(fails([] { needwunsch_edit_cost(0, 1, 0, 1, 1, 1); })); });
    EXPECT_NE(out.find("Edit cost is valid only for DNA/PROT data"), std::string::npos) << out;
}
