// The optimization memory: working rows for internal nodes, step-matrix cost
// vectors, the light packing (a bit-parallel copy of the characters that can
// be optimized many at a time) and the fit tables, all under opttag.
#pragma once
#include "data/data.h"
#include <cstdint>

// --- optimization memory state (built by optmem, released with opttag) ------------------
inline int light_nwords = 0;              // 32-bit words per node row
inline int light_nwords2 = 0;             // of them, words of sixteen 2-bit fields
inline int light_nfields = 0;             // 16 x 2-bit words + 8 x 4-bit words
inline int light_nfields2 = 0;            // real 2-bit fields (fillers excluded)
inline int light_nfields_used = 0;        // fields up to the last real 4-bit field
inline uint32_t* light_sets = nullptr;    // 2*nt rows of light_nwords words, by node number
inline uint32_t* light_unions = nullptr;  // one row per internal node (node - nt)
inline int* light_fieldchar = nullptr;    // character of each field (0 for fillers)
inline int* light_fieldsteps = nullptr;   // steps of each field in the last packed down pass
inline uint32_t* light_counters = nullptr; // nt + 1 words: polytomy counters
inline uint32_t* light_planes = nullptr;  // light_nwords x 16 words: step counters of a down pass
inline uint16_t** cost_matrix = nullptr;  // per character: nodz cost vectors (step matrices)
inline int* contpolylist = nullptr;       // per node: polytomy scratch of continuous passes
inline uint32_t* contvallist = nullptr;   // 2*nt candidate values of continuous passes

// Cost of a change from state `from` (ancestor) to state `to` (descendant).
inline int charcost(const charcode_rec& r, int from, int to) { return r.costs[from][to]; }
// A step-matrix character recoded from a hierarchy of characters; none exist
// until such recoding is built.
inline bool is_recoded_complex(const charcode_rec&) { return false; }

inline uint32_t* light_row(int node) { return light_sets + static_cast<long>(node) * light_nwords; }
inline uint32_t* light_union_row(int node) { return light_unions + static_cast<long>(node - nt) * light_nwords; }

void optmem();
void lightpack();
void gibi(const char* label, uint32_t word, int group, const char* separator);

// Cost vector of node v for step-matrix character c.
inline uint16_t* costvec(int c, int v) { return cost_matrix[c] + static_cast<long>(v) * charcodes[c].nstates; }
