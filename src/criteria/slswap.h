// Branch swapping under self-weighting: the SPR and TBR swapper that takes a
// whole swap over from the ordinary ones, and the perturbed TBR of the
// ratchet and of drifting.
#pragma once

// The swapper's tables, taken with the search memory (set_slmem mode 1).
void sl_swap_memory();
// As tbrswap and sprswap (tbr 1 or 0): returns the score of the tree left.
double sl_tbr_spr_swapper(short* tree, int first_slot, int mode, int tbr);
// As perttbrswap.
void sl_pert_swapper(short* tree, int drifting, int maxmoves, int giveupperc);
// The drift test of one move worse_by above the current score, with its
// relative fit difference and a chance of 0-99: true when the move passes.
bool drift_passes(double worse_by, double relative, int chance);
