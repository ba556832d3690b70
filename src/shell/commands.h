// The command table: one row per command, in the order that settles
// abbreviations (the first row a typed word begins wins). The shell declares
// the row and walks the table; the table itself, which names the handlers of
// every subsystem, is defined above all of them (program/command_table.cpp).
#pragma once
#include <cstdint>

// What the command loops check before they run a row's handler. The search
// flags below CMD_SEARCH only matter on rows that also carry CMD_SEARCH.
enum command_flag : uint32_t {
    CMD_TIMED = 1u << 0,                  // the run time is reported with timing on
    CMD_RUN_AT_ONCE = 1u << 1,            // nothing after the word is looked at first: no "WORD?" help
    CMD_NOT_RESAMPLING = 1u << 2,         // refused while a resampling replication runs
    CMD_NOT_IN_SLAVE = 1u << 3,           // refused inside a parallel slave task
    CMD_SEARCH = 1u << 4,                 // a search: precheck opens the search bracket unless ':' follows
    CMD_KEEPS_TREES = 1u << 5,            // the trees in memory are neither re-scored nor cleaned
    CMD_EMPTIES_TREES = 1u << 6,          // the tree buffer is emptied before the search
    CMD_EXACT = 1u << 7,                  // an exact search: fresh search memory; no landmarks or self-weighting
    CMD_PACKS_ITSELF = 1u << 8,           // the data are not packed before the handler
    CMD_SLASH_IS_NO_SEARCH = 1u << 9,     // a '/' after the word runs no search either
    CMD_COMBINED = 1u << 10,              // the combined driver (xmulting)
    CMD_DATA_BLOCK = 1u << 11,            // reads rows of data or names up to its ';', over many lines:
                                          // after an error the rest up to that ';' is dropped, never run
    CMD_NOT_IN_SECTORS = 1u << 12,        // refused in the user's commands of a sectorial search (they
                                          // would change the data or memory the sector works in)
    CMD_ENDS_SWAP_BLOCK = 1u << 13,       // given at the level of a scripting rearrangement loop, in
                                          // the block that loop runs: closes the block at once
    CMD_DATA_PER_FORM = 1u << 14,         // only some forms work on data (settings forms run without),
                                          // or the check comes after a step of the handler's own: the
                                          // loops leave it to the handler, which calls needs_data as it
                                          // reaches such a form (nodaterror where a form has its own words)
    CMD_CHAINS = 1u << 15,                // the next command may follow on its line without a ';' (the
                                          // scripting commands that choose or repeat what is read next)
    CMD_STOPS_IN_ORDER = 1u << 16,        // no search, but a stop ends it in order with its report, as a
                                          // search's does (it polls the stop in each phase): never dropped
};

// The help topics a row is listed under ("help [ topic ]"): one bit each,
// 0x100 belongs to none.
enum help_topic : uint32_t {
    TOPIC_INPUT = 0x1,
    TOPIC_OUTPUT = 0x2,
    TOPIC_SAVE = 0x4,
    TOPIC_MAPPING = 0x8,
    TOPIC_SEARCHING = 0x10,
    TOPIC_DIAGNOSIS = 0x20,
    TOPIC_COMPARE = 0x40,
    TOPIC_CONSENSUS = 0x80,
    TOPIC_SETTINGS = 0x200,
    TOPIC_VARIOUS = 0x400,
    TOPIC_SCRIPTS = 0x800,
    TOPIC_MEMORY = 0x1000,
    TOPIC_SUPPORTS = 0x2000,
    TOPIC_TREES = 0x4000,
    TOPIC_CHARACTERS = 0x8000,
    TOPIC_WEIGHTS = 0x10000,
};

struct command_rec {
    const char* name;                     // full name in lower case; null ends the table
    void (*handler)();                    // reads its own arguments; null: not available
    uint32_t flags;                       // command_flag bits
    const char* no_data;                  // the error when no data are loaded; null: runs without data
                                          // (or each form words its own, with CMD_DATA_PER_FORM)
    uint32_t topics;                      // help_topic bits
    const char* help;                     // text printed for "WORD?": lines ended by '\n', no indent
};

constexpr int NUM_COMMANDS = 199;         // rows before the terminating null row
extern const command_rec cmdtable[NUM_COMMANDS + 1];
extern const command_rec run_file_row;    // a command word naming a ".run" file

int find_command(const char* word);       // first row the word begins, -1 when none
int command_index(const char* name);      // row with exactly this name, -1 when none

// The checks a row's flags ask for before its handler runs (data loaded, not
// inside resampling or a slave); they fail through errmsg.
void command_checks(const command_rec& row);
// For a row with CMD_DATA_PER_FORM: fails with the no_data error of the row
// named command when no data are loaded.
void needs_data(const char* command);

// A stop ends the command of this row in order, with its report, from the
// moment its word is read (a search command, or one flagged so); any other
// command is abandoned by a stop, as by an error.
bool ends_in_order(const command_rec& row);
