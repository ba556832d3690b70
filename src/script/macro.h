// The scripting language as the shell sees it: its reader position, loops and
// memory marks.
#pragma once
#include "script/script_state.h"

void set_macfloat_format(int n);
void set_macro_getnext(char* p);
void skip_nexus_for_macros();            // the scripting reader passes over a NEXUS header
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
void set_the_skipdes();
int ended_swap();
int give_macroswap_loop();
void endswapcom();
void store_table_in_array_ints(int end, const int* values);
void store_table_for_pico_ints(int end, const int* values);
void store_table_for_pico_doubles(int end, const double* values);
void store_table_in_array_doubles(int end, const double* values);
void treetovar();
void macrohelp();                         // help on expressions; reads its own argument
void barplot_help();
