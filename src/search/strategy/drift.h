// Tree drifting: cycles of a perturbation that accepts somewhat worse trees
// (by absolute and relative fit difference) and TBR, keeping the trees as
// good as the best; the command "drift" and its settings.
#pragma once
#include "search/strategy/strategy_state.h"
#include "search/swap/perttbr.h"  // dftxfactor, read by the perturbation swapper

// Drifts tree (search numbering); trees found go to the buffer from slot first
// on (none with a negative first, which returns the best tree in tree).
// Returns the best score; *count_out (when not null) the cycles done.
double dftree(short* tree, int first, int* count_out, int report);
void driftcom();
int set_dft_options();
void show_dft_options();
// Sets the stopping scores of drifting and of the ratchet.
void update_giveup_scores(double score);
