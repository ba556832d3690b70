#include "shell/commands.h"
#include "shell/util.h"
#include <gtest/gtest.h>
#include <set>
#include <string>

TEST(CommandTable, RowsAreUniqueAndInPlace)
{
    std::set<std::string> seen;
    int rows = 0;
    for (; cmdtable[rows].name; ++rows) EXPECT_TRUE(seen.insert(cmdtable[rows].name).second) << cmdtable[rows].name;
    EXPECT_EQ(rows, NUM_COMMANDS);
    EXPECT_EQ(command_index("zzz"), 154);
    EXPECT_STREQ(cmdtable[155].name, "\nMACROS:");
    EXPECT_STREQ(cmdtable[198].name, "xend");
    // every full name selects its own row
    for (int i = 0; i < rows; ++i) {
        if (cmdtable[i].name[0] != '\n') {
            EXPECT_EQ(find_command(cmdtable[i].name), i) << cmdtable[i].name;
        }
    }
}

TEST(CommandTable, AbbreviationsFollowTableOrder)
{
    admit_inner_typos = 0;
    const char* cases[][2] = {
        {"q", "qcollapse"}, {"qu", "quote"},   {"qui", "quit"},  {"p", "procedure"}, {"pa", "pause"},
        {"s", "save"},      {"t", "tables"},   {"x", "xcomp"},   {"xr", "xread"},    {"ts", "tsave"},
        {"c", "ccode"},     {"cl", "cls"},     {"clb", "clbuffer"}, {"l", "lintrees"}, {"k", "keep"},
        {"e", "edit"},      {"f", "fit"},      {"mx", "mxram"},  {"m", "majority"},  {"run", "run"},
        {"runc", "runc"},   {"g", "goto"},     {"r", "randtrees"}, {"re", "rebuild"}, {"rs", "rseed"},
        {"z", "zolf"},
    };
    for (auto& c : cases) {
        int row = find_command(c[0]);
        ASSERT_GE(row, 0) << c[0];
        EXPECT_STREQ(cmdtable[row].name, c[1]) << c[0];
    }
    EXPECT_EQ(find_command("quitt"), -1);
    EXPECT_EQ(find_command("frobnicate"), -1);
}
