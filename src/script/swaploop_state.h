// State of the scripting loops over rearrangements and over the trees of a
// branch and bound: the base tree and the progress the internal expressions
// "percswap", "bbtax" and "bbfull" read. One row per global, as in
// shell/state_block.h; the per-node arrays live in scripting memory while a
// loop runs.
#pragma once
#include "script/script_state.h"

#define SWAPLOOP_GLOBALS(X, A) \
    X(state, short*, sap, nullptr)                           /* tree a rearrangement or branch-and-bound loop works on */ \
    X(state, int, atcli, 0)                                  /* clipping positions passed (sprit, tbrit) or 5-taxon trees passed (bandb) */ \
    X(state, int, thisisalltrees, 0)                         /* the running loop is "bandb" */ \
    X(state, int, bandbnum, 0)                               /* taxa in the present tree of "bandb" */ \
    X(state, int, bandbmax, 0)                               /* taxa "bandb" places */ \
    X(state, int, bandbcut, 0)                               /* 1 "cutbranch", 2 "endbranch" in the present run */ \
    X(state, unsigned char, swapended, 0)                    /* "endswap" (or a stopped command) ended the loop */
VUK_STATE_BLOCK(SWAPLOOP_GLOBALS, swaploop)
