// Table printers: the framed and plain grids, pair tables, the optional
// grouped format, real values, and what they refuse.
#include "support.h"
#include "data/data.h"
#include "shell/tables.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include <vector>

// Puts the printers' global settings back after each test, so that one test's frame, names or
// precision do not shape the next. charnames must return to null because a test points it at an
// array on its own stack.
struct TablesTest : ShellTest {
    void TearDown() override
    {
        linux_trees = 1;
        print_double_table = ischartable = 0;
        charnames = nullptr;
        use_charnames = 0;
        table_precision = 5;
        ShellTest::TearDown();
    }
};

// The box characters as the single code page 437 bytes the printers write.
static std::string cp437(const std::string& utf8)
{
    static const std::pair<const char*, char> box[] = {
        {"┌", '\xDA'}, {"─", '\xC4'}, {"┬", '\xC2'}, {"┐", '\xBF'}, {"│", '\xB3'},
        {"┼", '\xC5'}, {"┤", '\xB4'}, {"└", '\xC0'}, {"┴", '\xC1'}, {"┘", '\xD9'},
    };
    std::string out = utf8;
    // Each box character takes three bytes in UTF-8 and becomes one here, so the expected rows
    // match the printed ones byte for byte. The inner loop runs until no copy is left.
    for (auto& [from, to] : box)
        for (size_t at; (at = out.find(from)) != std::string::npos;) out.replace(at, strlen(from), 1, to);
    return out;
}

static std::string print_ints(int first, std::vector<int>&& values)
{
    strcpy(tabletitle, "Title");
    return captured([&] { printable(first, static_cast<int>(values.size()), values.data()); });
}

// Takes a named vector, so that a test can look afterwards at what the printer wrote into it. The
// size is passed as the index after the last item, not as a count from first: first 12 with 15
// values prints items 12 to 14.
static std::string print_ints(int first, std::vector<int>& values)
{
    strcpy(tabletitle, "Title");
    return captured([&] { printable(first, static_cast<int>(values.size()), values.data()); });
}

TEST_F(TablesTest, FramedGrid)
{
    linux_trees = 0;
    // Thirteen values fill one row of ten and start a second labelled 10, whose last seven cells
    // stay empty. Negative values are codes: -1 shows as -- and -5 as X.
    EXPECT_EQ(print_ints(0, {5, 12, 0, -1, 3, 7, 100, -5, 2, 4, 9, 15, 8}),
              cp437("Title \n"
                    "       ┌──────┬──────┬──────┬──────┬──────┬──────┬──────┬──────┬──────┬──────┐ \n"
                    "       │    +0│    +1│    +2│    +3│    +4│    +5│    +6│    +7│    +8│    +9│ \n"
                    "┌──────┼──────┼──────┼──────┼──────┼──────┼──────┼──────┼──────┼──────┼──────┤ \n"
                    "│     0│     5│    12│     0│    --│     3│     7│   100│    X │     2│     4│ \n"
                    "│    10│     9│    15│     8│      │      │      │      │      │      │      │ \n"
                    "└──────┴──────┴──────┴──────┴──────┴──────┴──────┴──────┴──────┴──────┴──────┘ \n"));
    // fewer than ten items: as many columns, no empty cells
    EXPECT_EQ(print_ints(0, {1, 2, 3}), cp437("Title \n"
                                             "       ┌──────┬──────┬──────┐ \n"
                                             "       │    +0│    +1│    +2│ \n"
                                             "┌──────┼──────┼──────┼──────┤ \n"
                                             "│     0│     1│     2│     3│ \n"
                                             "└──────┴──────┴──────┴──────┘ \n"));
    // a seven-digit value widens every column; a code then takes one blank after it
    std::string wide = print_ints(0, {1234567, -2});
    EXPECT_NE(wide.find(cp437("│     0│1234567│    Y  │ \n")), std::string::npos) << wide;
}

TEST_F(TablesTest, PlainGridStartsAtTheRowOfTheFirstItem)
{
    std::vector<int> values(15, 0);
    values[12] = 4;
    values[13] = -3;
    values[14] = 66;
    EXPECT_EQ(print_ints(12, values), "Title \n"
                                      " \n"
                                      "             0      1      2      3      4      5      6      7      8      9 \n"
                                      "                                                                              \n"
                                      "     10                    4     N      66 \n"
                                      " \n");
    // The printer wrote -4, the code for an empty cell, over the two items before 12 in that row,
    // so the caller's array is changed and must reach back to the start of the row.
    EXPECT_EQ(values[10], -4);
    EXPECT_EQ(values[11], -4);
    // nothing to show: only the title
    EXPECT_EQ(print_ints(0, {}), "Title \n");
}

TEST_F(TablesTest, PairTables)
{
    linux_trees = 0;
    print_double_table = 1;
    // The low 16 bits hold the first number and the high 16 bits the second: 3 and 17 give 3-17. A
    // low half of ffff shows as ---, even with 17 in the high half.
    std::string out = print_ints(0, {3 | (17 << 16), -1, 0x0011ffff});
    EXPECT_NE(out.find(cp437("│     0│  3-17│  --- │  --- │ \n")), std::string::npos) << out;
    // One print uses the switch up, so it is set anew before each pair table.
    EXPECT_EQ(print_double_table, 0);
    // a longer half widens both halves
    print_double_table = 1;
    out = print_ints(0, {5 | (1234 << 16)});
    EXPECT_NE(out.find(cp437("│     0│    5-1234│ \n")), std::string::npos) << out;
    // pairs cannot be real values nor go to script arrays
    print_double_table = 1;
    double reals[1] = {1.0};
    out = captured([&] { EXPECT_TRUE(fails([&] { printable_default_floats(0, 1, reals); })); });
    EXPECT_NE(out.find("Can't print double table with floats! - called by"), std::string::npos) << out;
    // The refusal clears the switch as well, so a failed call does not turn the next table into
    // pairs.
    EXPECT_EQ(print_double_table, 0);
}

TEST_F(TablesTest, OptionalFormat)
{
    // printable points to the printer in use; the end of this test puts the default back.
    printable = printable_optional;
    // marks only: a compact list of the marked items
    std::vector<int> marks(25, -4);
    // Eleven items carry the mark -5 against the empty code -4; ten fit on a row, so 24 goes to
    // the next.
    for (int i : {1, 3, 4, 7, 8, 9, 11, 12, 14, 20, 24}) marks[i] = -5;
    EXPECT_EQ(print_ints(0, marks), "Title \n"
                                    "                                               \n"
                                    "      1      3      4      7      8      9     11     12     14     20 \n"
                                    "     24 \n"
                                    " \n");
    // values under their labels; -1 and -4 left out
    EXPECT_EQ(print_ints(0, {5, -1, 12, -2, -4}), "Title \n"
                                                  "                                               \n"
                                                  "      0      2      3 \n"
                                                  "      5     12      Y \n"
                                                  " \n"
                                                  " \n");
    // character names, cut to ten characters; the stored names stay whole
    char long_name[] = "Mandibular_condyle";
    char short_name[] = "tail";
    // The null entry has no name to print, so item 1 falls back to its number.
    char* names[] = {long_name, nullptr, short_name};
    charnames = names;
    use_charnames = 1;
    ischartable = 1;
    EXPECT_EQ(print_ints(0, {1, 2, 3}), "Title \n"
                                        "                                               \n"
                                        "   Mandibular    1             tail           \n"
                                        "   1             2             3              \n"
                                        " \n"
                                        " \n");
    EXPECT_STREQ(long_name, "Mandibular_condyle");
    printable = printable_default;
}

TEST_F(TablesTest, RealValues)
{
    strcpy(tabletitle, "Fits");
    // The same codes hold for reals: -1.0 shows as -- and -5.0 as X. With five decimals 12.25 is
    // the longest text, eight characters.
    double values[] = {0.5, -1.0, 12.25, -5.0};
    std::string out = captured([&] { printable_floats(0, 4, values); });
    // columns as wide as the longest value; codes padded after their text
    EXPECT_NE(out.find("      0   0.50000     --     12.25000     X     \n"), std::string::npos) << out;
    table_precision = 1;
    ischartable = 1;  // discrete characters show three decimals without implied weighting
    out = captured([&] { printable_floats(0, 4, values); });
    EXPECT_NE(out.find("      0  0.500     -- 12.250     X  \n"), std::string::npos) << out;
}

TEST_F(TablesTest, SwitchReaderLeavesOtherCharacters)
{
    unsigned char flag = 0;
    // An = turns the flag on, a - turns it off and a / flips it; a leading blank is skipped. An x
    // changes nothing and is left for the next read, as is the ; after a switch.
    struct {
        const char* input;
        unsigned char before, after;
        int next;
    } cases[] = {{"=;", 0, 1, ';'}, {" -;", 1, 0, ';'}, {"/;", 0, 1, ';'}, {"/;", 1, 0, ';'}, {"x;", 1, 1, 'x'}};
    for (auto& c : cases) {
        feed(c.input);
        flag = c.before;
        std::string out = captured([&] { onoff(&flag, "Echo"); });
        EXPECT_EQ(flag, c.after) << c.input;
        EXPECT_EQ(gtch(), c.next) << c.input;
        EXPECT_EQ(out, c.after ? "Echo is ON \n" : "Echo is OFF \n") << c.input;
    }
    EXPECT_EQ(absol(-7), 7);
    // The positive 2147483648 does not fit a 32-bit int, so INT_MIN comes back unchanged and a
    // caller cannot count on a result of zero or more.
    EXPECT_EQ(absol(INT_MIN), INT_MIN);
}
