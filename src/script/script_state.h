// Settings and state of the scripting language as the rest of the program
// reads it. One row per global, X(life, type, name, default) or A(life, type,
// name, [dims], default), then what it holds and the command that sets it;
// shell/state_block.h says what the life column means.
#pragma once
#include "shell/state_block.h"

#define SCRIPT_STATE(X, A) \
    X(setting, int, domacros, 0)                             /* the scripting language is on; "macro" */ \
    X(state, int, ignore_quotes, 0)                          /* the scripting reader expands nothing */ \
    X(state, int, addatvar, 0)                               /* private-variable offset */ \
    X(state, int, curse_recs_level, 0)                       /* depth of nested iterations over reconstructions */ \
    X(state, char**, cursinsts, nullptr)                     /* per iteration depth, the commands run at each step */ \
    X(state, int, gkeep_reconstructing, 0)                   /* the iteration over reconstructions goes on */ \
    X(state, int, allow_hold_for_forfiles, 0)                /* a file loop allows the tree buffer to be resized */ \
    X(state, int, write_tables_to_arrays, 0)                 /* "maketable": the next tables go to a user array */

VUK_STATE_BLOCK(SCRIPT_STATE, script)
