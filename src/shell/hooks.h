// Services of the higher layers that the shell calls. Each is a function
// pointer whose default (shell/hooks.cpp) does what the shell needs while the
// subsystem that owns the service is absent or not yet built; the owner points
// it at its own routine from its start-up routine (program/startup.cpp runs
// them). They are wiring made once at start-up, not state: no reset touches them.
// The events every layer may add to (errors, breaks, command ends, new data,
// quitting) are the hook tables of shell/errors.h.
#pragma once
#include <cstdint>

struct command_rec;

// --- the scripting language (script/) ----------------------------------------------------
// While domacros is on it reads the input through its own reader and keeps,
// per input record, its variables and its loops. Its read position is the
// shell's own (input_at), so opening, closing and purging input move both.
extern void (*set_addatloop)(int loop_base, int shift);
extern void (*set_highest)(int v);                          // variables of a closed record are dropped
extern void (*close_file_varnames)();
extern int (*giveme_atloop)();                              // the loop level being read
extern const char* (*reading_text_start)();                 // start of the text being read (a line, a loop copy, a substitution)
extern bool (*reading_substitution_text)();                 // the read position lies in a substitution's text
extern void (*close_file_loops)(int base);                  // loops a closing file left open end with it
extern int (*loop_copy_ends_at)(const char* p);            // the loop (its level + 1) whose body copy being read ends at p; 0 none
// A record's text moved: positions in [lo, hi] move by delta; positions in
// [text, lo) point at text that was dropped.
extern void (*input_text_moved)(const char* text, const char* lo, const char* hi, long delta);
extern char* (*current_ram_loseg)();
extern int (*current_highest)();
extern void (*set_the_skipdes)();                           // "skipdes" inside a tree traversal
extern int (*ended_swap)();                                 // "endswap" ended the rearrangement loop
extern int (*give_macroswap_loop)();                        // loop level of the rearrangement loop
extern void (*endswapcom)();
extern void (*treetovar)();                                 // "tvault" hands a tree to a variable
extern void (*macrohelp)();                                 // help on expressions (default: skips to ';')
// Tables sent to a user array ("maketable") instead of printed.
extern void (*store_table_in_array_ints)(int end, const int* values);
extern void (*store_table_in_array_doubles)(int end, const double* values);

// --- the search (search/) ----------------------------------------------------------------
// The search bracket: before a row's handler runs, precheck prepares a search
// for the search rows (character: the one after the command word, 0 to look
// at the input); after every command end_of_search returns trees and settings
// to their state outside searches.
extern void (*search_precheck)(const command_rec& row, int character);
extern void (*search_end)();

// Long work polls the keyboard now and then; the results found so far are
// saved then when automatic saving is on ("tsave" with a time).
extern void (*autosave_if_due)();

// --- landmarks (landmarks/) --------------------------------------------------------------
extern void (*kill_all_threads)();                          // the search memory is being released

// --- the parallel mode (parallel/) ---------------------------------------------------------
// A slave receives the arena size, the data, the settings and its
// instructions from its master before its command loop starts, and reads
// them through the scripting language.
extern void (*receive_data_and_settings)();
extern void (*turn_macros_on)();                            // (script/)
extern void (*stop_parallel_jobs)(int internal, int word);
extern int (*master_kills_me)();                            // a slave asks its master whether to stop
// The end of a slave's instructions ends its run as "return" does: 1 when it
// goes on with new instructions or at a tag, 0 at the end of the input.
extern int (*end_of_slave_input)();
extern void (*dido_resetmacram)();                          // after each command: the instructions a job copied go
// A SIGTERM came: true when it came with the loss of the daemon of the
// parallel mode (which has then been closed), so that it is no stop.
extern bool (*signal_from_lost_daemon)();
// "return" at the top level of a slave's instructions ends its run as the end
// of its input does: nonzero when it did (the command then does nothing more).
extern int (*parallel_return)();
extern const char* (*host_name_of)(int n);                  // "$host N": the name of host N (" " for N < 0)
extern bool (*host_group_defined)(int n);                   // "$hgroup N": host group N (0-31) is defined

// --- C scripts (cscript/) ----------------------------------------------------------------
// A script collects the values of printed tables in its own array
// ("collectable"): before a table of end values goes there, the array is
// checked to hold them (an error ends the script when it does not).
extern void (*check_collected_room)(int end);

// --- consensus and support (consensus/) ----------------------------------------------------
extern void (*set_bremer_precision)(int n);                 // decimals of support values

// --- the data and the trees (data/, trees/) ---------------------------------------------
// "procedure" reads a NEXUS file (after its header), a FASTA file ("&") and
// Newick trees ("[").
extern void (*procedure_nexus)();                           // importcom
extern void (*procedure_fasta)(int length);                 // read_fasta_file
extern void (*procedure_newick)();                          // read_newick_trees
extern void (*taxname_rename)();                            // "taxname /": the data rename their taxa
extern void (*taxname_taxonomy)();                          // "taxname :": the tree store resets the taxonomy
extern void (*random_method_changed)();                     // "rseed ! -": the data's random lists follow
// With data loaded, the name matcher's tables are kept with the tree buffer:
// switching typo matching on or off lays the buffer out again; without room
// for it the buffer stays as it was, matching is off and the command refused.
extern void (*relay_tree_buffer)();
// What the items of a table are: their names (null when not in use; a table
// of characters names as many items as it has), whether a character is a landmark configuration, how many characters
// (the first ones) are continuous, and (optim/) whether characters have fits
// under implied weighting rather than steps.
enum class table_item { character, taxon, state };
struct table_names_rec {
    char** names = nullptr;
    int count = 0;
};
extern table_names_rec (*table_names)(table_item kind, int character); // state: the states of that character
extern bool (*table_landmark_char)(int c);
extern int (*table_continuous_chars)();
extern int (*table_fits)();
// The memory report names what the data and the tree buffer hold.
extern void (*ram_report_data)();                           // " for data matrix (N chars., M taxa)"
extern void (*ram_report_trees)();                          // " for N trees" and the vault
