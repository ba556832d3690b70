// "iterrecs": a block of commands run for every most parsimonious
// reconstruction of one character on one tree (exhaustively, as a random
// sample of them, or by random resolution), with the states of the nodes in
// an array; the internal expression "recsteps".
#pragma once
#include "script/script_state.h"
#include <cstdint>

// The iteration in force; saved when a level starts and restored when it
// ends, so nested levels do not disturb each other.
#define ITERRECS_STATE(X, A) \
    X(state, int, gscorlim, 0)                               /* minimum cost under the forcing (continuous: thousandths) */ \
    X(state, double, dgscorlim, 0)                           /* the same in steps or units; "recsteps" */ \
    X(state, int, gatscore, 0)                               /* cost of the partial reconstruction */ \
    X(state, short*, gamblist, nullptr)                      /* the order in which nodes are assigned */ \
    X(state, int, gnumambs, 0)                               /* its length */ \
    X(state, int, gatamb, 0)                                 /* position in it */ \
    X(state, int, greconsnum, 0)                             /* reconstructions reported so far */ \
    X(state, int, gatsofar, 0)                               /* reconstructions seen by the sample */ \
    X(state, int, gatsample, 0)                              /* slots of the sample filled */ \
    X(state, short*, gcosts, nullptr)                        /* the level's cost matrix */ \
    X(state, int, gcharnum, 0)                               /* the character */ \
    X(state, int, gvarstart, 0)                              /* first cell of the target */ \
    X(state, int, giscontin, 0)                              /* the character is continuous */ \
    X(state, int, gdo_randop, 0)                             /* random resolutions ("\N"), 0 for none */ \
    X(state, int, gdoincdecs, 0)                             /* write differences ("+") */ \
    X(state, int, gincrease, 100000)                         /* step between continuous values, thousandths ("*D") */
VUK_STATE_BLOCK(ITERRECS_STATE, iterrecs)

// Option flags of effect_iterrecs.
constexpr int RECS_FORCE = 1;             // "&": states forced from the array or buffer
constexpr int RECS_SAMPLE = 2;            // "/N": random sample of N
constexpr int RECS_RANDOM = 4;            // "\N": N random resolutions
constexpr int RECS_STEP = 8;              // "*D": step between continuous values
constexpr int RECS_DIFFS = 16;            // "+": differences

void iterrecscom();
// The engine. With values null it reads tree, character, options, target
// and block from the input (the command); with a buffer of doubles (forced
// values in, per-node values out) it takes them from its arguments and calls
// the script function fname for each reconstruction (the C-script library,
// which has checked them). The step is d with RECS_SAMPLE or RECS_RANDOM,
// else n, in thousandths.
void effect_iterrecs(double* values, const char* fname, int tree, int character, int flags, int n, int d,
                     void* parser);
// Calls the script function fname with the value; a result of 0 ends the
// iteration. Set by the C-script subsystem; until then it answers that C
// scripts are not available.
extern void (*effect_iterrecs_C_call)(double value, const char* fname, void* parser);

