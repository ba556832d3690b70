// Condensing the trees in memory: "condense", and the condensing behind
// "unique *" and "best *".
#pragma once
#include <vector>

void condensecom();
// Condenses the trees of the scope read next (all without one), mode 1
// keeping the constrained groups; a "/" and taxa are ignored, then pruned.
// Returns, for each tree as numbered before, its number after (-1 when the
// checks of a swap-based rule discarded it).
std::vector<int> condensation(int mode);
void mark_unsupported_excluding(short* tree, short* marks, const signed char* excl);
void condense_startup();                  // lends the condensing to the tree filters
