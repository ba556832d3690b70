// State of the C-script interface as the rest of the program reads it. One
// row per global, X(life, type, name, default) or A(life, type, name, [dims],
// default), then what it holds; shell/state_block.h says what the life column
// means.
#pragma once
#include "shell/state_block.h"

#define CSCRIPT_STATE(X, A) \
    X(setting, int, safe_pico_mem, 5000)                     /* slots of tracked memory; 0 no tracking; "runc [" */ \
    X(state, int, piconsole_file, 0)                         /* the script text comes from the command input */ \
    X(state, int, doing_pico_progress, 0)                    /* inside a script's progress callback */ \
    X(state, int, script_line, 0)                            /* line of the script's last library call */ \
    X(state, const char*, script_file, nullptr)              /* name the running script's errors give */ \
    X(state, const char*, script_text, nullptr)              /* its source text (for the error line) */ \
    X(state, int, doing_c_swap, 0)                           /* swaptree is running */ \
    X(state, double, dP_percswap, 0)                         /* percentage of swaptree done; "percswap" */ \
    X(state, void*, log_bounce, nullptr)                     /* log stream to restore after vuklog */ \
    X(state, int, data_sets_laid_out, 0)                     /* count of data sets laid out; swaptree sees a new one */

VUK_STATE_BLOCK(CSCRIPT_STATE, cscript)
