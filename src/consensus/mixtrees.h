// Supertrees of trees with different taxa ("mixtrees") and group insertion ("tzert").
#pragma once

// The tree of every group of x and every group of y that contradicts none of x's.
void zert_groups_onto_tree(const short* x, const short* y, short* result);
void tzertcom();
void mixtreescom();
