// Branch swapping: the TBR and SPR swappers and their settings.
#pragma once

using swapper_fn = double (*)(short* tree, int first_slot, int mode);

// --- swapping state ----------------------------------------------------------------------
inline int store_swaps_for_bremer = 0;    // the next swap records Bremer differences

double sprswap(short* tree, int first_slot, int mode);
double tbrswap(short* tree, int first_slot, int mode);
