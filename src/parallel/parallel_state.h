// State of the parallel mode as the rest of the program reads it. One row per
// global, X(life, type, name, default) or A(life, type, name, [dims],
// default), then what it holds; shell/state_block.h says what the life column
// means.
#pragma once
#include "shell/state_block.h"
#include <cstdint>

#define PARALLEL_STATE(X, A) \
    X(state, int, no_further_ado, 0)                         /* quit without sending results */ \
    X(state, int, slave_in_error, 0) \
    X(state, int, calling_from_cmd_loop, 0) \
    X(state, int, slave_on_ptbr, 0)

VUK_STATE_BLOCK(PARALLEL_STATE, parallel)
