// The scripting language as the shell sees it: its reader position, loops and
// memory marks.
#pragma once

// --- scripting state ---------------------------------------------------------------------
inline int domacros = 0;                  // the scripting language is on
inline int ignore_quotes = 0;             // the scripting reader expands nothing
inline int addatvar = 0;                  // private-variable offset

void set_macfloat_format(int n);
void set_macro_getnext(char* p);
char* giveme_macro_getnext();
void macro_errline(int nested);
void stop_loops();
void turn_macros_on();
void ramreset_after_curse_recs(int level);
void set_addatloop(int loop_base, int shift);
void close_file_varnames();
void set_highest(int v);
int giveme_atloop();
char* current_ram_loseg();
int current_highest();
void dido_resetmacram();
void treetovar();
void macrohelp();                         // help on expressions; reads its own argument
void barplot_help();
