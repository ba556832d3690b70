// Access to the unpacked fields of a node's cells: the 16- and 32-bit Fitch
// characters and the state sets of the step-matrix characters, by character
// index (16-bit ones first, no gap).
#pragma once
#include "search/pack/schdata.h"
#include <cstdint>

using word16 = uint16_t __attribute__((__may_alias__));

// Unpacked Fitch character j (0 .. nc16+nc32-1).
inline uint32_t fitchset(const uint32_t* cells, int j)
{
    return j < nc16 ? reinterpret_cast<const word16*>(cells + nc8)[j] : cells[type32shift + j - nc16];
}
inline void put_fitchset(uint32_t* cells, int j, uint32_t v)
{
    if (j < nc16) reinterpret_cast<word16*>(cells + nc8)[j] = static_cast<uint16_t>(v);
    else cells[type32shift + j - nc16] = v;
}
inline uint32_t fitch_all(int j) { return j < nc16 ? 0xffffu : 0xffffffffu; }
// Cell holding unpacked Fitch character j.
inline int fitch_cell(int j) { return j < nc16 ? nc8 + j / 2 : type32shift + j - nc16; }

// State set of step-matrix character j (0 .. num_sankoff_chars-1).
inline uint32_t sanset(const uint32_t* cells, int j)
{
    return j < ncsan16 ? reinterpret_cast<const word16*>(cells + san16shift)[j] : cells[san32shift + j - ncsan16];
}
inline void put_sanset(uint32_t* cells, int j, uint32_t v)
{
    if (j < ncsan16) reinterpret_cast<word16*>(cells + san16shift)[j] = static_cast<uint16_t>(v);
    else cells[san32shift + j - ncsan16] = v;
}
inline int sanset_cell(int j) { return j < ncsan16 ? san16shift + j / 2 : san32shift + j - ncsan16; }

// Continuous intervals: minimum x1000 in the low half, maximum in the high half.
inline uint32_t iv_lo(uint32_t iv) { return iv & 0xffff; }
inline uint32_t iv_hi(uint32_t iv) { return iv >> 16; }
inline uint32_t make_iv(uint32_t lo, uint32_t hi) { return (lo & 0xffff) | (hi << 16); }
