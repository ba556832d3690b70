// Bounded insertion steps under uniform weights: the fields left empty when a
// set s meets a target t (or the union of two targets t and t2), over the
// packed 2-, 4- and 8-bit regions of 64-bit words [0, w2), [w2, w4), [w4, w8).
// Each form counts until the count passes budget and then stops, returning
// what it has counted (more than budget); otherwise the exact count. The
// plain 64-bit checker of the search is the reference these are held to.
// Each form lives in its own file, the only one compiled with its
// instruction set; callers ask the processor first (kernels/downpass.h).
#pragma once
#include <cstdint>

using cell_word = uint64_t __attribute__((__may_alias__));  // two 32-bit cells read as one word

int insert_steps_avx2(const cell_word* s, const cell_word* t, const cell_word* t2, int w2, int w4, int w8, int budget);
int insert_steps_avx512(const cell_word* s, const cell_word* t, const cell_word* t2, int w2, int w4, int w8, int budget);
