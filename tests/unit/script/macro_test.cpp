// The scripting memory block: the layout's size against the smallest block,
// the allocator's failures leaving the top where it was, and names released
// back to a file's mark.
#include "language_fixture.h"
#include "parallel/parallel_state.h"
#include "script/macro.h"
#include "shell/arena.h"
#include <cstring>

struct MacroBlockTest : LanguageTest {
    static std::string error_of(const std::function<void()>& fn)
    {
        std::string out;
        out = captured([&] { EXPECT_TRUE(fails(fn)); });
        return out;
    }
    // Names cell `cell` with `name` at the top of the block.
    static void name_cell(int cell, const char* name)
    {
        char* text = macloram(static_cast<long>(strlen(name)) + 1);
        strcpy(text, name);
        usvarname[cell] = text;
        int i = num_defdvarnames++;
        while (i > 0 && defdvarnames[i - 1] > cell) {
            defdvarnames[i] = defdvarnames[i - 1];
            --i;
        }
        defdvarnames[i] = cell;
    }
};

TEST_F(MacroBlockTest, LayoutFitsTheSmallestBlock)
{
    // the start values: 50552 bytes of layout, as the memory line reports
    EXPECT_EQ(macro_layout_size(), 50552);
    EXPECT_EQ(macrostart_loseg - macro_rambase, 50552);
    captured([] { macroonoff(0); });
    macro_ramsize = 0;
    for (int prot = 0; prot <= 2; prot += 2)
        for (int floats = 0; floats <= 1; ++floats) {
            macprotmod = prot;
            nofloats = floats;
            captured([] { macroinit(); });
            ASSERT_TRUE(domacros);
            EXPECT_EQ(macvailram(), 1000);
            EXPECT_EQ(macro_ramsize, macro_min_ramsize());
            captured([] { macroonoff(0); });
            macro_ramsize = 0;
        }
    macprotmod = 2;
    nofloats = 0;
    macro_ramsize = 102400;
    captured([] { macroinit(); });
}

TEST_F(MacroBlockTest, FailedAllocationsKeepTheTop)
{
    char* top = maclomark();
    long left = macvailram();
    EXPECT_NE(error_of([&] { macloram(left + 1); }).find("Not enough RAM allocated for macros"), std::string::npos);
    EXPECT_EQ(maclomark(), top);
    EXPECT_NE(error_of([] { macloray(1000, 100, 100); }).find("Not enough RAM allocated for macros"),
              std::string::npos);
    EXPECT_EQ(maclomark(), top);
    EXPECT_NE(error_of([&] { macloset(top + 64); }).find("Heap deallocation error in memory for Macros"),
              std::string::npos);
    EXPECT_NE(error_of([] { macloset(macro_rambase - 8); }).find("Heap deallocation error"), std::string::npos);
    EXPECT_EQ(maclomark(), top);
    EXPECT_NE(error_of([] { chkram(macro_ramend); }).find("Not enough RAM available to continue macros"),
              std::string::npos);
    char** rows = macloray(3, 4, 2);
    EXPECT_EQ(rows[1] - rows[0], 8);
    EXPECT_EQ(macloram(5), top + 24 + 24);
    macloset(top);
    EXPECT_EQ(maclomark(), top);
}

TEST_F(MacroBlockTest, JobInstructionsGoWhenTheCommandEnds)
{
    // the parallel mode's copy of a job's instructions lives until the
    // command that made it ends
    char* top = maclomark();
    macrambackto = top;
    macloram(64);
    ram_refresh();
    EXPECT_EQ(maclomark(), top);
    EXPECT_EQ(macrambackto, nullptr);
    macloram(64);
    ram_refresh();                        // no copy pending: the memory stays
    EXPECT_EQ(maclomark(), top + 64);
    macloset(top);
}

TEST_F(MacroBlockTest, NamesGoBackToTheMark)
{
    name_cell(5, "outer");
    char* mark = maclomark();
    name_cell(40, "inner");
    name_cell(2, "low");
    name_cell(41, "inner");
    EXPECT_EQ(find_varname("inner"), 41);
    EXPECT_EQ(find_varname("low"), 2);
    // names at or above the mark go, from the top of the list down to cell 30
    dename_above(mark, 30);
    EXPECT_EQ(find_varname("inner"), -1);
    EXPECT_EQ(find_varname("low"), 2);
    EXPECT_EQ(find_varname("outer"), 5);
    EXPECT_EQ(num_defdvarnames, 2);
    EXPECT_EQ(maclomark(), mark);
    // a mark above the top (its memory already released) never raises the top
    dename_above(mark + 4096, 0);
    EXPECT_EQ(maclomark(), mark);
    EXPECT_EQ(find_varname("outer"), 5);
    dename_above(nullptr, 0);
    EXPECT_EQ(find_varname("outer"), -1);
    EXPECT_EQ(find_varname("low"), -1);
    EXPECT_EQ(maclomark(), macrostart_loseg);
}
