// The node steps of the word-parallel incremental re-optimization over packed
// 64-bit words, in AVX-512. The re-optimization (search/pack/reopt.cpp) walks
// a block of up to 64 consecutive words of every node row at once, each word
// with a bit of a 64-bit mask; its plain steps are the reference, and these
// give the same rows word for word. A block starts at word k0 of each row;
// bits of m2, m4 and m8 mark its words of 2-, 4- and 8-bit fields. Each step
// works on the words of mask m only and leaves every other word alone. This
// form lives in its own file, the only one compiled with AVX-512; callers ask
// the processor first (cpu_runs_avx512 in kernels/downpass.h).
#pragma once
#include <cstdint>
#include "kernels/insert_steps.h"

struct word_block {
    int k0;
    uint64_t m2, m4, m8;
};

// Down step of a node from its descendants' down rows A and B: its down row D
// and down-union row U; returns the words whose rows changed.
uint64_t reopt_down_avx512(const word_block& bl, uint64_t m, const cell_word* A, const cell_word* B, cell_word* D,
                           cell_word* U);
// Final and branch sets of an internal node from its ancestor's final row F
// and its own down and down-union rows: rows up and fin; returns the words
// whose final set changed.
uint64_t reopt_up_avx512(const word_block& bl, uint64_t m, const cell_word* F, const cell_word* D, const cell_word* U,
                         cell_word* up, cell_word* fin);
// Branch set of a terminal from its ancestor's final row F and its own row D.
void reopt_up_leaf_avx512(const word_block& bl, uint64_t m, const cell_word* F, const cell_word* D, cell_word* up);
// Cluster upkeep of a node's renewed branch row up: every cell (two a word)
// with states the cluster's union row lacks joins them, and first and last
// take in the lowest and highest such cell; true when any cell did.
bool reopt_to_cluster_avx512(const word_block& bl, uint64_t m, const cell_word* up, cell_word* un, int32_t& first,
                             int32_t& last);
