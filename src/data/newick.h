// Newick tree text: the reader entered from "procedure [", the tree text of
// NEXUS TREES blocks, and the writers of "export".
#pragma once
#include <cstdint>

// --- tree-text state ----------------------------------------------------------------------
inline const int16_t* ttosav = nullptr;   // the tree savetreenexus writes

void read_newick_trees();
void savetreenexus(int node);
void savetagtonexus(int node);
void save_pure_newick(int tags);
