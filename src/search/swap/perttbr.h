// The perturbation TBR of the ratchet and of tree drifting: one pass over the
// clip points in random order that moves the tree to equal, better or (in a
// drift pass) somewhat worse trees, changing it in place.
#pragma once
#include "shell/state_block.h"

// A perturbation swapper that takes a whole pass over (same arguments).
using pert_handover_fn = void (*)(short* tree, int drifting, int maxmoves, int giveupperc);

#define PERTTBR_STATE(X, A) \
    X(state, int, single_tree_island, 0)              /* the last plain pass took no move over all its clips */ \
    X(setting, double, dftxfactor, 3.0)               /* rejection factor of worse moves in a drift pass; "drift: xfactor" */ \
    /* the pass of self-weighting, installed by its owner (landmark characters */ \
    /* take the plain pass, which asks land_search for their part of each move) */ \
    X(state, pert_handover_fn, sl_perttbrswap, nullptr)

VUK_STATE_BLOCK(PERTTBR_STATE, perttbr)

// Perturbs tree: drifting 0 takes only moves that do not raise the score,
// else the drift rule; stops after maxmoves moves (the last one put in place
// without re-optimization) or once more than giveupperc percent of the clip
// points are done (0: no such limit).
void perttbrswap(short* tree, int drifting, int maxmoves, int giveupperc);
