// "combine": combinations and permutations in a scripting loop.
#pragma once

void combinecom();
// Every strictly increasing sequence of min to max (min >= 1) elements out
// of x, in lexicographic order (a sequence before its extensions), given to
// visit in chosen (max ints), while gkeep_reconstructing holds.
void walk_combinations(int* chosen, int x, int min, int max, void (*visit)(const int* chosen, int size));
// The permutation enumeration of the level in force (curse_recs_level).
void perminit(int n);                     // the permutation and its digits, n + 1 ints each
void buildperm(const int* identity);      // the permutation of the digits from the identity list
int permtick();                           // the next digits; 0 when none remain
