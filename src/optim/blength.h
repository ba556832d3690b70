// Branch lengths and collapsing costs ("blength"), and the automatic
// suboptimal value drawn from the collapsing costs.
#pragma once

void blengthcom();
// The cost of collapsing each internal branch of tree number treeno (one real
// per node slot; -1 for the root, its branches and unused slots).
void save_min_collapsing_costs(int treeno, double* costs);
// Reads a tree number and an optional "/" proportion, and returns the
// collapsing cost that leaves that proportion of the tree's groups standing
// (the largest cost without a proportion).
double auto_suboptimal_value();
