// The command table: one row per command, in the order that settles
// abbreviations (the first row a typed word begins wins).
#pragma once
#include <cstdint>

struct command_rec {
    const char* name;                     // full name in lower case; null ends the table
    void (*handler)();                    // reads its own arguments; null: not available
    uint32_t timed;                       // time reported with timing on
    uint32_t topics;                      // help topics (bit set)
};

constexpr int NUM_COMMANDS = 199;         // rows before the terminating null row
extern const command_rec cmdtable[NUM_COMMANDS + 1];
extern const command_rec run_file_row;    // a command word naming a ".run" file

int find_command(const char* word);       // first row the word begins, -1 when none
int command_index(const char* name);      // row with exactly this name, -1 when none
