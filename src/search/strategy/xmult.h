// The combined search driver "xmult": rounds of replications (Wagner trees,
// SPR and TBR, sectorial searches, ratchet and drifting) whose trees are
// fused or hybridized until the target score is hit; its settings, option
// words, settings text and search levels.
#pragma once
#include "search/strategy/strategy_state.h"

void xmultcom();
// Reads the options after '=', ':' or '/' (the character not yet consumed);
// shows the settings when ';' follows at once. Returns the words read.
int set_xmult_options();
void show_xmult_options();
// Sets the level and the parameters it derives for the given number of taxa.
void calculate_search_parms(double level, double taxa);
// The level check: difficult rounds of an interval raise or lower the search.
void reset_search_parms(int difficult, int interval, int adjust);
// The automatic settings of the driver for a data set of nt taxa just read.
void xmult_autoset();
