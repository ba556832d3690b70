// Settings and state of landmark data as the rest of the program reads them.
// One row per global, X(life, type, name, default) or A(life, type, name,
// [dims], default), then what it holds and the command that sets it;
// shell/state_block.h says what the life column means.
#pragma once
#include "shell/state_block.h"

#define LANDMARKS_STATE(X, A) \
    X(data, int, totlands, 0)                                /* landmark points in all configurations */ \
    X(data, int*, goestoland, nullptr)                       /* per character its configuration, -1 for others */ \
    X(state, int, avoid_all_wt_factors, 0)                   /* landmark points scored with weight 1 */

VUK_STATE_BLOCK(LANDMARKS_STATE, landmarks)
