// Branch swapping of the trees in memory ("bbreak") and the swapping settings
// it sets, which every swapper reads.
#pragma once
#include "search/strategy/strategy_state.h"
#include "search/pack/schdata.h"    // clustersize, user_wants_ands, use_ordering
#include "search/swap/swappers.h"   // the settings the swappers own

void bbreakcom();
