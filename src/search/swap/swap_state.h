// Settings and state of tree building and branch swapping: the search
// bracket, swapping, search collapsing, the filter lists, the trees in memory
// and the Wagner addition sequences. One row per global, X(life, type, name,
// default) or A(life, type, name, [dims], default), then what it holds and the
// command that sets it; shell/state_block.h says what the life column means.
#pragma once
#include "optim/optim_state.h"
#include "shell/state_block.h"
#include <cstdint>

struct flo_rec;

using swapper_fn = double (*)(short* tree, int first_slot, int mode);
// A swapper that takes over a whole swap (last argument: 1 TBR, 0 SPR).
using swapper_handover_fn = double (*)(short* tree, int first_slot, int mode, int tbr);
using schcollapser_fn = void (*)(short* tree, short* support);
double tbrswap(short* tree, int first_slot, int mode);
void schnocollapser(short* tree, short* support);

#define SWAP_STATE(X, A) \
    /* --- the search bracket --- */ \
    X(state, int, real_maxtrees, 100)                        /* the user's maxtrees while a search lowers it */ \
    X(state, int64_t, acceprearrangs, 0)                     /* rearrangements accepted */ \
    X(state, int, sub_replication, -1) \
    X(state, int, autoxmulting, 0) \
    X(state, int, saved_use_constraints, 0)                  /* constraint flags around temporary constraints */ \
    X(state, int, saved_use_treeconstraints, 0) \
    /* --- swapping --- */ \
    X(state, int, store_swaps_for_bremer, 0)                 /* the next swap records Bremer differences */ \
    X(state, int, use_prearrangs, 0)                         /* 2: the next TBR swap uses a prearranged clip order */ \
    X(state, int, randomize_clipping_sequence, 0)            /* clip in random order */ \
    X(state, int, use_safe_unclip, 0)                        /* full re-evaluation after each accepted move */ \
    X(state, int, user_cuts_for_report, 0)                   /* status line every this many clips, 0 default */ \
    X(state, int, now_being_swapped, -1)                     /* slot of the tree in memory being swapped, -1 none */ \
    X(state, int, tbr_distlim, 0)                            /* move limit of swapping, 0 none */ \
    X(state, int, mark_the_floaters, 0)                      /* the next swap records floating taxa */ \
    X(state, double, bremer_compval, 0)                      /* score of the tree whose supports are measured */ \
    X(state, int, clip_report_interval, 10)                  /* the status line is offered before every this many clips */ \
    X(setting, double, sprdiff_kkk, 0.1)                     /* constant K of the weights of SPR-distance moves; "sprdiff [" */ \
    X(setting, int, forbid_time_viols, 0)                    /* SPR-distance moves onto the path to the root refused; "sprdiff:" */ \
    X(data, short*, sprdiff_unchgd_tree, nullptr)            /* the tree after the last applied SPR-distance move */ \
    X(data, short*, prearranglist, nullptr)                  /* clip order (hinod entries), null for node order */ \
    X(data, flo_rec*, flolis, nullptr)                       /* per node, while the floating taxa are marked */ \
    /* swappers that take a whole swap over: self-weighting and landmark characters; */ \
    /* their owners install them, and while one is absent its switch is never on in a swap */ \
    X(state, swapper_handover_fn, sl_swapper, nullptr) \
    X(state, schcollapser_fn, sl_collapser, nullptr)        /* the search collapser of self-weighting */ \
    X(state, swapper_handover_fn, landmark_swapper, nullptr) \
    /* --- collapsing during a search --- */ \
    X(state, collapse_rule, collapse_level, collapse_none)   /* rule in force during a search (set_collapse_level) */ \
    X(setting, unsigned char, quick_collapse, 1)             /* moves inside collapsed regions checked against the swapped tree alone; "qcollapse" */ \
    X(state, schcollapser_fn, schcollapser, schnocollapser)  /* the collapser in force; set_collapse_level */ \
    X(state, int, landtree_to_set, 0)                        /* landmark support marks the collapsers read: 0 those of the last full evaluation, 1 + i (while a move checker collapses its tree) those of the exact score of destination record i */ \
    /* --- filter lists (rebuilt for every cluster pair) --- */ \
    X(state, int, and_nc2, 0)                                /* list length after the 2-bit words */ \
    X(state, int, and_nc4, 0)                                /* after the 4-bit words */ \
    X(state, int, and_nc8, 0)                                /* after the 8-bit words (the whole packed part) */ \
    X(state, int, and_nc16, 0)                               /* 16-bit characters listed */ \
    X(state, int, and_nc32, 0)                               /* 32-bit characters listed */ \
    X(state, int, and_steps, 0)                              /* certain steps */ \
    X(state, int, safe_and_nc2, 0)                           /* the same for the careful list */ \
    X(state, int, safe_and_nc4, 0) \
    X(state, int, safe_and_nc8, 0) \
    X(state, int, safe_and_nc16, 0) \
    X(state, int, safe_and_nc32, 0) \
    X(state, int, safe_and_steps, 0) \
    /* --- trees in memory --- */ \
    X(state, double, startscore, 0)                          /* best score found by the last clean_mem_trees */ \
    X(state, double, ref_sl_score, -1)                       /* score prepared by the self-weighting swapper (-1 none) */ \
    X(state, int, unscored_by_stop, 0)                       /* a stop may have left trees of memory unscored (note_unscored_trees) */ \
    /* --- Wagner trees --- */ \
    X(setting, int, informative_addseqs, 0)                  /* sequences chosen for informativeness; "mult: ias" */ \
    X(setting, int, selected_addseqs, 0)                     /* selected sequences; "mult: sas / cas / fas" */ \
    X(setting, int, use_minimum_addseq, 0)                   /* 0 "sas", 1 "cas", 2 "fas" */ \
    X(setting, int, cluster_wagner, 0)                       /* node-cluster Wagner trees from this many taxa; "mult: wcluster" */ \
    X(state, int, ignorelong, 0)                             /* supports stored while swapping: 0 absolute or "[", 1 "]" (only trees within the absolute support), 2 combined */ \
    X(state, int, land_slower_wagner, 0)                     /* landmark points re-optimized after each join */

VUK_STATE_BLOCK(SWAP_STATE, swap)
