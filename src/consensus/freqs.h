// Consensus by group frequencies: majority rule (with its node-list form for a
// short arena), frequency differences and combinable components, the commands
// "majority", "freqdifs" and "comcomp", and the per-node frequency lists and
// average support that scripts read ("freqlist", "freqdlist", "lastsupp").
#pragma once
#include "consensus/consensus_state.h"
#include <cstdint>

// The scripting language registers here its check that the target array of
// "freqlist" and "freqdlist" can take that many values (none until it exists).
inline void (*freqlist_array_check)(int values, const char* label) = nullptr;

// One group of the node-list majority rule: the node of a tree that first held it.
struct lowmem_group_rec {
    int tree;                             // index in the list of trees
    int node;                             // node number in that tree
    int count;                            // trees holding the group
    int size;                             // included taxa; 0 once the group is in the result
};

// The reference tree of "[N]" or "(N)" (-1 without one); "=N" leaves the cut
// read in *cut (majority: 50-100, else 0-100), for the caller to keep once the
// command is accepted.
int getops(int* cut, bool majority);
void set_groups_from_and_cutis(int from, int cut);
void domajority(short** trees, short* result, int ntrees, const signed char* treesel, signed char* excl,
                int32_t* counts);
void majority_on_low_budget(short** trees, short* result, int ntrees, const signed char* treesel,
                            signed char* excl, int32_t* counts);
void low_budget_formtree(short* result, int32_t* counts, const signed char* excl, lowmem_group_rec* list,
                         int length, short** trees);
void dofreqdifs(short** trees, short* result, int ntrees, const signed char* treesel, signed char* excl,
                int32_t* counts);
void docontra(int ntrees);
void dobremercons(short** trees, short* result, int ntrees, const signed char* treesel, signed char* excl,
                  int32_t* counts);
void set_jaksumtotfreq(const int32_t* counts, const signed char* excl, int end, int trees);
// Percentage of a count: count x 100 / trees, 0 without trees.
int freq_percent(int count, int trees);

// The lists of scripts: read the options of "majority" or "freqdifs" from the
// input, count, and hand back a fresh array of nodz values (node nt: 100, the
// other internal nodes their percentages); return one past the result's last node.
int macro_freqlist(short** values, int list_start);
int macro_freqdiflist(short** values, int list_start);
double macro_lastsupp();

void majoritycom();
void freqdifscom();
void comcompcom();
