// Approximate matching of names and command words by edit distance.
#pragma once

inline double name_match_limit = 0.75;    // similarity needed to ask "Did you mean"

int needwunsch_typo(const char* typed, const char* name, const char* kind);
void alloc_needwunsch_mem(int rows, int cols);
