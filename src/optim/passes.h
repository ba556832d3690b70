// Character-by-character down and up passes on one tree, one pair per matrix
// cell width, and the whole-tree drivers built on them.
#pragma once
#include "optim/optim_state.h"
#include "data/data_state.h"
#include <cstdint>

constexpr int IMPOSSIBLE_COST = 32700;    // cost vectors: a state that cannot be

// One pair per cell width; chardownpass2 and charuppass2, the defaults of the
// pair in force, are declared with the state block.
double chardownpass1(const short* tree, int c);
double chardownpass4(const short* tree, int c);
void charuppass1(const short* tree, int c);
void charuppass4(const short* tree, int c);

// The internal nodes of tree that mkoptlist listed in nodlist: those below
// the root's entry, less any node slot the tree leaves unused (its list
// entries are -1).
inline int listed_internal(const short* tree)
{
    int n = tree[nt] - nt;
    while (n > 0 && nodlist[n - 1] < 0) --n;
    return n;
}

void set_chardownup();
double downpass(const short* tree);
void uppass(const short* tree);
double optimize(const short* tree);
void check_taxon_composition(const short* tree);
double cstree_downpass(int c, const short* tree);
void calculate_incr_decr(int node, int l1, int h1, int l2, int h2, int nl, int nh, int al, int ah);
