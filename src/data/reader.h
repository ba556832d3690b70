// "xread": the dispatch to the saving, editing and simulating forms, and the
// reader of matrices in the program's own format (plain rows or blocks).
#pragma once

// --- reader state -------------------------------------------------------------------------
inline int loose_name_matching = 0;       // names of this block are matched approximately
inline int istripledot = 0;               // the name just measured holds "..."
inline int last_cut_value_is = 0;         // length of the matching part of that name

void xreadcom();
void read_matrix();
int name_lengther(const char* name);
void checkalpha(int symbol, int taxon, int c);
int needwunsch_matchdiff(const char* name, int taxon, int taxon_cut);
char** movearaydown(char** array, int oldcount, int newcount);
void rescale_large_continuous(int count, double** low, double** high);
