// The optimization memory: working rows for internal nodes, step-matrix cost
// vectors, the light packing (a bit-parallel copy of the characters that can
// be optimized many at a time) and the fit tables, all under opttag.
#pragma once
#include "optim/optim_state.h"
#include "data/data.h"
#include <cstdint>

// Cost of a change from state `from` (ancestor) to state `to` (descendant).
inline int charcost(const charcode_rec& r, int from, int to) { return r.costs[from][to]; }
// A step-matrix character recoded from a hierarchy of characters ("smatrix &"
// leaves its former costs, above 0, in contmin).
inline bool is_recoded_complex(const charcode_rec& r) { return r.sankoff && !r.cont && r.contmin > 0; }

inline uint32_t* light_row(int node) { return light_sets + static_cast<long>(node) * light_nwords; }
inline uint32_t* light_union_row(int node) { return light_unions + static_cast<long>(node - nt) * light_nwords; }

void optmem();
void lightpack();
// Whether the memory counts every taxon of tree (it counts the active taxa
// only when it was built for implied weighting), and the refusal of a tree
// for which it does not.
bool counts_taxa_of(const short* tree);
void check_counted_taxa(const short* tree);

// Cost vector of node v for step-matrix character c.
inline uint16_t* costvec(int c, int v) { return cost_matrix[c] + static_cast<long>(v) * charcodes[c].nstates; }
