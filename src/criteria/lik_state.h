// Settings and state of the likelihood calculations ("lset", "lik", "mkmap"
// and the likelihood expressions). One row per global, X(life, type, name,
// default) or A(life, type, name, [dims], default), then what it holds and the
// command that sets it; shell/state_block.h says what the life column means.
// The settings outlast new data sets; the state-space values are recomputed
// by every calculation.
#pragma once
#include "shell/state_block.h"

#define LIK_STATE(X, A) \
    /* --- "lset" --- */ \
    X(setting, int, global_morphospace, 1)                   /* 0 a state space per character, 1 the largest in the matrix, 2-64 that many states */ \
    X(setting, int, inpasses, 10)                            /* trials per branch of the Jukes-Cantor optimizer; "lset passes" */ \
    X(setting, int, outpasses, 10)                           /* passes over the branches of both optimizers; "lset passes" */ \
    X(setting, double, ldelta, 0.0001)                       /* a pass that gains less ends the optimization; "lset ldelta" */ \
    X(setting, double, delta, 0.0001)                        /* smallest step of the Jukes-Cantor optimizer; "lset bdelta" */ \
    X(setting, double, lik_chg_stren, -1.0)                  /* first step of the Mk optimizer, 0 or less for 0.0666; "lset speed" */ \
    X(setting, int, L_display_brlen, 0)                      /* tables of the expressions show 0 likelihoods, 1 branch lengths; "lset display" */ \
    X(setting, float, mkmap_cut, 0.0f)                       /* "mkmap =": states shown within this proportion of the best, 0 all */ \
    /* --- results outlasting a calculation --- */ \
    X(state, double, initial_error, 0)                       /* percent by which the first pass of "lik" predicted the last tree's value */ \
    X(state, int, gtotsmax, 0)                               /* states of the global state space of the last Mk-family calculation */ \
    X(state, double, lik_constadd, 0)                        /* 0.2 x taxa in the tree: the terminal scaling the Mk values take back */

VUK_STATE_BLOCK(LIK_STATE, lik)
