// Taxon bit sets per node of a tree and the table of groups collected from a
// list of trees: the machinery every consensus, support and comparison
// operation builds on. A calculation takes both arena marks, completes the
// exclusions, allocates the tables, adds the groups of each tree, forms the
// result tree from the qualifying groups and resets the arena.
#pragma once
#include "consensus/consensus_state.h"
#include <cstdint>

// One entry of the group table; its bit set is the row of the same index in gsbits.
struct group_rec {
    int16_t size;                         // taxa in the group
    int32_t count;                        // summed rule marks of the nodes holding it
    uint8_t pending;                      // not yet counted for the tree being read
    int16_t first;                        // first non-zero word of the set (bitwords when none)
    int16_t last;                         // last non-zero word (0 when none)
};

// A taxon set (group_bits_rec) is a row of bitwords + 1 words: bit t%32 of word
// t/32 for taxon t, then the exclusive-or of those words, compared first.

void initmpbits(const signed char* excl);
void dobis(int node);
void curse_dobis(int node);
void alloc_group_tables();
void addgroups(const signed char* excl);
void formtree(short* result, int32_t* counts, const signed char* excl);
void formtree_doublep(short* result, double* values_out, const double* values_in, const signed char* excl);
void completexlist(const signed char* treesel, signed char* excl, short** trees, int ntrees);
void prepare_collapsing_for_consensus(int allow_swap, const char* what);
void no_rule4_in_cons();
void no_temp_colla_warn();
void chktreespace();
void shortset(short* array, int n, short value);
void unsharedcom();
