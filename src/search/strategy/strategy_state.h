// Settings and state of the search strategies: "bbreak" and "mult" settings
// and the recursion of sectorial searches. One row per global, X(life, type,
// name, default) or A(life, type, name, [dims], default), then what it holds
// and the command that sets it; shell/state_block.h says what the life column
// means.
#pragma once
#include "search/swap/swap_state.h"

// The six "mult" settings saved around an inner command block.
struct saved_mult_settings_rec {
    swapper_fn swapper;
    int ratchet_iters;
    int drift;
    int hold;
    int selected;
    int replications;
};

#define STRATEGY_STATE(X, A) \
    /* --- swapping settings of "bbreak" (kept between commands) --- */ \
    X(setting, unsigned char, bbreak_use_spr, 0)             /* bbreak swaps with SPR; "spr", "tbr" */ \
    X(setting, unsigned char, bbreak_nomulpars, 0)           /* one tree per tree swapped; "mulpars", "nomulpars" */ \
    X(setting, unsigned char, bbreak_fillonly, 0)            /* stop when the tree buffer is full; "fillonly" */ \
    X(setting, int, skip_spr_phase, 1)                       /* no SPR before TBR when a replication keeps one tree; "skipspr" */ \
    X(setting, int, use_late_plandsch_errmarg, 0)            /* landmark error margin restarts for the first tree; "stratswap" */ \
    X(state, int, cutswapis, 0)                              /* tree at which the last bbreak stopped */ \
    /* --- "mult" settings (kept between commands) --- */ \
    X(setting, int, mult_replications, 10)                   /* replications; "mult N", "replications" */ \
    X(setting, int, mult_hold, 10)                           /* trees kept per replication; "hold" */ \
    X(setting, swapper_fn, mult_swapper, tbrswap)            /* null: Wagner trees only; "wagner", "spr", "tbr" */ \
    X(setting, int, mult_ratchet_iters, 0)                   /* ratchet iterations per replication; "ratchet", "noratchet" */ \
    X(setting, int, mult_drift, 0)                           /* tree drifting per replication; "drift", "nodrift" */ \
    X(setting, unsigned char, mult_keepall, 0)               /* no final cleaning; "keepall", "nokeepall" */ \
    X(state, int, macro_last_numhits, 0)                     /* hits of the best score in the last mult */ \
    X(state, saved_mult_settings_rec, saved_mult_settings, {}) /* copy made by collect_and_reset_mult_options(1) */ \
    /* --- sectorial searches --- */ \
    X(state, int, ss_recurse_level, 0)                       /* depth of a recursive sectorial search */ \
    X(state, int, use_user_ss_insts, 0)                      /* user commands run inside sectors */ \
    X(state, int, slave_running_a_sector, 0)                 /* a slave works on reduced sector data */

VUK_STATE_BLOCK(STRATEGY_STATE, strategy)
