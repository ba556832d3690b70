// Strict consensus: the tree of the groups present in every tree of a list,
// by taxon bit sets or, when the arena is short, by node lists; and the
// "nelsen" command with its location of pruned taxa.
#pragma once

void dostrict(short** trees, short* result, int ntrees, const signed char* treesel, signed char* excl, int mode);
void strict_on_low_budget(short** trees, short* result, int ntrees, const signed char* treesel, signed char* excl,
                          int mode);
void strictcom();
