#include "shell/commands.h"
#include <gtest/gtest.h>
#include <string>

// Every text is a run of lines, each ended by '\n', that the printer indents by
// four blanks and ends with a blank: so no line may be empty, begin the text
// with a line end, end in a blank, or hold a tab or another control character,
// and with the indent and the final blank a line must still fit 80 columns.
TEST(HelpTexts, EveryCommandHasTextInPrintableShape)
{
    for (int row = 0; row < NUM_COMMANDS; ++row) {
        const char* text = cmdtable[row].help;
        if (row == 155) {
            EXPECT_EQ(text, nullptr) << "separator row";
            continue;
        }
        ASSERT_NE(text, nullptr) << cmdtable[row].name;
        std::string t = text;
        ASSERT_FALSE(t.empty()) << cmdtable[row].name;
        EXPECT_EQ(t.back(), '\n') << cmdtable[row].name;
        size_t start = 0;
        while (start < t.size()) {
            size_t end = t.find('\n', start);
            ASSERT_NE(end, std::string::npos) << cmdtable[row].name;
            std::string line = t.substr(start, end - start);
            EXPECT_FALSE(line.empty()) << cmdtable[row].name << ": empty line";
            if (!line.empty()) {
                EXPECT_NE(line.back(), ' ') << cmdtable[row].name << ": \"" << line << "\"";
            }
            EXPECT_LE(line.size(), 72u) << cmdtable[row].name << ": \"" << line << "\"";
            for (unsigned char c : line) {
                EXPECT_TRUE(c >= 32 && c < 127) << cmdtable[row].name << ": byte " << int(c);
            }
            start = end + 1;
        }
    }
}

// Texts whose wording is fixed, looked up by command name so that a text
// standing in the wrong row is caught as well.
TEST(HelpTexts, FixedTextsStandAtTheirCommands)
{
    const char* cases[][2] = {
        {"help",
         ";     display list of commands\n"
         "*     display options for all commands\n"
         "xxx   display options for command xxx (equivalent to xxx ?)\n"
         "!N    when parsing names for commands, taxa, or other,\n"
         "      check for typing errors (N = max. string similarity,\n"
         "      default = 0.75), with a Needleman-Wunsch algorithm.\n"
         ">N    like previous one, but also applies Needleman-Wunsch\n"
         "      to options (strings) within commands.\n"
         "<     no Needleman-Wunsch for name matching.\n"},
        {"quit", "quit the program\n"},
        {"thanks", "show acknowledgments\n"},
        {"vversion", "show version\n"},
        {"tplot",
         "N    show tree(s) N.\n"
         "*N   show tree(s) N in parenthetical notation.\n"
         "/    show only last tree in memory\n"
         "+    draw trees more symmetrically (they're taller!)\n"
         "-    draw trees with default format\n"
         "If + or - are followed by + or - this turns on (+)\n"
         "or off (-) whether second heaviest clade is drawn\n"
         "first in polytomies.\n"},
        {"recons", "N/L;    most parsimonious reconstructions for character(s) L, tree(s) N\n"},
    };
    for (auto& c : cases) {
        int row = command_index(c[0]);
        ASSERT_GE(row, 0) << c[0];
        const char* text = cmdtable[row].help;
        ASSERT_NE(text, nullptr) << c[0];
        EXPECT_STREQ(text, c[1]) << c[0];
    }
}
