// The scripting reader: while the language is on, every parser reads its
// input through macro_gtch (installed as gtch) and pushes back through
// macro_ungtch. Its read position is the shell's input_at (macro_getnext).
// Per character it turns "," into ";" at the base input, follows "@@"
// redirections, refills the text (where loops turn), counts lines, hands the
// characters that start substitutions to the substitution layer and skips
// comments between commands.
#pragma once
#include "script/script_state.h"

int macro_gtch();
void macro_ungtch();
// Whether the read position lies in the text of a substitution (a quoted
// value, a "$" string, an argument or a loop value), not in what was typed.
bool reading_substitution();
int clean_gtch();                         // no quote substitution for this one character
int truly_clean_gtch();                   // the next raw character; refills at the end of a text

// While a loop's block is copied into scripting memory: quote substitution
// off (and "$" strings and the sectorial-instruction reading when asked), so
// the text is stored as written and expanded anew on each run; a file that
// ends meanwhile is closed without the shell's own message, so the copy can
// report the block's missing end word.
struct block_copy_switches {
    explicit block_copy_switches(bool dollars, bool sectsch);
    ~block_copy_switches();
    block_copy_switches(const block_copy_switches&) = delete;
    block_copy_switches& operator=(const block_copy_switches&) = delete;

private:
    int eof_was;
    bool sectsch_set;
};
// Whether the text [start, end) ends with `word`.
bool text_ends_with(const char* start, const char* end, const char* word);
void macro_errline(int show_file);        // the language's part of the error display

// When the read position is at the end of a text (its zero byte), moves it to
// where reading goes on: back from a substitution text, to the start of the
// loop body or past the loop (a loop turn), or to newly read input. Returns
// -1 when the position is now at a character (not consumed), ' ' after a
// loop turn (the blank that stands for it), 0 at the end of a sprit/tbrit
// block's text.
int macro_needs_buff();

// --- what the loops and the substitutions plug in (set from their start-up) -------------
// Called with a character that may start a substitution ("'", "\"", "$", "%",
// "#"), after the comma, "@@", refill and line-count steps. Returns the
// character to deliver: c itself when nothing is substituted, else the first
// character of the produced text (see begin_expansion). The substitution layer
// applies its own flags (ignore_quotes, ignore_dollars, reading_parallel_insts,
// scanning_loopname, reading_sectsch_insts).
extern int (*reader_substitute)(int c);
// Called at the end of a loop body copy (the innermost level is open, above
// the current file's loop base, and not a rearrangement block's level): steps
// the loop and sets the read position to the body's start or past the loop.
extern void (*reader_loop_turn)();
// Starts reading a substitution text written into str_space and ended by the
// zero at `end`: reading goes on at str_space and, after its zero, at the
// current read position (kept as expansion_return unless the reference was
// itself read from str_space, so the outermost return point stays).
void begin_expansion(char* end);
// The start of the text the read position lies in (a loop copy, the
// substitution buffer, the text of the last refill).
const char* text_start();
void reader_startup();                    // wires the reader's positions to moves of the input text
