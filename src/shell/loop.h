// Start-up and the command loop: one-time defaults, then one turn per command.
#pragma once
#include "shell/shell_state.h"
#include "shell/commands.h"
#include <cstdint>

void vukpivot(const char* text);
void vukpivot_init();
void read_and_run_command();
// The error the loop gives after a command for words it left unread on its
// line, given now: a command that changes the data or settings calls it once
// it has read its arguments, so that such words refuse it before any change.
void refuse_words_left();
// The same for a form that takes no next command after it, of a command that
// may be followed by one on its line (CMD_CHAINS): "combine =N", "runc [N".
void refuse_words_left_of_form();
// Runs a command read from a command block (a C script's text, a file
// loop, a resampling block...) as the loop runs one: words it leaves before
// its ';' refuse it, and its text ends with the block's.
void run_block_command(const command_rec& row, void (*handler)(), const char* after_word, int word_line);
// The name of the command whose text is being read at input level `level`
// (or below it), null between commands: the end of that level's text ends
// the command.
const char* command_open_at(int level);
// The current record's text moved (see input_text_moved): where the running
// command's arguments began follows it.
void command_start_moved(const char* text, const char* lo, const char* hi, long delta);
void haltcom();
void bgroundcom();
void set_typolimit();
void notime();
void ask(const char* name);
void set_dabinname(const char* argv0);
// Back to a fresh process: the input stack, the display buffer and the arena
// given back, every global at its default (the unit-test fixture).
void reset_program_state();
