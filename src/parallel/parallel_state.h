// State of the parallel mode as the rest of the program reads it. One row per
// global, X(life, type, name, default) or A(life, type, name, [dims],
// default), then what it holds; shell/state_block.h says what the life column
// means.
#pragma once
#include "shell/state_block.h"
#include <cstdint>

#define PARALLEL_STATE(X, A) \
    X(state, int, no_further_ado, 0)                         /* quit without sending results */ \
    X(state, int, slave_in_error, 0) \
    X(state, int, rewind_instructions, 0)                    /* a slave re-reads its instructions */ \
    X(state, int, just_rewinded, 0) \
    X(state, int, calling_from_cmd_loop, 0) \
    X(state, int, monitoring, 0)                             /* 2 returns to 0 at every arena request */ \
    X(state, int, slave_on_ptbr, 0) \
    X(state, int, myhostnum, 0)                              /* this process's host */ \
    X(state, int, parenthostnum, 0)                          /* the parent's host (slaves) */ \
    X(state, uint32_t*, hostgroup, nullptr)                  /* per host, bit g = member of host group g */ \
    X(state, char**, hostgroupname, nullptr)                 /* 32 names, or null without the parallel mode */ \
    X(state, int, setting_dido_tag, -1)                      /* tag whose instructions a slave is being moved to; -1 none */ \
    X(state, int, attag, 0)                                  /* the instruction tag a slave reached last */ \
    X(state, int, skiptotag, 0)                              /* look for the tag only after the current position */

VUK_STATE_BLOCK(PARALLEL_STATE, parallel)
