// Tree hybridization: exchanges between two trees of pieces whose taxa need
// not be the same in both (the taxa a piece leaves out are added back by
// Wagner addition), the genetic algorithm that runs them over a list of
// trees, the command "hybrid" and the completion of trees lacking taxa.
#pragma once
#include "search/strategy/strategy_state.h"

// Buffers of hybridization for the trees of the current numbering (`taxa`
// taxa, `nodes` node slots), low in the arena; capacity 0 omits the work
// arrays of the sort of a list.
void assign_memory_for_hybrid(int capacity, int taxa, int nodes);
// The genetic algorithm on the *count trees of a list (search numbering);
// entries from *count up to capacity point to free slots. Returns the best
// score; *count becomes the trees in the list. Scores, when given, hold the
// scores of the trees listed (NO_SCORE unknown), taken where a stop cuts a
// self-weighted scoring, and receive those of the list on return.
double hybridize_tree_set(int* count, short** list, int per_round, int capacity, int swap, double target,
                          double* scores = nullptr);
// The fuse-proportion score of a list; not a number for fewer than two trees.
double calculate_fuse_props(short* const* list, int n);
// Completes a hybrid (search numbering) and, with swap, improves it by TBR;
// the tree is left in canonical numbering. Returns its score, NO_SCORE when a
// stop cut the completion (the tree lacks taxa) or its scoring.
double tree_completion(short* tree, int swap);
// Shuffles the n trees of a list, then sorts their contents by score.
void mini_sort(int n, short** list);
void hybridcom();
// Completes tree N of memory; mode '*' also swaps it. False when a stop cut
// the completion: the tree is then as it was.
bool complete_and_improve(int N, int mode);
