// The ratchet: cycles of reweighting (some characters doubled or set to 0, or
// none changed) with a perturbation of the tree under those weights, and TBR
// under the user's weights; the command "ratchet" and its settings.
#pragma once
#include "search/strategy/strategy_state.h"

// Ratchets tree (search numbering); trees found go to the buffer from slot
// first on (none with a negative first, which returns the best tree in
// tree). Returns the best score; *count_out (when not null) the iterations done.
double ratatree(short* tree, int first, int* count_out, int report);
// Refuses a ratchet whose iterations change nothing: no equal weights, no up- or down-weighting.
void check_ratchet_kinds();
// Changes the weights for one perturbation: 0 equal, 1 down-weighting, 2 up-weighting.
void ratwts(int kind);
// Puts back the weights saved by a running ratchet.
void out_of_bufcharwts();
void ratchetcom();
int set_rat_options();
void show_rat_options();
