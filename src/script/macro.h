// The scripting language's switch and memory block: laying the block out,
// the bump allocator over it with its marks per input file, the commands
// "macro" and "macreport", and the start-up routine that lends the shell the
// services of shell/hooks.h and adds the language's part to the error and
// break hooks.
#pragma once
#include "script/script_state.h"

void script_startup();

// --- switching ------------------------------------------------------------------------
void macroinit();                         // lays the block out and installs the reader
void macroonoff(int on);
void macrocom();
void macroreportcom();
// The bytes the layout takes with the current settings (each piece rounded up
// to 8), and the smallest block: the layout, 1000 bytes of free area and the
// 16 bytes never handed out.
long macro_layout_size();
long macro_min_ramsize();

// --- the allocator (failures abort the command; the top never moves then) -------------
char* macloram(long n);                   // n bytes, rounded up to 8
char** macloray(int rows, int width, int count);
char* maclomark();
void macloset(char* mark);
long macvailram();
void chkram(const char* p);               // p (a byte about to be written) must lie below the end
char* macro_current_loseg();              // the top while on, else null

// --- names ------------------------------------------------------------------------------
// The cell named `name` (compared exactly), searching the named list from its
// last entry back; -1 when no cell has that name.
int find_varname(const char* name);
// Denames every named cell from the last entry of the named list down to the
// first below `threshold` whose name lies at or above `mark` (an address in the
// block); then the top goes back to mark (to macrostart_loseg when null).
void dename_above(char* mark, int threshold);

// --- reports ----------------------------------------------------------------------------
void give_macroram();                     // "Macros: %i.%i Kb in use, %i.%i Kb free"
void showmacram();                        // "RAM for macros is N KBytes (P% is in use)"

// --- scripting commands -------------------------------------------------------------------
void full_name_check();                   // the word as typed must be the command's full name
void script_checks();                     // that, the language on, and no time report

// --- services lent to the lower layers ----------------------------------------------------
void stop_loops();                        // reports and unwinds the open loops (errors, breaks)
void ramreset_after_curse_recs(int level);
void set_macfloat_format(int n);
// Closes and forgets the files opened by "hifile" (switch-off, errors); set by
// the script input files' own start-up.
extern void (*close_script_files)();
