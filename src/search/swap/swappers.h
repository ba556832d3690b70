// Branch swapping as the collapsing rules and supports see it.
#pragma once

using swapper_fn = void (*)(short* tree, int from, int quiet);

// --- swapping state ----------------------------------------------------------------------
inline int store_swaps_for_bremer = 0;    // the next swap records Bremer differences

void sprswap(short* tree, int from, int quiet);
void tbrswap(short* tree, int from, int quiet);
void binmksis(const short* tree);
int binoptlist(const short* tree, short* list);
void set_suboptimal_limit(double score);
