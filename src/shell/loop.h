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
// A comment is skipped between commands from here (the current input and
// loop level) / is skipped to its end.
void comment_begins();
void comment_ends();
// What is still being read where a text ends: the text of input level
// `level` (loop_level < 0), or the body copy of loop `loop_level` read at
// that level. The command whose text began there (writes `command "NAME"`
// into what) or a comment that began there ("a comment"); false, between
// commands. The end of the text ends either: it is refused there.
bool open_at_text_end(int level, int loop_level, char* what, size_t size);
// Refuses what was found open (inside: `command "NAME"`, "a comment...")
// where the text named by `text` ("input", "file NAME", "loop N") ends. A
// comment open where the base input ends took the rest of the run's input
// with it: the run's exit status becomes an error's (note_text_cut). With the scripting language
// on, a file's end gets the language's message "Unexpected end of file
// (possibly missing "procedure/;")".
[[noreturn]] void refuse_left_open(const char* text, const char* inside);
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
