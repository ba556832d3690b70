// Help texts of a few commands; the full set replaces this file.
#include "shell/help_texts.h"
#include "shell/commands.h"
#include <cstring>

// Finds the help text of a command table row by name: command_help_text() takes the row's name
// from cmdtable and scans a constant list for an equal one. The list therefore needs neither the
// table's order nor an entry for each command. The texts are string literals, so the returned
// pointer stays valid for the whole run.
struct help_text_rec {
    const char* name;
    const char* text;
};

// Names are compared with strcmp, so case counts; of two equal names the first would win.
static const help_text_rec texts[] = {
    {"help",
     ";     display list of commands\n"
     "*     display options for all commands\n"
     "xxx   display options for command xxx (equivalent to xxx ?)\n"
     "!N    when parsing names for commands, taxa, or other,\n"
     "      check for typing errors (N = max. string similarity,\n"
     "      default = 0.75), with a Needleman-Wunsch algorithm.\n"
     ">N    like previous one, but also applies Needleman-Wunsch\n"
     "      to options (strings) within commands.\n"
     "<     no Needleman-Wunsch for name matching."},
    {"quit", "quit the program"},
    {"thanks", "show acknowledgments"},
    {"vversion", "show version"},
    {"tplot",
     "N    show tree(s) N.\n"
     "*N   show tree(s) N in parenthetical notation.\n"
     "/    show only last tree in memory\n"
     "+    draw trees more symmetrically (they're taller!)\n"
     "-    draw trees with default format\n"
     "If + or - are followed by + or - this turns on (+)\n"
     "or off (-) whether second heaviest clade is drawn\n"
     "first in polytomies."},
    {"qcollapse", "collapse trees in memory by the current rule"},
    {"qnelsen", "quick strict consensus"},
    {"quote", "text  write text (up to a semicolon) to the output"},
};

const char* command_help_text(int row)
{
    // Must come before cmdtable[row] is read below.
    if (row < 0 || row >= NUM_COMMANDS) return nullptr;
    for (const help_text_rec& t : texts)
        if (!strcmp(t.name, cmdtable[row].name)) return t.text;
    // A valid row whose command has no entry above also ends here, so callers must expect nullptr.
    return nullptr;
}
