// Reconstructions and change counts under self-weighting, for "recons" and
// "change" (the optimization core calls them through its hooks).
#pragma once
#include <cstdint>

// Prints every optimal self-weighted reconstruction of character c on tree
// number tree_number (data numbering), each with its changes and a diagram;
// the cells of the internal nodes are overwritten. Returns 1.
int slfwt_allrecons(int tree_number, int c);
// The fewest (sign '-') or most changes from a state of from to a state of
// to over the optimal reconstructions of character c on tree.
int sl_countrans(int sign, int c, uint32_t from, uint32_t to, const short* tree);
