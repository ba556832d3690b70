// Internal expressions: named values of the program that scripts read as
// operands ("ntax", "length[0]", "anc[0 12]"). The frame owns the table of
// names with their help texts, the dispatch from a word to its handler, the
// shared argument readers with their error words, the list target helpers and
// the "help+" listing. Each family of names lives in its own file and adds its
// handlers from its registration function; an accepted name that no family
// has registered answers that it is not available.
#pragma once
#include "script/script_state.h"
#include <cstdint>
#include <vector>

// A handler reads its own arguments from the input (after the name) and
// returns the value. name is the word as typed, so one handler serves names
// that differ only in a letter or a suffix.
using expression_fn = double (*)(const char* name);
struct expression_rec {
    const char* name;
    expression_fn fn;
};
// rows end with {nullptr, nullptr}; a name may be registered once.
void add_expressions(const expression_rec* rows);

// Registration functions of the families, called once by expressions_startup.
void data_expressions();      // data matrix and characters
void group_expressions();     // groups, blocks and taxonomy
void tree_expressions();      // trees and nodes
void score_expressions();     // scores and optimization
void compare_expressions();   // tree comparison, support and search results
void number_expressions();    // numbers, statistics, strings and the variable store
void state_expressions();     // program state, system and script input files
void recs_expressions();      // the reconstruction being iterated ("recsteps")
// (further families: declare their registration function here and call it
// from expressions_startup)

// Points the evaluator's lookup hook and the "help+" hook at the frame and
// runs the families' registrations. Called once at start-up.
void expressions_startup();

// --- dispatch ----------------------------------------------------------------------------
// The word in str_space: found = 1 and the value when it is a name (its
// handler reads the arguments), else found = 0 and 0.0.
// It is the evaluator's hook internal_variable (script/expr.h).
double internal_expression(int& found);
// Same, for a given word (the C-script library and tests).
double internal_expression_of(const char* word, int& found);
// The length of tree t (of character c on it; c < 0 the whole tree), as the
// expression "length" gives it; t and c valid.
double tree_length_of(int t, int c);
// The same for any of "length", "score", "fit", "homo" and their "soft"
// forms (the expression's name gives the kind); t and c valid. The settings
// switched for the evaluation are put back on every exit.
double tree_value_of(const char* name, int t, int c);
// Minimum (maximum) possible steps of character c, of its landmark point
// (-1 the whole configuration; checked by the caller), or, with c < 0, the
// weighted sum over the active characters; over all taxa or the active ones.
double possible_steps(int c, int point, bool maximum, bool active_only);
// Points of character c when it is a landmark configuration, else 0.
int landmark_points_of(int c);
// The fit table that "impwtlist" reads (data read; of character c when c is
// not negative, c valid): its length in *length, in *d the difference that
// scales it; a table made here lives in scratch.
const double* implied_weight_table(int c, int* length, std::vector<double>& scratch, double* d);
// The node of tree b with exactly the taxa of node n of tree a (taxa of both
// trees only); 0 when b has none but the group fits in b; -1 when the group
// contradicts b. A terminal gives itself ("eqgroup").
int tree_displays_group(const short* a, int n, const short* b);
// A handler computes the word (it is built in this version).
bool has_expression(const char* word);
// The word names a row of the help table (names a variable may not take).
bool is_reserved_expression(const char* name);
// The word is one of the names the evaluator accepts.
bool is_accepted_expression(const char* name);

// --- the help table ----------------------------------------------------------------------
struct expression_help_rec {
    const char* name;
    const char* help;
};
extern const expression_help_rec expression_help[];   // ends with a null name
void display_macro_help(int row, int mode);
void macrohelp_listing();                             // "help+" after the "+"

// --- argument readers --------------------------------------------------------------------
void openbra();                        // "[" or "Need opening brackets"
bool next_is(int ch);                  // the next non-blank character is ch (not consumed)
bool digit_follows();                  // the next non-blank character is a digit
int tree_arg();                        // an integral tree number: "Only N trees in memory", "Give number"
int char_arg();                        // an integral character number: charerror
int node_arg(int tree);                // an integral node of a tree: noderror
int var_arg();                         // a variable as argument: its cell, checked
int get_treenu();                      // [T]
int getcharnu();                       // [C]
void get_treenod(int& T, int& N);      // [T N]
void get_treenodnod(int& T, int& N1, int& N2);   // [T N1 N2]
int get_block_number();
int giveme_block_start(int B);
int giveme_block_end(int B);
int get_num_for_group(int kind);       // 'a' taxa, 'x' characters, 't' trees, 'h' hosts

[[noreturn]] void brackerror();        // "Need opening brackets"
[[noreturn]] void numerror();          // "Give number"
[[noreturn]] void noderror();          // "Tree doesn't have such node"
[[noreturn]] void treerror();          // "Only N trees in memory"
[[noreturn]] void charerror();         // "Character number required ( 0 - N )"
[[noreturn]] void taxerror();          // "Taxon number required ( 0 - N )"
[[noreturn]] void expression_not_available(const char* name);

// --- results -----------------------------------------------------------------------------
// Writes v into cell i of the list target (after isit_array or isit_double_array).
void put_list(int i, double v);
// The base cell of the list target, truncated: the usual result of a list.
double list_result();
inline double unsigned_value(uint32_t v) { return static_cast<double>(v); }
