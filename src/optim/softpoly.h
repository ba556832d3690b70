// Soft polytomies: each character scored on its best resolution of every
// polytomy, one down pass per character; also the minimum steps of a
// character on a bush, and the costs of collapsing branches for additive
// characters under implied weighting.
#pragma once
#include <cstdint>

// --- soft-polytomy state ------------------------------------------------------------------
inline int just_set_minmax = 0;           // find_a_min stores maximum steps instead of node sets
inline uint32_t* thresh_can_be_0 = nullptr; // per node: threshold variables that may be 0
inline uint32_t* thresh_can_be_1 = nullptr; // per node: threshold variables that may be 1
inline short* thresh_steps = nullptr;     // steps of each of 32 threshold variables
inline uint32_t* dapost = nullptr;        // distinct multi-state sets at one polytomy

double find_a_min(int c, int n);
double softpolyoptimize(const short* tree);
double charsoftpolyoptimize(const short* tree, int c);
void zolf_additive_cost_of_loosing_branch(int c, const short* tree, double* costs);
void no_autowt_sofpoly();
