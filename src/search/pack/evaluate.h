// Full evaluation of a search tree on the packed data: the down pass with
// steps, and the up pass that leaves final and branch sets for the checkers.
#pragma once
#include "search/pack/pack_state.h"
#include <cstdint>

using dodn_fn = int (*)(int node);

double schoptimize(short* tree, sch_mode mode);
// The down and up passes of the packed sets over the taxa a tree holds (a
// partial tree too), whatever the weighting: under self-weighting schoptimize
// scores whole trees by their own routine and leaves these sets untouched,
// but Wagner insertions are priced on them.
double partial_schoptimize(short* tree);
// Self-weighted optimization is in force: schoptimize hands the tree over to it.
bool self_weighted();
// The score of a tree that scored `had` after a step (a swapper, a sectorial
// search, the ratchet, drifting) that returned s: under self-weighting a
// step whose first scoring a stop cut returns NO_SCORE and leaves the tree as
// it took it, with the score it had.
double step_score(double had, double s);
int dodn_no_weights(int node);
int dodn_global_weights(int node);
int dodn_individual_weights(int node);
int dodn_zolf(int node);
int xdodn(int node);
void set_root_finals();
void doup(int node);
void xdoup(int node);
dodn_fn packed_down_function();
// Node v's down sets of the bit-packed and 16/32-bit characters anew from its
// descendants, each step adding delta (-1, 0 or 1) to its counter; 1 when no
// cell changed.
int fix_down_states_in_sector(int v, int delta);
void reset_step_counters();
void sankoff_down_step(int v, int j);
bool sankoff_up_step(int v, int j);
uint32_t sankoff_down_core(int v, int j, bool write_branches, bool* changed);
void cont_down_step(int v, int j, int* added);
bool cont_up_step(int v, int j);
