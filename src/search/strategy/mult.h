// Replicated searches ("mult"): Wagner trees with seeds of their own, each
// improved by SPR and TBR, keeping a share of the tree buffer per replication.
// The settings also choose the addition sequence of every Wagner tree.
#pragma once
#include "search/strategy/strategy_state.h"

#include "search/swap/swappers.h"
#include "search/swap/wagner.h"  // the addition-sequence settings

constexpr int ALL_ACTIVE_TAXA = 1000000000; // look-ahead of all taxa
constexpr int MAX_MULT_REPLICATIONS = 100000;

void multcom();
int set_mult_options();
void show_mult_options();
void collect_and_reset_mult_options(int save);
