// State of the C-script interface as the rest of the program reads it. One
// row per global, X(life, type, name, default) or A(life, type, name, [dims],
// default), then what it holds; shell/state_block.h says what the life column
// means.
#pragma once
#include "shell/state_block.h"

#define CSCRIPT_STATE(X, A) \
    X(state, int, running_pico, 0)                           /* a C script runs */ \
    X(state, int, doing_pico_progress, 0)                    /* inside a script's progress callback */ \
    X(state, int, save_tablevals_to_picoc, 0)                /* printed tables go to a script array */ \
    X(state, void*, ParseStateWas, nullptr)                  /* the interpreter's state when it sent commands */ \
    X(state, int, use_taxlist_from_pico, 0)                  /* a script's taxon selection replaces scopes */ \
    X(state, int, use_charlist_from_pico, 0)                 /* the same for characters */ \
    X(state, int, use_treelist_from_pico, 0)                 /* the same for trees */ \
    X(state, signed char*, taxlist_from_pico, nullptr)       /* one byte per taxon */ \
    X(state, signed char*, charlist_from_pico, nullptr)      /* one byte per character */ \
    X(state, signed char*, treelist_from_pico, nullptr)      /* one byte per tree */

VUK_STATE_BLOCK(CSCRIPT_STATE, cscript)
