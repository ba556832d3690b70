// Help: "help" with no argument lists the commands; with a word, the texts of
// every command it begins; '*' all texts; '+' the scripting commands and
// expressions; '[' topics; '!', '>' and '<' switch approximate name matching.
// The texts themselves stand in the rows of the command table; expressions
// belong to the scripting language.
#include "shell/help.h"
#include "shell/arena.h"
#include "shell/commands.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/settings.h"
#include "shell/tokens.h"
#include "shell/typo.h"
#include "shell/util.h"
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Prints help from the rows of cmdtable and switches approximate name matching. helpcom peeks at
// one character and picks the branch. Help for one command and for all of them share a printer:
// the caller puts a row's name in current_command, and docomhlp looks that row up again and prints
// its text. Topic help instead gathers bits into a mask and selects rows by it, and it shares
// name_columns with the plain listings. The row named "\nMACROS:" divides the table into ordinary
// and scripting commands.
struct help_topic_rec {
    const char* word;
    uint32_t bit;
    // Carries its own comma and blank, so the echoes of several topics join into one line.
    const char* echo;
};

// In the order in which a typed word is matched against them.
static const help_topic_rec help_topics[] = {
    {"input", TOPIC_INPUT, "input, "},
    {"output", TOPIC_OUTPUT, "output, "},
    {"save", TOPIC_SAVE, "save, "},
    {"mapping", TOPIC_MAPPING, "mapping, "},
    {"searching", TOPIC_SEARCHING, "searching, "},
    {"diagnosis", TOPIC_DIAGNOSIS, "diagnosis, "},
    {"compare", TOPIC_COMPARE, "compare, "},
    {"consensus", TOPIC_CONSENSUS, "consensus, "},
    {"settings", TOPIC_SETTINGS, "settings, "},
    {"various", TOPIC_VARIOUS, "various, "},
    {"scripts", TOPIC_SCRIPTS, "scripts, "},
    {"memory", TOPIC_MEMORY, "memory, "},
    {"supports", TOPIC_SUPPORTS, "supports, "},
    {"trees", TOPIC_TREES, "trees, "},
    {"characters", TOPIC_CHARACTERS, "characters, "},
    {"weights", TOPIC_WEIGHTS, "weights, "},
};

// Written out by hand beside help_topics: a topic added to that table must be added here too, or
// it works without being listed.
static const char* const TOPIC_LIST = "   input      output     save       mapping    searching\n"
                                      "   diagnosis  compare    consensus  settings   various\n"
                                      "   scripts    memory     supports   trees      characters\n"
                                      "   weights";

static const char* const THANKS_TEXT =
    "\nACKNOWLEDGMENTS\n"
    "\n"
    "Many thanks to everyone who contributed code to this program, and\n"
    "to the colleagues who wrote the libraries it is built on.\n"
    "\n"
    "Thanks also to the many users who found and reported errors, who\n"
    "tested new versions on their own data, and whose questions and\n"
    "suggestions made the program better.\n"
    "\n"
    "Finally, thanks to the institutions and agencies that funded the\n"
    "work and hosted the program and its documentation.\n";

// Names of the given rows right-aligned in 11 columns, seven to a line; a name
// beginning with a newline also ends its line.
static void name_columns(const int* rows, int count)
{
    int on_line = 0;
    for (int i = 0; i < count; ++i) {
        const char* name = cmdtable[rows[i]].name;
        char cell[64];
        snprintf(cell, sizeof cell, "%s", name);
        wstr(11, cell);
        tojoin(cell);
        // A heading row short-circuits the test and is not counted; it ends the line and restarts
        // the count. With 9 plain names, the seventh ends the first line and the other two are
        // ended after the loop.
        if (name[0] == '\n' || ++on_line == 7) {
            newln();
            on_line = 0;
        }
    }
    if (on_line) newln();
}

// Takes rows first to end - 1. The range must lie within the table, since rows has room for
// NUM_COMMANDS entries.
static void list_rows(int first, int end)
{
    int rows[NUM_COMMANDS];
    int n = 0;
    for (int i = first; i < end; ++i) rows[n++] = i;
    name_columns(rows, n);
}

static int separator_row() { return command_index("\nMACROS:"); }

// The caller sets current_command first. Heading rows are passed over silently, so loops over the
// whole table need not filter them.
void docomhlp()
{
    if (!current_command) errmsg(cmdname, "is not a command");
    const char* name = current_command;
    if (name[0] == '\n') return;
    newln();
    for (const char* p = name; *p; ++p) spewch(toupper(static_cast<unsigned char>(*p)));
    spewout();
    int row = command_index(name);
    const char* text = row >= 0 ? cmdtable[row].help : nullptr;
    // The name is already printed here. A row without a handler ends quietly; a row with a handler
    // but no text, or a name not in the table, is an error.
    if (!text) {
        // a command not built yet has no text
        if (row >= 0 && !cmdtable[row].handler) return;
        errmsg("Oops!!!", name, "is not included in help list !");
    }
    // Each newline-separated piece becomes an output line of its own. A newline at the very end of
    // the text adds no empty line, because the loop then stops at the terminator.
    for (const char* line = text; *line;) {
        const char* end = strchr(line, '\n');
        size_t len = end ? static_cast<size_t>(end - line) : strlen(line);
        char buffer[512];
        // The piece is not terminated in the table, so its length is given as the precision;
        // beyond 511 characters it is cut.
        snprintf(buffer, sizeof buffer, "%.*s", static_cast<int>(len), line);
        spewem("   ", buffer);
        if (!end) break;
        line = end + 1;
    }
}

void tophead(int first)
{
    if (first) joinem("\nTopic(s): ");
}

void help_on_command()
{
    current_command = "help";
    ask(current_command);
    while (!end_of_input() && gotc(';')) {
    }
    if (end_of_input()) {
        running_flag = 0;
        return;
    }
    if (!rdcmd()) errmsg("\"Help\" requires a command as argument");
    char word[sizeof cmdname];
    strcpy(word, cmdname);
    bool found = false;
    for (int i = 0; cmdtable[i].name; ++i) {
        // brevcomp gives nonzero for a mismatch. The scan goes on after a match, so an
        // abbreviation shared by several commands prints all their texts.
        if (brevcomp(word, cmdtable[i].name)) continue;
        found = true;
        current_command = cmdtable[i].name;
        docomhlp();
    }
    if (!found) errmsg(word, ": command not recognized");
}

// A word of letters for topic help, lower-cased; at most 31 letters are kept.
static void read_topic_word(char* word, size_t size)
{
    size_t n = 0;
    // Letters beyond the buffer are still read and dropped; otherwise the tail of a long word
    // would be taken as the next topic.
    for (int c = gtnb(); isalpha(c); c = gtch())
        if (n + 1 < size) word[n++] = static_cast<char>(tolower(c));
    ungtch();
    word[n] = 0;
}

void topic_help()
{
    gtnb();
    uint32_t mask = 0;
    bool named = false, list = false, unknown = false;
    if (peep() == ']') {
        gtnb();
        list = true;
    } else {
        for (;;) {
            int c = peep();
            if (c == ']' || c == ';' || !isalpha(c)) break;
            char word[32];
            read_topic_word(word, sizeof word);
            const help_topic_rec* topic = nullptr;
            for (const help_topic_rec& t : help_topics) {
                // The first match ends the scan, so the order of help_topics decides when a word
                // fits more than one topic.
                if (!namediff(word, t.word)) {
                    topic = &t;
                    break;
                }
            }
            if (topic) {
                tophead(!named);
                joinem(topic->echo);
                mask |= topic->bit;
                named = true;
            } else if (!namediff(word, "topics")) {
                list = true;
            } else {
                spewem("Unrecognized help topic:", word);
                unknown = true;
                break;
            }
        }
        // Takes the character that stopped the loop. After an unknown word it is left alone, since
        // the error at the end purges the input anyway.
        if (!unknown) gtnb();
    }
    newln();
    if (named && !list && !unknown) {
        spewem("Commands on specified topic(s):");
        newln();
        int rows[NUM_COMMANDS];
        int n = 0;
        // A row needs every bit of the mask. With input and save named, a row marked only for
        // input yields one bit of the two and is left out.
        for (int i = 0; cmdtable[i].name; ++i)
            if (cmdtable[i].name[0] != '\n' && (cmdtable[i].topics & mask) == mask) rows[n++] = i;
        if (n) name_columns(rows, n);
        else spewem("    none found!");
        newln();
        return;
    }
    joinem("Possible help topics are:");
    newln();
    joinem(TOPIC_LIST);
    newln();
    joinem("Specifying multiple topics shows commands that share all topics.\n");
    newln();
    // The explanation is already on screen, so this error adds no words; it is raised to abandon
    // the command and run the common clean-up.
    if (unknown) errmsg(nullptr);
}

// Approximate matching of typed names on: the matcher's tables are kept
// with the data, or under their own lock when there are none.
static void typos_on(int c)
{
    // The new threshold stays in a local until the leftover-word check and the allocation have
    // passed, so an error in either leaves the old one in force.
    double limit = name_match_limit;
    int next = peep();
    if (isdigit(next) || next == '.') limit = gtdouble();
    refuse_words_left();
    // When matching is already on, no memory is touched; only the threshold and the inner mode
    // change.
    if (!admit_typos) {
        if (!datatag) {
            alloc_needwunsch_mem(26, 26);
            lockram(&admit_typos);
        } else {
            admit_typos = 1;
            relay_tree_buffer();
        }
    }
    // '>' turns the inner mode on, and '!' turns it off even if an earlier '>' had set it.
    admit_inner_typos = c == '>';
    name_match_limit = limit;
    snprintf(aprinbuf, sizeof aprinbuf, "Searching closest string in lists of names (threshold=%.2f)...",
             name_match_limit);
    joinem(aprinbuf);
    newln();
}

// name_match_limit is kept, so switching on again without a number uses the last threshold.
static void typos_off()
{
    refuse_words_left();
    admit_inner_typos = 0;
    if (admit_typos) {
        // admit_typos holds either a lock number or the plain flag 1. The range is checked before
        // indexing, and the tag comparison tells lock 1 taken for the matcher from a flag of 1
        // while lock 1 belongs to something else.
        bool own_lock = admit_typos > 0 && admit_typos <= num_locks && ram_locks[admit_typos].tag == &admit_typos;
        if (!datatag && own_lock) {
            wipetag(&admit_typos);
        } else {
            // Cleared before the relay, so the tree buffer is laid out with matching already off.
            admit_typos = 0;
            if (datatag) relay_tree_buffer();
        }
    }
    joinem("String match must be exact...");
    newln();
}

static void help_everything()
{
    unsigned char saved = breakable;
    breakable = 0;
    // docomhlp can throw on a row that lacks its text, so breakable is restored on that way out as
    // well.
    try {
        for (int i = 0; cmdtable[i].name; ++i) {
            current_command = cmdtable[i].name;
            docomhlp();
        }
    } catch (...) {
        breakable = saved;
        throw;
    }
    breakable = saved;
}

void helpcom()
{
    notime();
    int c = peep();
    switch (c) {
    case '!':
    case '>':
        gtnb();
        typos_on(c);
        break;
    case '<':
        gtnb();
        typos_off();
        break;
    case '*':
        gtnb();
        help_everything();
        break;
    case '+':
        gtnb();
        // The ';' is only peeked at and stays for macrohelp. With an argument after '+', the list
        // is skipped and macrohelp alone answers.
        if (peep() == ';') list_rows(separator_row(), NUM_COMMANDS);
        macrohelp();
        break;
    // The '[' is not consumed here, unlike the other signs, because topic_help begins by reading
    // it.
    case '[': topic_help(); break;
    case ';':
        spewem("For help on command \"xxxx\" enter \"help xxxx\"");
        spewem("For help on ALL commands, enter \"help*\"");
        spewem("For help with scripting language, enter \"help+\"");
        spewem("Enter \"help [ topic ]\" for possible help topics.");
        newln();
        spewem("COMMANDS:");
        list_rows(0, separator_row());
        break;
    default: help_on_command();
    }
}

void thankscom()
{
    joinem(THANKS_TEXT);
    newln();
}
