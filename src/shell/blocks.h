// Command blocks run inside other commands: a text of commands pushed as an
// input record above the running command and read by a small command loop of
// its own; and command texts pushed for a parser of their caller.
#pragma once

constexpr char BLOCK_END = 1;             // ends a block text (after its last ';')
constexpr int BLOCK_MAX_LEN = 4127;       // characters of a block text
constexpr int COMMAND_STRING_MAX_LEN = 4111; // characters of a command string (" ;; " is appended)

enum class block_kind { plain, travelling, reconstructions, combinations, macroswap, sectors, dcomp, cscript };

void fake_cmd_loop(const char* text);
void fake_cmd_loop_allrecons(int kind);   // 1 travelling a tree, 2 reconstructions, 3 combinations
void fake_cmd_loop_for_macroswap(const char* text);
void fake_cmd_loop_for_dcomp(const char* text);
// The commands of a C script's call: a text of any length (a long one is read
// where it lies, so it must stay put until the block ends).
void fake_cmd_loop_for_picoc(const char* text);
// The runner the ones above share: the block text as an input record named
// name, read by a loop of its own; full_message is the error when no input
// record is free (with the nesting limit for its %i).
void run_block(const char* name, const char* text, block_kind kind, const char* full_message);
// After a block: the time limit of the command that ran it still holds (a
// search that goes on keeps doing_a_search).
void timeout_test(bool search_goes_on);
void tmp_input(const char* text, void* parser_state);
void closetmpproc();
void auto_local_parser(const char* text);
void stripe_comments_out(char* text);
