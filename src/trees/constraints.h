// Topological constraints: positive and negative groups as matrices of 2-bit
// codes (1 outside, 2 inside, 3 floating), one slot per constraint, and one
// tree constraint; the commands "force" and "constrain"; the steps of the
// constraint pseudo-characters on a tree and the constraints a tree fails.
#pragma once
#include "trees/trees_state.h"
#include <cstdint>

void forcecom();
void constraincom();
void reportconst(int star);
void rdgroups(uint32_t*** cmat, int* count, int* width);
void softconst(int kind, int tree);
void rdtreeconst();
void display_constraint_parents(int node);
void constraint_steps(const short* tree, uint32_t** cmat, uint16_t* steps, int width, int up);
// Per negative constraint, whether tree decides it: two of its taxa and two
// others are in the tree (floating taxa aside). With one of either no tree
// can meet or break it: it is left out, with a warning the first time.
void canbenonmono(const short* tree, unsigned char* flags);
// The warning that negative constraint k is left out, once per "force".
void warn_negative_left_out(int k);
int num_failed_constraints(const short* tree);
void mark_constnodz_to_keep(short* tree, short* marks);
int mono_isok(short* tree);
bool singlemono(const short* tree, int g, const short* sizes, int present);  // group g of the tree constraint
void monocom();
