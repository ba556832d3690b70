// Shrunken taxon groups: named sets of taxa that tree output shows as one
// terminal, the command "tshrink", and the marks the writers and drawers use.
#pragma once
#include "trees/trees_state.h"

void tshrinkcom();                        // "tshrink"
// One group reference: a number, a name or "+", the group after the last one
// given (for a new group, the first not defined from there on).
int getshrinknu(bool new_group);
void show_shrinks();                      // the defined groups, as a command
void save_shrinks_parenthetically();      // "tshrink *"
// Per internal node of tree below the root, the first defined and active group
// whose taxa are exactly the node's terminals, else -1 (the root always -1);
// returns the number of nodes marked. Nothing is marked without shrinks.
int find_nodes_to_shrink(const short* tree);
// The clade of node as parenthetical text, marked clades as their group's name
// (after find_nodes_to_shrink and mksis on the same tree).
void tsave_with_shrinks(const short* tree, int node);
void recount_shrinks();
// The lowest-numbered defined and active group whose taxa are exactly these
// n taxa, or -1.
int shrink_of_taxa(const int* taxa, int n);                   // have_some_shrinks: groups defined and active
// Whether any node of the tree shown lies in a shrunken group (for the
// consensus reports that name the groups drawn shrunk).
inline bool shrinks_in_use() { return have_some_shrinks && tshrink && shrinkthenod; }
