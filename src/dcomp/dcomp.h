// Data-set comparison: "dcomp" compares two data files, pairs their taxa,
// characters and states by name, writes the combined data file and makes it
// the current data set; the expression "dcomp" reads its counters.
#pragma once
#include "dcomp/dcomp_state.h"
#include <string>
#include <vector>

void dcompcom();
void dcomp_startup();                     // registers the expression "dcomp"
double get_data_comp_stats();             // the expression "dcomp" (after its name)

// --- layout of the combined data (layout.cpp) ---------------------------------------------
int ortucura(int a);                      // first file's character -> combined
int curtoora(int a);
int ortucurb(int a);                      // second file's character -> combined
int curtoorb(int a);
bool isfromfirst(int a);
inline bool isfromsecond(int a) { return !isfromfirst(a); }

const char* getpathin(const char* name, char* dest);
void talk(const char* name1, const char* name2, int sign, int star);
std::string cut45(const char* s);         // a name cut to 45 characters for messages
// The reports of a comparison go to the log and the display buffer only.
struct report_channels {
    unsigned char was;
    report_channels();
    ~report_channels();
};

// The ":" lists of correspondences, sent to scripting arrays (command.cpp).
int get_comp_list(int& cells);
void chk_dcomp_array(int first, int cells, int items, const char* label);
void setvar_for_dcomp(int base, int cell, int value);

bool is_cont_char(int c);                 // a continuous character

// --- answers (query.cpp) ------------------------------------------------------------------
// The answer to a question of a kind whose preset is preset (0 asks): accepted
// lists the answer keys; the question is shown on the terminal when asked.
int read_answer(int preset, const char* accepted, const char* question, bool single_key = true);
void close_autoresponse_infile();
// The decisions file written (">"), made whole under its name when closed.
void open_decisions_outfile(const std::string& name);
void close_decisions_files();
void write_decisions_header();
void check_decisions_header();

// --- matching (match.cpp) -------------------------------------------------------------------
std::string lower(const char* s);         // a name in lower case ("" for none)
bool same_name(const char* a, const char* b);   // equal but for case; a missing name matches none
void check_all_chars_named(int dataset);
void straighten_taxon_names(const char* filename);
void match_taxa();                        // forced, exact and approximate passes
int report_unmatched_taxa();
void check_char_idents();
void read_forced_matches(int kind);

// --- the combined file (combined.cpp) -------------------------------------------------------
struct dcomp_files {
    std::string first, second, out;       // as typed
    bool has_ccode = false, has_blocks = false, has_trees = false;
};
void write_combined_file(const dcomp_files& f);
void reconvert_matrix(const char* out);

// --- trees of the data files (dtrees.cpp) ---------------------------------------------------
// A tree as parenthetical text of numbers, each taxon t as number[t].
void write_tree_text(const short* tree, const std::vector<int>& number);
// The trees of the final combined file, with their tree groups.
void write_final_trees();
// A file name as a group name: the characters that end or break a group name
// become '_'.
std::string group_word(const char* name);

// --- the report (stats.cpp) ------------------------------------------------------------------
void reset_diff_counters();
void print_final_report();
