// Branch swapping: the TBR and SPR swappers and the swapping settings they read.
#pragma once

using swapper_fn = double (*)(short* tree, int first_slot, int mode);

// --- swapping settings and state ------------------------------------------------------------
inline int store_swaps_for_bremer = 0;    // the next swap records Bremer differences
inline int use_prearrangs = 0;            // 2: the next TBR swap uses a prearranged clip order
inline int randomize_clipping_sequence = 0; // clip in random order
inline int use_safe_unclip = 0;           // full re-evaluation after each accepted move
inline int user_cuts_for_report = 0;      // status line every this many clips, 0 default
inline int now_being_swapped = -1;        // slot of the tree in memory being swapped, -1 none
inline int tbr_distlim = 0;               // move limit of swapping, 0 none
inline int mark_the_floaters = 0;         // the next swap records floating taxa
inline double bremer_compval = 0;         // score of the tree whose supports are measured

double sprswap(short* tree, int first_slot, int mode);
double tbrswap(short* tree, int first_slot, int mode);
