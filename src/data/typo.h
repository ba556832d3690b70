// Approximate matching of names by edit distance: tolerance of typing errors
// in command words and names, similarity scores of names, and the edit cost
// between the sequences of two taxa.
#pragma once
#include "data/data_state.h"
#include <cstdint>

struct nw_cell_rec {
    int32_t gap_in_first;                 // last column: a character of the second string against a gap
    int32_t diagonal;                     // last column: the two characters paired
    int32_t gap_in_second;                // last column: a character of the first string against a gap
    int32_t best;                         // the smallest of the three
};

void alloc_needwunsch_mem(int a, int b);
void free_needwunsch_mem();
double needwunsch_cmp(const char* a, const char* b, const char* end_a, const char* end_b, double limit);
int needwunsch_typo(const char* typed, const char* name, const char* kind);
int needwunsch_edit_cost(int ta, int tb, int gaps_only, int sub, int gap_open, int gap_ext);
