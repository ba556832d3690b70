// Help: the order of texts for a word, every row's text, the scripting list
// and the topics.
#include "shell/typo.h"
#include "shell/commands.h"
#include "shell/util.h"
#include "support.h"
#include <cctype>
#include <cstring>

// The line ends on both sides make the match cover a whole line: the heading for run is not found
// in the one for runc.
static std::string heading(const char* name)
{
    std::string h = "\n";
    for (const char* p = name; *p; ++p) h += static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    return h + "\n";
}

TEST_F(ShellTest, HelpOnAWordPrintsEveryCommandItBeginsInTableOrder)
{
    std::string out = captured([] { vukpivot("help q;"); });
    size_t at = 0;
    for (const char* name : {"qcollapse", "qnelsen", "quote", "quit"}) {
        size_t found = out.find(heading(name), at);
        ASSERT_NE(found, std::string::npos) << name << "\n" << out;
        // Each search starts after the heading just found, so a heading printed too early is
        // missed and the test fails on order as well as on absence.
        at = found + 1;
    }
}

TEST_F(ShellTest, HelpStarPrintsTheTextOfEveryRow)
{
    for (int i = 0; i < NUM_COMMANDS; ++i) {
        const char* name = cmdtable[i].name;
        if (name[0] != '\n' && strcmp(name, "barplot") && !cmdtable[i].help)
            GTEST_SKIP() << "no help text yet for " << name;
    }
    std::string out = captured([] { vukpivot("help*;"); });
    int headings = 0;
    for (int i = 0; i < NUM_COMMANDS; ++i)
        if (cmdtable[i].name[0] != '\n' && out.find(heading(cmdtable[i].name)) != std::string::npos) ++headings;
    // Rows 0 to 198 without the separator at 155 make 198 headings.
    EXPECT_EQ(headings, 198);
    EXPECT_EQ(out.find("MACROS"), std::string::npos);
}

TEST_F(ShellTest, HelpPlusListsTheScriptingCommands)
{
    std::string out = captured([] { vukpivot("help+;"); });
    // Names are set right in cells of 11, seven to a line. Rows 156 to 198 are 43 names, so six
    // full lines leave xend alone on the last.
    EXPECT_EQ(out.find("   \nMACROS: \n      bandb    barplot    combine   continue   copytree   chkbreak  cutbranch \n"),
              0u)
        << out;
    EXPECT_NE(out.find("\n       xend \n"), std::string::npos) << out;
}

TEST_F(ShellTest, TopicsListTheCommandsCarryingAllOfThem)
{
    std::string out = captured([] { vukpivot("help [trees supports];"); });
    EXPECT_EQ(out.find("\nTopic(s): trees, supports, "), 0u) << out;
    for (int i = 0; cmdtable[i].name; ++i) {
        // The max keeps a name longer than 11 from giving a negative count, which would become a
        // huge size_t.
        std::string cell = std::string(static_cast<size_t>(std::max(0, 11 - static_cast<int>(strlen(cmdtable[i].name)))), ' ') + cmdtable[i].name;
        // Comparing with the whole mask asks for both topics; a row with just one of them must not
        // be listed.
        bool both = (cmdtable[i].topics & (TOPIC_SUPPORTS | TOPIC_TREES)) == (TOPIC_SUPPORTS | TOPIC_TREES) && cmdtable[i].name[0] != '\n';
        EXPECT_EQ(out.find(cell + " ") != std::string::npos || out.find(cell) != std::string::npos, both)
            << cmdtable[i].name;
    }
}

TEST_F(ShellTest, ApproximateMatchingIsSwitchedOnAndOff)
{
    captured([] { vukpivot("help >0.8;"); });
    EXPECT_NE(admit_typos, 0);
    EXPECT_EQ(admit_inner_typos, 1);
    EXPECT_DOUBLE_EQ(name_match_limit, 0.8);
    EXPECT_STREQ(ram_check(), "");
    captured([] { vukpivot("help <;"); });
    EXPECT_EQ(admit_typos, 0);
    EXPECT_EQ(admit_inner_typos, 0);
    EXPECT_EQ(num_locks, 0);
    EXPECT_STREQ(ram_check(), "");
    // The limit is global, so it goes back to 0.75, the default that the help text names.
    name_match_limit = 0.75;
}
