// Settings and state of the scripting language's control flow beyond the
// rows of script/script_state.h: the loop base put aside, the exit status of
// procedures, the scripting random generator and the walk of a whole-array
// operation. One row per global; shell/state_block.h says what the life
// column means.
#pragma once
#include "script/script_state.h"
#include <cstdint>

#define CONTROL_STATE(X, A) \
    X(state, int, interrupted_loop, 0)                       /* a slave's master interrupted its loop */ \
    X(state, double, last_exstatus, 0)                       /* exit status set by "return" */ \
    X(state, int32_t, seed, 1)                               /* state of the scripting random generator; "macseed" */ \
    X(state, int, dimdepth, 0)                               /* level a whole-array operation walks */
VUK_STATE_BLOCK(CONTROL_STATE, control)
