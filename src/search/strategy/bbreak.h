// Branch swapping of the trees in memory ("bbreak") and the swapping settings
// it sets, which every swapper reads.
#pragma once
#include "search/pack/schdata.h"    // clustersize, user_wants_ands, use_ordering
#include "search/swap/swappers.h"   // the settings the swappers own

// --- swapping settings (kept between commands) ------------------------------------------------
inline unsigned char bbreak_use_spr = 0;  // bbreak swaps with SPR; "spr", "tbr"
inline unsigned char bbreak_nomulpars = 0; // one tree per tree swapped; "mulpars", "nomulpars"
inline unsigned char bbreak_fillonly = 0; // stop when the tree buffer is full; "fillonly"
inline int skip_spr_phase = 1;            // no SPR before TBR when a replication keeps one tree; "skipspr"
inline int use_late_plandsch_errmarg = 0; // landmark error margin restarts for the first tree; "stratswap"
inline int cutswapis = 0;                 // tree at which the last bbreak stopped

void bbreakcom();
