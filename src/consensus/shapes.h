// Tree shapes: all distinct rooted binary shapes of the taxa as trees in memory.
#pragma once

// Replaces the trees in memory by every rooted shape of taxa 1..nt-1, each
// with taxon 0 as its sister, as far as the buffer holds them.
void generate_tree_shapes();
int count_tree_shapes(int n);             // rooted binary shapes of n leaves
