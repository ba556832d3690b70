// State of self-weighting, likelihood and cliques as the rest of the program
// reads it. One row per global, X(life, type, name, default) or A(life, type,
// name, [dims], default), then what it holds; shell/state_block.h says what
// the life column means.
#pragma once
#include "shell/state_block.h"

#define CRITERIA_STATE(X, A) \
    X(state, unsigned char, doautowt, 0)                     /* auto-weighted optimization; acts together with dozolf */

VUK_STATE_BLOCK(CRITERIA_STATE, criteria)
