// The defaults of the services that higher layers lend the shell (hooks.h):
// each does what the shell needs while the owner has not set its own.
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/shell_state.h"
#include "shell/tokens.h"

// Gives each hook a callable start value, so the shell can call through the pointers before an
// owner has set its own routine. The lambdas capture nothing, which is what lets them convert to
// plain function pointers. Most do nothing or return a fixed neutral value; reading_text_start and
// macrohelp work on the input instead.
void (*set_addatloop)(int loop_base, int shift) = [](int, int) {};
void (*set_highest)(int v) = [](int) {};
void (*close_file_varnames)() = [] {};
int (*giveme_atloop)() = [] { return 0; };
// fresh counts only when it is set and not past the read position: with text at 100 and fresh at
// 140, reading at 150 gives 140, reading at 120 gives 100. Outside the record's text the read
// position itself is returned, so nothing lies before it.
const char* (*reading_text_start)() = [] {
    const char* t = curproc->fresh && curproc->fresh <= input_at ? curproc->fresh : curproc->text;
    return in_record_text(input_at) ? t : static_cast<const char*>(input_at);
};
bool (*reading_substitution_text)() = [] { return false; };
void (*input_text_moved)(const char* text, const char* lo, const char* hi, long delta) =
    [](const char*, const char*, const char*, long) {};
void (*close_file_loops)(int base) = [](int) {};
int (*loop_copy_ends_at)(const char* p) = [](const char*) { return 0; };
// The cast makes the lambda return char*; a bare nullptr would give it a return type that does not
// fit the pointer.
char* (*current_ram_loseg)() = [] { return static_cast<char*>(nullptr); };
int (*current_highest)() = [] { return 0; };
void (*set_the_skipdes)() = [] {};
int (*ended_swap)() = [] { return 0; };
// -1 cannot equal the level 0 that giveme_atloop returns by default.
int (*give_macroswap_loop)() = [] { return -1; };
void (*endswapcom)() = [] {};
void (*treetovar)() = [] {};
void (*macrohelp)() = [] { gott(';'); };
void (*store_table_in_array_ints)(int end, const int* values) = [](int, const int*) {};
void (*store_table_in_array_doubles)(int end, const double* values) = [](int, const double*) {};

void (*search_precheck)(const command_rec& row, int character) = [](const command_rec&, int) {};
void (*search_end)() = [] {};

void (*autosave_if_due)() = [] {};

void (*kill_all_threads)() = [] {};

void (*receive_data_and_settings)() = [] {};
void (*turn_macros_on)() = [] {};
void (*stop_parallel_jobs)(int internal, int word) = [](int, int) {};
int (*master_kills_me)() = [] { return 0; };
int (*end_of_slave_input)() = [] { return 0; };
void (*dido_resetmacram)() = [] {};
// With false, a SIGTERM counts as a real stop.
bool (*signal_from_lost_daemon)() = [] { return false; };
int (*parallel_return)() = [] { return 0; };
const char* (*host_name_of)(int n) = [](int) { return " "; };
bool (*host_group_defined)(int n) = [](int) { return false; };

void (*check_collected_room)(int end) = [](int) {};

void (*set_bremer_precision)(int n) = [](int) {};

void (*procedure_nexus)() = [] {};
void (*procedure_fasta)(int length) = [](int) {};
void (*procedure_newick)() = [] {};
void (*taxname_rename)() = [] {};
void (*taxname_taxonomy)() = [] {};
void (*random_method_changed)() = [] {};
void (*relay_tree_buffer)() = [] {};
// An empty record has null names and count 0, so test names before indexing.
table_names_rec (*table_names)(table_item kind, int character) = [](table_item, int) { return table_names_rec{}; };
bool (*table_landmark_char)(int c) = [](int) { return false; };
int (*table_continuous_chars)() = [] { return 0; };
int (*table_fits)() = [] { return 0; };
void (*ram_report_data)() = [] {};
void (*ram_report_trees)() = [] {};
