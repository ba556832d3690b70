// Arrays of the variable store: the chains laid out for random sizes checked
// against plain row-major arithmetic (cell counts, the data block, every
// element and the records of every sub-array), and values stored into
// integer cells (truncated, saturated, not-a-number as 0).
#include "support.h"
#include "script/macro.h"
#include "script/varnames.h"
#include "script/vars.h"
#include <cmath>
#include <random>

struct VarsTest : ShellTest {
    void SetUp() override
    {
        ShellTest::SetUp();
        captured([] { macroinit(); });
    }
    void TearDown() override
    {
        captured([] { macroonoff(0); });
        ShellTest::TearDown();
    }
};

TEST_F(VarsTest, ChainsMatchRowMajorOrder)
{
    std::mt19937 rng(7);
    for (int trial = 0; trial < 300; ++trial) {
        int k = 1 + static_cast<int>(rng() % 5);
        int sizes[MAXDIMS];
        long data = 1, cells = 0;
        for (int j = 0; j < k; ++j) {
            sizes[j] = 1 + static_cast<int>(rng() % 3);
            data *= sizes[j];
            cells += data;
        }
        int base = static_cast<int>(rng() % 300);
        numdims = k;
        for (int j = 0; j < k; ++j) dimis[j] = sizes[j];
        ASSERT_EQ(set_dimensions(base), cells);
        record_dims(base);
        int first = -1;
        ASSERT_EQ(array_data_cells(base, &first), data);
        ASSERT_EQ(first + data, base + cells);
        int subs[MAXDIMS];
        for (long index = 0; index < data; ++index) {
            long rest = index;
            for (int j = k - 1; j >= 0; --j) {
                subs[j] = static_cast<int>(rest % sizes[j]);
                rest /= sizes[j];
            }
            set_one_cell_in_array(base, subs, k, static_cast<double>(index) + 0.5);
            // every sub-array on the way starts at a cell that records the
            // remaining dimensions
            for (int g = 1; g < k; ++g) {
                int start = var_chain(static_cast<int>(base + subs[0]));
                for (int j = 1; j < g; ++j) start = var_chain(start + subs[j]);
                ASSERT_EQ(varnumdims[start], k - g);
                for (int j = g; j < k; ++j) ASSERT_EQ(var_sizes(start)[j - g], sizes[j]);
            }
        }
        for (long index = 0; index < data; ++index)
            ASSERT_EQ(getvar(static_cast<int>(first + index)), static_cast<double>(index) + 0.5)
                << "trial " << trial << " element " << index;
        for (int c = 0; c < Maxvars; ++c) putvar(c, 0);
    }
}

TEST_F(VarsTest, IntegerCellsTruncateAndSaturate)
{
    captured([] {
        macroonoff(0);
        nofloats = 1;
        macroinit();
    });
    struct {
        double value;
        int32_t stored;
    } cases[] = {
        {2.9, 2},          {-2.9, -2},         {1e12, INT32_MAX}, {-1e12, INT32_MIN},
        {NAN, 0},          {INFINITY, INT32_MAX}, {-INFINITY, INT32_MIN}, {2147483647.5, INT32_MAX},
    };
    for (const auto& c : cases) {
        putvar(5, c.value);
        EXPECT_EQ(iusvar[5], c.stored) << c.value;
    }
}

// Names and arrays given through the command itself, as scripts give them.
static void run(const char* text) { vukpivot(text); }

TEST_F(VarsTest, ListTargetsAndQuotedReferences)
{
    captured([] { run("var = 10 y[3 4] 30 v[5];"); });
    int y = find_varname("y"), v = find_varname("v");
    ASSERT_EQ(y, 10);
    ASSERT_EQ(v, 30);
    // y[2] as a list target: the list goes to row 2
    liststart = y;
    shifted_liststart = y + 2;
    isit_array(4, "Test");
    EXPECT_EQ(shifted_liststart, var_chain(y + 2));
    EXPECT_EQ(shifted_liststart, 13 + 2 * 4);
    liststart = shifted_liststart = y;
    std::string out;
    out = captured([&] { EXPECT_TRUE(fails([] { isit_array(3, "Test"); })); });
    EXPECT_NE(out.find("Test requires 1-dimensional arrays"), std::string::npos) << out;
    liststart = shifted_liststart = v;
    out = captured([&] { EXPECT_TRUE(fails([] { isit_array(6, "Test"); })); });
    EXPECT_NE(out.find("Test has 6 values, but array can store only 5"), std::string::npos) << out;
    liststart = shifted_liststart = y;
    out = captured([&] { EXPECT_TRUE(fails([] { isit_double_array(3, 5, "Test"); })); });
    EXPECT_NE(out.find("Test uses 3x5 values, array can store only 3x4"), std::string::npos) << out;

    // a reference inside quoted text: subscripts and the closing quote
    feed("y[1 2]' rest");
    int cell = -1;
    captured([&] { EXPECT_FALSE(fails([&] { cell = get_varnum('\''); })); });
    EXPECT_EQ(cell, var_chain(y + 1) + 2);
    feed("y[1 2 ' rest");
    captured([&] { EXPECT_TRUE(fails([&] { get_varnum('\''); })); });
    // a "$" word
    feed("taxon 3$");
    is_for_dollars = 1;
    captured([&] { EXPECT_FALSE(fails([&] { cell = get_varnum('$'); })); });
    EXPECT_EQ(cell, -1);
    EXPECT_EQ(makedollars, 1);
    EXPECT_EQ(get_varnum_from("v' more", '\''), v);
    captured([&] { EXPECT_TRUE(fails([] { get_varnum_from("v more", '\''); })); });
}

// Random commands of the variable forms, built from the tokens they read:
// each ends normally or in one error, never in a crash, and leaves the
// block's top inside the block.
TEST_F(VarsTest, RandomVariableCommandsNeverCrash)
{
    captured([] { run("var = 10 x[2 3] 30 s 40 v[4];"); });
    const char* heads[] = {"set ", "var ", "setarray ", "var = ", "var: ", "var -", "set = ", "var /", "var $"};
    const char* tokens[] = {"x", "s", "v", "q", "[", "]", "0", "1", "2", "3", "-", "(0-1)", "999", "1000",
                            "(0-2147483647)", "+", "=", "$", "*", "&", "/", "!", ".", ",", "++", "|=", "{0 3}",
                            "&59", " ", "  ", "abc", "(1/0)", "[1 2]", "[0 (0-1)]", "2,3", "e"};
    std::mt19937 rng(11);
    for (int n = 0; n < 1500; ++n) {
        std::string text = heads[rng() % (sizeof heads / sizeof *heads)];
        int count = static_cast<int>(rng() % 8);
        for (int i = 0; i < count; ++i) {
            text += tokens[rng() % (sizeof tokens / sizeof *tokens)];
            if (rng() % 2) text += ' ';
        }
        text += ";";
        captured([&] { run(text.c_str()); });
        ASSERT_TRUE(domacros) << text;
        ASSERT_GE(macro_loseg, macro_rambase) << text;
        ASSERT_LE(macro_loseg, macro_ramend) << text;
    }
}
