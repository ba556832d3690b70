// Settings of self-weighted (auto-weighted) optimization and of its swappers,
// set and shown by "slfwt" (switching it on is "zolf +", doautowt in optim's
// block), and the record in which they travel to parallel tasks. One row per
// global, X(life, type, name, default), then what it holds and its keyword;
// shell/state_block.h says what the life column means. slquickrat, read by
// the ratchet and drift, is a row of the strategy block.
#pragma once
#include "shell/state_block.h"

#define SELFWT_STATE(X, A) \
    X(setting, double, SLERRMARGIN, 0.5)       /* error margin of the swappers' estimates; "errmargin" */ \
    X(setting, int, sl_maxdist_above, 6)       /* counted nodes above whose states join an allowed set; "maxdist" */ \
    X(setting, int, sl_maxdist_below, 3)       /* counted nodes below whose collected sets join it */ \
    X(setting, int, sl_maxrepeat, 8)           /* repeat count that restricts a node to its repeat side; "maxrepeat" */ \
    X(setting, int, sl_setlim, 4)              /* state sets delimited from this many states; "setlim" */ \
    X(setting, int, sl_exops, 5)               /* changes restricted from this many states; "exops" */ \
    X(setting, double, sl_tolerance, 1e-10)    /* reconstructions this near the best are optimal; "tolerance" */ \
    X(setting, int, sl_maxtbr, 5)              /* reroot distance of a clipped clade, 0 none; "maxtbr" */ \
    X(setting, int, sl_autotune, 1)            /* 0 off, 1 tune the margin in a swap, 2 keep it; "autotune" */ \
    X(setting, int, sl_timeout, 3600)          /* seconds for one character's search, 0 none; "timeout" */ \
    X(setting, int, numbackbuf, 0)             /* trees in the swappers' ring of recent trees; "backbuf" */ \
    X(setting, int, sl_useminset, 0)           /* allowed sets start from the first reconstruction; "useminset" */ \
    X(setting, unsigned char, sl_polymissing, 0) /* polymorphic cells read as missing; "nopolymorphisms" */ \
    X(setting, unsigned char, sl_verbose, 0)   /* progress messages of the optimizer; "verbose" */ \
    X(state, int, slcutnode, -1)               /* node whose branch below carries no change (swappers), -1 none */ \
    X(state, int, slcutanc, -1)                /* node the passes skip (swappers), -1 none */

VUK_STATE_BLOCK(SELFWT_STATE, selfwt)

// The settings a master sends its parallel tasks, as 13 doubles in this order.
struct slfwt_transfer_rec {
    double quickrat;
    double maxdist_above;
    double maxdist_below;
    double maxrepeat;
    double useminset;
    double setlim;
    double exops;
    double tolerance;
    double maxtbr;
    double autotune;
    double timeout;
    double errmargin;
    double backbuf;
};
constexpr int SLFWT_TRANSFER_VALUES = 13;
static_assert(sizeof(slfwt_transfer_rec) == SLFWT_TRANSFER_VALUES * sizeof(double));

void set_transfer_sl_vals(slfwt_transfer_rec* record);
// Takes the settings from a received record; false (nothing changed) when a
// value is not a number in its setting's range.
bool get_transfer_sl_vals(const slfwt_transfer_rec* record);
void slfwtoptions();
// Registers "slerrmarg" with the scripting language.
void slfwt_expressions();
