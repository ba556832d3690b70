// The stack of input sources and the character reader behind gtch/ungtch:
// record 0 is the base input (terminal, piped commands, command-line words);
// records above it are command files and text blocks.
#pragma once
#include "shell/shell_state.h"
#include <cstdio>

constexpr int INPUT_BLOCK = 4096;         // bytes read from a stream at a time
constexpr int INPUT_KEEP = 256;           // bytes already read kept in front of a refill (steps back, look backs)
// A stream record's text holds what was kept, the block read and what a look
// ahead added behind it; a refill starts it again with what was kept.
constexpr int INPUT_TEXT = INPUT_KEEP + 2 * INPUT_BLOCK + 32;
constexpr int MAXARGS = 32;               // arguments of a run file

struct input_record_rec {
    FILE* stream = nullptr;               // null for text held in memory
    int from_terminal = 0;                // lines are read with a prompt
    int at_end = 0;                       // the source is exhausted
    int at_start = 0;                     // no block read from stream yet (a byte-order mark there is dropped)
    int has_args = 0;
    int nargs = 0;
    char* resume_at = nullptr;            // read position saved while a record above is current
    char* args[MAXARGS + 1] = {};         // args[0] the record's name; args[1..nargs] its arguments
    char* args_mark = nullptr;            // the argument area returns here when the record closes
    char text[INPUT_TEXT] = {};           // current block or line, zero-terminated
    char* fresh = nullptr;                // start of what the last refill read (or where a purge left it)
    int drained = 0;                      // a look ahead met the end of the stream: the next refill ends the input
    const char* text_begin = nullptr;     // start of a long command text read in place (outside text)
    char name[160] = {};                  // file name, "Standard Input", "Menu" or a block name
    int loop_base = 0;                    // scripting loop level when opened
    int var_shift = 0;
    int saved_var_shift = 0;
    int highest_var = 0;
    char* var_mark = nullptr;
    int line = 0;                         // line counter
    int skip_line = 0;                    // after an error: drop piped input up to the next line end
    int skip_command = 0;                 // after an error in a data block: drop base input up to its ';' (1: or ',')
};

char getbuff();
char* macrogetbuff();
// The character k places after the read position, without moving it. Where
// the current record's text ends before it, more of the record's stream is
// read behind the text first, so that a look ahead sees the same character
// wherever the stream's reads were cut; the text may move then, with every
// remembered position in it (input_text_moved). 0 at the end of the input, of
// a text in memory (a loop copy, a substitution, a block) or of a typed line.
int input_peek(int k);
// For a command that reads on to a closing word (a block's "stop", the "end"
// of a skipped branch): whether the base input is seen to end before
// closed(text, context) holds for the text still to come from the read
// position. The text is looked at as it arrives, each wait for more being
// one the command's own reading would make; false when closed holds, and
// when the text cannot be seen whole here (typed lines, a loop copy or
// substitution being read, command-line words with standard input after
// them, a command file, more than INPUT_BLOCK characters ahead).
bool base_input_ends_before(bool (*closed)(const char* text, void* context), void* context);
// Whether the ';' just read is the one that marks where a text held in
// memory ends, not one written in it: the one that ends a loop's body copy,
// the ';' a C script's command text gets before its end byte, the end a
// used-up block text is given (a file's end is not: its readers judge it).
// A reader that takes a ';' as the end of something left open (a tree's
// parentheses) is then at the end of its text.
bool read_text_end_mark();
// Refuses the command (its name) that the end of the text being read left
// open.
[[noreturn]] void refuse_open_at_text_end(const char* command);
// For a comment "/*" that input_peek(k) finds after a command's words: the
// place after its closing "*/" as a look ahead (k + n), 0 when the text being
// read ends inside it, -1 when its end cannot be seen from here (the text
// goes on in a line typed later, in the text around a substitution, or more
// than INPUT_BLOCK characters ahead).
int comment_end_ahead(int k);
// Refuses that command (its name): its text ends inside the comment at
// input_peek(k). At the base input the comment takes the rest of the input
// with it: nothing more is read.
[[noreturn]] void refuse_comment_at_text_end(int k, const char* command);
// Whether p lies in the current record's text (or its zero).
bool in_record_text(const char* p);

void init_input_stack(const char* text);
void free_input_stack();
int end_of_input();
int end_of_file();
void check_eof();
void closeproc();
void newproc();
void open_input_file();
void push_input_file();
// Makes record r (above the current one) current, the caller's place kept to
// resume at; its private variables start above the caller's (own_vars) or it
// keeps the caller's highest variable.
void push_record(input_record_rec* r, bool own_vars);
void place_input_buffer_in_return();
int giveme_curproc_level();
const char* giveme_curproc_name();
const char* current_input_name();
void copyfilename(char* buffer);
int reading_screen();
int time_for_needwun();
int izatty(FILE* f);
int numargs();
int give_narg();
const char* give_runarg(int i);
int giveme_atvar();
void set_this_atvar(int v);
void set_lovarnam(char* p);
char* giveme_lovarnam();
void a_touch_for_highest(int v);
void switch_curproc_highest(int v);
void change_highest(int v);
void empty_base_input();
