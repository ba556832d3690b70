// "xread": the dispatch to the saving, editing and simulating forms, and the
// reader of matrices in the program's own format (plain rows or blocks).
#pragma once
#include "data/data_state.h"

void xreadcom();
void read_matrix();
int name_lengther(const char* name);
void checkalpha(int symbol, int taxon, int c);
int needwunsch_matchdiff(const char* name, int taxon, int taxon_cut);
char** movearaydown(char** array, int oldcount, int newcount);
void rescale_large_continuous(int count, double** low, double** high);
// The quoted title of a matrix, when one comes next, printed. Its quotes are
// the title's own: the scripting language does not read them as variables.
void matrix_title();
// The data set in memory goes (with the warning that it is replaced) before a new one is read or made.
void replace_data_set();
