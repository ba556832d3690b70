// Access to the unpacked fields of a node's cells: the 16- and 32-bit Fitch
// characters and the state sets of the step-matrix characters, by character
// index (16-bit ones first, no gap).
#pragma once
#include "search/pack/kernels.h"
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

// Field width in bits of packed cell `cell`.
inline int cell_width(int cell) { return cell < nc2 ? 2 : cell < nc4 ? 4 : 8; }

// Record of the first field of packed cell `cell` (2-, 4- then 8-bit cells).
inline int first_record(int cell)
{
    if (cell < nc2) return 16 * cell;
    if (cell < nc4) return 16 * nc2 + 8 * (cell - nc2);
    return 16 * nc2 + 8 * (nc4 - nc2) + 4 * (cell - nc4);
}

// Calls g(record) for every packed field left empty by a AND b.
template <class G> inline void each_empty(const uint32_t* a, const uint32_t* b, G g)
{
    for (int k = 0; k < nc8; ++k) {
        int width = cell_width(k);
        uint32_t e = empty_w(a[k] & b[k], width);
        if (!e) continue;
        int rec = first_record(k), shift = width == 2 ? 1 : width == 4 ? 2 : 3;
        for (; e; e &= e - 1) g(rec + (__builtin_ctz(e) >> shift));
    }
}

// Continuous intervals: minimum x1000 in the low half, maximum in the high half.
inline uint32_t iv_lo(uint32_t iv) { return iv & 0xffff; }
inline uint32_t iv_hi(uint32_t iv) { return iv >> 16; }
inline uint32_t make_iv(uint32_t lo, uint32_t hi) { return (lo & 0xffff) | (hi << 16); }
