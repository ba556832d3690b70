// Branch swapping as the collapsing rules and supports see it.
#pragma once

// A swapper improves the tree and returns the best score found; limit 0 keeps
// one tree, a positive limit stores trees from slot first on.
using swapper_fn = double (*)(short* tree, int first, int limit);

// --- swapping state ----------------------------------------------------------------------
inline int store_swaps_for_bremer = 0;    // the next swap records Bremer differences

double sprswap(short* tree, int first, int limit);
double tbrswap(short* tree, int first, int limit);
void binmksis(const short* tree);
int binoptlist(const short* tree, short* list);
void set_suboptimal_limit(double score);
