/*
 * Checks the command table and the functions that look a command up or test whether it may run.
 * The first tests fix the row order, because an abbreviation goes to the earliest row that fits
 * and some rows are named by number. The later ones compare the flags with a written-out list of
 * search commands, then run command_checks on chosen rows while changing the global state it
 * reads. Adding or moving a row can therefore shift the numbers and abbreviations expected here.
 */
#include "shell/commands.h"
#include "shell/util.h"
#include "support.h"
#include <gtest/gtest.h>
#include <set>
#include <string>

TEST(CommandTable, RowsAreUniqueAndInPlace)
{
    std::set<std::string> seen;
    int rows = 0;
    // insert gives false in second for a name already seen, so a duplicate is named in the
    // failure. The walk ends at the row with a null name, and its count must agree with
    // NUM_COMMANDS.
    for (; cmdtable[rows].name; ++rows) EXPECT_TRUE(seen.insert(cmdtable[rows].name).second) << cmdtable[rows].name;
    EXPECT_EQ(rows, NUM_COMMANDS);
    EXPECT_EQ(command_index("zzz"), 154);
    EXPECT_STREQ(cmdtable[155].name, "\nMACROS:");
    EXPECT_STREQ(cmdtable[198].name, "xend");
    // every full name selects its own row
    for (int i = 0; i < rows; ++i) {
        // The separator at row 155 begins with a line end and is no command, so it is left out. A
        // full name must win over a longer one that it begins, as run does beside runc.
        if (cmdtable[i].name[0] != '\n') {
            EXPECT_EQ(find_command(cmdtable[i].name), i) << cmdtable[i].name;
        }
    }
}

TEST(CommandTable, AbbreviationsFollowTableOrder)
{
    admit_inner_typos = 0;
    // q fits qcollapse, qnelsen, quote and quit and takes qcollapse, the earliest row; qu rules
    // out the first two and takes quote; qui leaves quit.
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

// The flags that shape a search mean something only on search rows, and the
// search rows are the twelve commands the search bracket prepares.
TEST(CommandTable, SearchFlagsStandOnTheSearchRows)
{
    const uint32_t search_only = CMD_KEEPS_TREES | CMD_EMPTIES_TREES | CMD_EXACT | CMD_PACKS_ITSELF |
                                 CMD_SLASH_IS_NO_SEARCH | CMD_COMBINED;
    std::set<std::string> searches;
    for (int i = 0; cmdtable[i].name; ++i) {
        if (cmdtable[i].flags & CMD_SEARCH) searches.insert(cmdtable[i].name);
        else EXPECT_EQ(cmdtable[i].flags & search_only, 0u) << cmdtable[i].name;
        if (cmdtable[i].no_data) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            EXPECT_EQ(std::string(cmdtable[i].no_data).rfind("Must read data ", 0), 0u) << cmdtable[i].name;
        }
    }
    std::set<std::string> expected = {"resample", "tfuse",   "xmult",   "pfijo", "sectsch", "drift",
                                      "qnelsen",  "ienum",   "rebuild", "ratchet", "mult",  "bbreak"};
    EXPECT_EQ(searches, expected);
    EXPECT_EQ(cmdtable[command_index("tfuse")].flags & CMD_SLASH_IS_NO_SEARCH, CMD_SLASH_IS_NO_SEARCH);
    EXPECT_TRUE(cmdtable[command_index("quit")].flags & CMD_RUN_AT_ONCE);
    EXPECT_TRUE(cmdtable[command_index("mult")].flags & CMD_TIMED);
    EXPECT_FALSE(cmdtable[command_index("log")].flags & CMD_TIMED);
}

// The checks of a row run before its handler and fail through errmsg.
TEST_F(ShellTest, RowChecksRefuseWithoutDataAndInsideResampling)
{
    const command_rec& hold = cmdtable[command_index("hold")];
    std::string out = captured([&] { EXPECT_TRUE(fails([&] { command_checks(hold); })); });
    EXPECT_NE(out.find("Must read data before re-setting maxtrees"), std::string::npos) << out;
    // a row whose forms differ leaves the check to its handler, which raises the row's error
    const command_rec& cnames = cmdtable[command_index("cnames")];
    EXPECT_FALSE(fails([&] { command_checks(cnames); }));
    out = captured([] { EXPECT_TRUE(fails([] { needs_data("cnames"); })); });
    EXPECT_NE(out.find("Must read data before defining character names"), std::string::npos) << out;
    const command_rec& pause = cmdtable[command_index("pause")];
    EXPECT_FALSE(fails([&] { command_checks(pause); }));
    current_command = "pause";
    // With jaking at 0 the same row passed just above; at 1 it is refused, and allow_all_commands
    // then lifts the refusal while jaking is still 1.
    jaking = 1;
    out = captured([&] { EXPECT_TRUE(fails([&] { command_checks(pause); })); });
    EXPECT_NE(out.find("Cannot run command \"pause\" when resampling or estimating consensus"), std::string::npos)
        << out;
    allow_all_commands = 1;
    EXPECT_FALSE(fails([&] { command_checks(pause); }));
    allow_all_commands = 0;
    jaking = 0;
}
