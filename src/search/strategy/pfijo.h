// The fixed-pinion search "pfijo": cycles of chunk searches on perturbed
// small data sets, TBR and drifting of the whole tree; its settings.
#pragma once
#include "search/strategy/strategy_state.h"

void pinon_fijocom();
int set_ratss_options();
void show_ratss_options();
// The cycles on one tree (search numbering) whose slot in memory is given;
// returns the best score reached on it.
double pinon_fijo(short* tree, int slot);
// One cycle's chunk phase on the tree.
void effect_pinon_fijo(short* tree);
// The perturbed small data set of the chunk based at root, whose nodes are
// the first count entries of waglist (terminals marked 2 in deslist).
int pinon_fijo_make_small_matrix(int root, int count);
