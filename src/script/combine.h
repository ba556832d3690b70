// "combine": combinations and permutations in a scripting loop.
#pragma once

void combinecom();
// The permutation enumeration of the level in force (curse_recs_level).
void perminit(int n);                     // the permutation and its digits, n + 1 ints each
void buildperm(const int* identity);      // the permutation of the digits from the identity list
int permtick();                           // the next digits; 0 when none remain
