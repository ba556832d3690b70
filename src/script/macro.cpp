// Scripting-language hooks called by the shell; inert until the language exists.
#include "script/macro.h"
#include "shell/input.h"
#include "shell/tokens.h"

void set_macfloat_format(int) {}
void set_macro_getnext(char*) {}
void skip_nexus_for_macros() {}
void macro_errline(int) {}
void stop_loops() {}
void turn_macros_on() {}
void ramreset_after_curse_recs(int) {}
void set_addatloop(int, int) {}
void close_file_varnames() {}
void set_highest(int) {}
int giveme_atloop() { return 0; }
char* current_ram_loseg() { return nullptr; }
int current_highest() { return 0; }
void dido_resetmacram() {}
void set_the_skipdes() {}
int ended_swap() { return 0; }
int give_macroswap_loop() { return -1; }
void endswapcom() {}
void store_table_in_array_ints(int, const int*) {}
void store_table_for_pico_ints(int, const int*) {}
void store_table_for_pico_doubles(int, const double*) {}
void store_table_in_array_doubles(int, const double*) {}
void treetovar() {}
char* giveme_macro_getnext() { return input_at; }
void macrohelp() { gott(';'); }
void barplot_help() {}
