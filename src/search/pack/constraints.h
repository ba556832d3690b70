// Topological constraints during searches: positive and negative groups as
// 2-bit pseudo-characters (sixteen to a word) with a Fitch down pass and a
// step count per group, and the tree constraint as fixed nodes of the tree.
#pragma once
#include "search/pack/pack_state.h"
#include "search/pack/schdata.h"
#include <cstdint>

void pack_constraints();
int repack_consts(uint32_t** matrix, int count, int rowwords, node_sets_rec** sets, int* words, int* groups,
                  uint32_t** informative, bool positive);
void repack_treeconsts();
void chk_constraint_coherence();
void prepare_constraints(short* tree);
void mark_fixed_nodes();
int do_constraints_on_clip(int s, int c, int* limit);
void do_constraints_on_unclip(int x, int c, int flag);
void creoptimize(int x, int stop, int count, node_sets_rec* sets);
int isavalidpos(int c, int t);
int givemenode(int t);
void init_matconsts(int count, node_sets_rec* sets, int32_t* steps, uint32_t* sets2, uint32_t* singles);
void init_treeconsts();
void check_addition_sequence();
// Down words of pseudo-characters at x from those of nodes a and b (which
// need not be x's descendants), counting the steps of each group into steps.
void putcdn(int x, int a, int b, int count, node_sets_rec* sets, int32_t* steps);
void pseudo_full_passes(int count, node_sets_rec* sets, int32_t* steps, int listed);
// The positive pseudo-characters of a move checker: their sets and steps
// saved (positive_sets_words words) and put back around the moves it applies,
// and their full passes over sch_curtree with a move applied.
uint32_t positive_sets_words();
void save_positive_sets(uint32_t* into);
void restore_positive_sets(uint32_t* from);
void positive_sets_of_tree();
// Whether every positive group takes one step at most and every negative
// group two or more on a whole search tree, from full passes (which leave
// the groups' sets and counts those of the tree).
bool groups_hold(short* tree);
