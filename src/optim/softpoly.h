// Soft polytomies: each character scored on its best resolution of every
// polytomy, one down pass per character; also the minimum steps of a
// character on a bush, and the costs of collapsing branches for additive
// characters under implied weighting.
#pragma once
#include "optim/optim_state.h"
#include <cstdint>

double find_a_min(int c, int n);
double softpolyoptimize(const short* tree);
double charsoftpolyoptimize(const short* tree, int c);
void zolf_additive_cost_of_loosing_branch(int c, const short* tree, double* costs);
void no_autowt_sofpoly();
