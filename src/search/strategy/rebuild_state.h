// Settings of tree rebuilding, set by "rebuild" and read by the combined
// search driver. One row per global, X(life, type, name, default), as in
// strategy_state.h.
#pragma once
#include "shell/state_block.h"

#define REBUILD_STATE(X, A) \
    X(setting, int, rebuild_cycles, 4000)             /* cycles per round; "cycles" */ \
    X(setting, int, rebuild_maxclip, 20)              /* clades to clip, percent of the taxa; "pclip" */ \
    X(setting, int, rebuild_abs_clips, 0)             /* absolute upper number of clades to clip; "clip" */ \
    X(setting, int, rebuild_abs_min, 0)               /* absolute lower number of clades to clip; "clip" */ \
    X(setting, int, rebuild_maxsz, 10)                /* largest clade to clip, percent of the taxa; "psize" */ \
    X(setting, int, rebuild_abs_max, 1)               /* largest clade to clip, in taxa; "size" */ \
    X(setting, int, rebuild_ancestors_first, 1)       /* clipped ancestors go back first; "ancfirst" */ \
    X(setting, int, rebuild_reset, 500)               /* cycles off the best before going back to it; "reset" */ \
    X(setting, double, excess_to_reset, 5.0)          /* excess that counts a cycle as off the best; "reset N+X" */ \
    X(setting, int, rebuild_numhybrid, 6)             /* rounds of hybridization; "hybrid" */ \
    X(setting, int, rebuild_samplesize, 50)           /* trees per round for hybridization; "sample" */ \
    X(setting, int, rebuild_dumpexcess, 1)            /* keep a tenth of the sample after hybridizing; "dump" */ \
    X(setting, int, rebuild_keepalltrees, 0)          /* keep every tree found; "keep" */ \
    X(setting, double, rebuild_giveupscore, 0.0)      /* stop at a score at or below this; "findscore" */ \
    X(state, int, rebuildsdone, 0)                    /* cycles done by the last rebuild, all rounds */ \
    X(state, int, hybrid_cycles_done, 0)              /* rounds of hybridization it did */

VUK_STATE_BLOCK(REBUILD_STATE, rebuild)
