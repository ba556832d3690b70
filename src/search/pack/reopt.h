// Incremental re-optimization after a join, a clip or a move: down sets on
// the path to the root, stopping where they come out unchanged, then final and
// branch sets downwards only where final sets change; one walk per cell,
// unpacked field and continuous character, and per step-matrix character.
#pragma once
#include "search/pack/pack_state.h"

void reoptimize_after_move(int a, int c);
void limited_reoptimize_after_move(int a, int c);
void redo_downpass_to_node(int a, int stop);
void add_unpacked_to_cluster(int x, int with_cells);
void reoptimize_sankoff_to_root(int a, int c, bool clusters);
