// Branch swapping of the trees in memory ("bbreak") and the swapping settings
// it sets, which every swapper reads.
#pragma once
#include "search/pack/schdata.h"  // clustersize, user_wants_ands, use_ordering

// --- swapping settings (kept between commands) ------------------------------------------------
inline unsigned char bbreak_use_spr = 0;  // bbreak swaps with SPR; "spr", "tbr"
inline unsigned char bbreak_nomulpars = 0; // one tree per tree swapped; "mulpars", "nomulpars"
inline unsigned char bbreak_fillonly = 0; // stop when the tree buffer is full; "fillonly"
inline int use_prearrangs = 0;            // clip first where improvement is likeliest; 2: build the order; "preproc"
inline int use_safe_unclip = 0;           // safe update of the node buffers after a better tree; "safe"
inline int skip_spr_phase = 1;            // no SPR before TBR when a replication keeps one tree; "skipspr"
inline int use_late_plandsch_errmarg = 0; // landmark error margin restarts for the first tree; "stratswap"
inline int tbr_distlim = 0;               // TBR moves within N nodes of the clip, 0 none; "limit"
inline int randomize_clipping_sequence = 0; // clip in random order; "randclip"

void bbreakcom();
