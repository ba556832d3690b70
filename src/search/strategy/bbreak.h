// Branch swapping of the trees in memory ("bbreak") and the swapping settings
// it sets, which every swapper reads.
#pragma once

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
inline int user_wants_ands = 0;           // node clusters use the union/intersection filters; "inters"
inline int use_ordering = 0;              // the filters also reorder the characters; "inters 2"
inline int clustersize = 15;              // nodes per node cluster, 3-100; min(nt, 15) after reading data

void bbreakcom();
