// Condensing the trees in memory: "condense", and the condensing behind
// "unique *" and "best *".
#pragma once

void condensecom();
// Condenses the trees of the scope read next (all without one), mode 1
// keeping the constrained groups; a "/" and taxa are ignored, then pruned.
// Under rule 4 the expansions of the trees are added as further trees.
void condensation(int mode);
void mark_unsupported_excluding(short* tree, short* marks, const signed char* excl);
void condense_startup();                  // lends the condensing to the tree filters
