// Settings and state of consensus, support and tree comparison: the group
// table and node sets of one calculation, and the support settings. One row
// per global, X(life, type, name, default) or A(life, type, name, [dims],
// default), then what it holds and the command that sets it;
// shell/state_block.h says what the life column means.
#pragma once
#include "shell/state_block.h"
#include <cstdint>

struct group_rec;

#define CONSENSUS_STATE(X, A) \
    /* --- group table and node sets (valid during one calculation) --- */ \
    X(data, const short*, bistree, nullptr)                  /* the tree whose node sets are computed */ \
    X(state, int, nodcnt, 0)                                 /* node slots in use in bistree (its entry nt) */ \
    X(state, int, bitwords, 0)                               /* words of a taxon set: (nt+31)/32 */ \
    X(data, uint32_t**, nodbits, nullptr)                    /* per node of bistree its set (nodz rows) */ \
    X(data, short*, nodtaxa, nullptr)                        /* per node of bistree its included taxa */ \
    X(data, group_rec*, gsstored, nullptr)                   /* the groups stored (high end of the arena) */ \
    X(data, uint32_t**, gsbits, nullptr)                     /* their sets (row table at the low end) */ \
    X(state, int, gsnum, 0)                                  /* groups stored */ \
    X(state, int, gsroom, 0)                                 /* entries allocated */ \
    X(state, int, gsmincount, 0)                             /* count a group needs to match and to become a node */ \
    X(state, int, consnt, 0)                                 /* taxa taking part (nt less the excluded) */ \
    X(state, int, storenomore, 0)                            /* addgroups counts but stores no new groups */ \
    X(state, int, excluding_taxa, 0)                         /* some taxa are left out of this calculation */ \
    X(state, double, dblcut, 0)                              /* value a group needs in formtree_doublep */ \
    /* --- consensus settings (ignore_unshared_taxa, "unshared", lives with the tree reader) --- */ \
    X(setting, int, use_low_budget_only, 0)                  /* always the low-memory algorithms; "nelsen <" / "nelsen >" */ \
    X(state, int, lowmem_noted, 0)                           /* the low-memory note was printed in this run */ \
    /* --- combined Bremer supports (read by swap-based supports) --- */ \
    X(state, int, ignorelong, 0)                             /* 2 = combined supports */ \
    X(setting, double, bremer_combine_prob, 0.36)            /* probability of the combined supports */ \
    X(setting, double, bremer_combine_ultrafactor, 1.0)      /* factor of the combined supports */ \
    X(setting, int, use_alt_combrem, 0)                      /* which combination formula */

VUK_STATE_BLOCK(CONSENSUS_STATE, consensus)
