// State of the C-script interface as the rest of the program reads it. One
// row per global, X(life, type, name, default) or A(life, type, name, [dims],
// default), then what it holds; shell/state_block.h says what the life column
// means.
#pragma once
#include "shell/state_block.h"

#define CSCRIPT_STATE(X, A) \
    X(state, int, doing_pico_progress, 0)                    /* inside a script's progress callback */

VUK_STATE_BLOCK(CSCRIPT_STATE, cscript)
