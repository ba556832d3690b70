// Reduced data of a sector: the packed data replaced, in the very globals the
// search uses, by a small data set whose terminals are nodes of the whole
// tree (taxa, subtrees standing as one terminal, and terminal 0 standing for
// the rest of the tree), and the return to the full data.
#pragma once
#include "shell/state_block.h"
#include <cstdint>

#define SECTOR_DATA_STATE(X, A) \
    X(data, short*, sectonod, nullptr)        /* whole-tree node of each reduced terminal (and node) */ \
    X(data, int, full_pack_saved, 0)          /* the full packed data wait to be put back */

VUK_STATE_BLOCK(SECTOR_DATA_STATE, sector_data)

// Installs the reduced data of the n terminals listed in sectonod: each takes
// the down sets (cells, cost vectors, intervals) its node holds now. Returns 1.
int pack_reduced_data(int n);
// 0: saves the full packed data; 2: forgets the saved data (the data in force
// become the data to return to); anything else: puts the saved data back.
void debuf_reduced_data(int mode);
// Under implied weighting, gives every reduced character the steps the whole
// tree has outside the sector: counts and lengths hold the counters of the
// whole tree; the reduced tree `tree` is scored and the differences go into
// the fixed extra steps, so the reduced fits are the fits of the whole tree.
void settle_outside_steps(const int32_t* counts, const int32_t* lengths, short* tree);
