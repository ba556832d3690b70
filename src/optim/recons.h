// All most parsimonious reconstructions ("recons").
#pragma once
#include <functional>
#include <vector>

void reconscom();
// Calls found with the states of every node (internal nodes assigned, -1
// elsewhere) for each most parsimonious reconstruction of character c on the
// tree, in enumeration order; the tree must be optimized for c (final sets in
// the matrix), which the call leaves as it found it.
void each_reconstruction(const short* tree, int c, const std::function<void(const std::vector<int>&)>& found);
