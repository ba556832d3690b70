// Branch swapping of the trees in memory ("bbreak") and the swapping settings
// it sets, which every swapper reads.
#pragma once
#include "search/strategy/strategy_state.h"
#include "search/pack/schdata.h"    // clustersize, user_wants_ands, use_ordering
#include "search/swap/swappers.h"   // the settings the swappers own

// The error margins of landmark configurations during searches are set by
// landmarks/ from its start-up routine: set again for the first tree of a
// replication, and measured (report: shown).
extern void (*landmark_margin_restart)();
extern void (*landmark_margin_measure)(int report, int flag);

void bbreakcom();
