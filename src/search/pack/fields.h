// Access to the unpacked fields of a node's cells: the 16- and 32-bit Fitch
// characters and the state sets of the step-matrix characters, by character
// index (16-bit ones first, no gap).
#pragma once
#include "kernels/fields.h"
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

// Field width in bits of packed cell `cell`.
inline int cell_width(int cell) { return cell < nc2 ? 2 : cell < nc4 ? 4 : 8; }

// Record of the first field of packed cell `cell` (2-, 4- then 8-bit cells).
inline int first_record(int cell)
{
    if (cell < nc2) return 16 * cell;
    if (cell < nc4) return 16 * nc2 + 8 * (cell - nc2);
    return 16 * nc2 + 8 * (nc4 - nc2) + 4 * (cell - nc4);
}

// Targets of a walk or a count over the packed cells: one node's cells, or
// the union of two nodes' cells.
template <class W> struct single_target {
    const aliasing_t<W>* t;
    W operator()(int k) const { return t[k]; }
};
template <class W> struct union_target {
    const aliasing_t<W>* a;
    const aliasing_t<W>* b;
    W operator()(int k) const { return static_cast<W>(a[k] | b[k]); }
};

// Calls f(record) for every packed field of s AND target left empty, in cell
// order; a false from f stops the walk and is returned.
template <class Target, class F> inline bool each_empty_field(const uint32_t* s, Target target, F&& f)
{
    for (int k = 0; k < nc2; ++k)
        if (uint32_t e = empty2(s[k] & target(k)); e && !each_flag<2>(e, 16 * k, f)) return false;
    for (int k = nc2; k < nc4; ++k)
        if (uint32_t e = empty4(s[k] & target(k)); e && !each_flag<4>(e, first_record(k), f)) return false;
    for (int k = nc4; k < nc8; ++k)
        if (uint32_t e = empty8(s[k] & target(k)); e && !each_flag<8>(e, first_record(k), f)) return false;
    return true;
}

// Calls g(record) for every packed field left empty by a AND b.
template <class G> inline void each_empty(const uint32_t* a, const uint32_t* b, G&& g)
{
    each_empty_field(a, single_target<uint32_t>{b}, g);
}

// Continuous intervals: minimum x1000 in the low half, maximum in the high half.
inline uint32_t iv_lo(uint32_t iv) { return iv & 0xffff; }
inline uint32_t iv_hi(uint32_t iv) { return iv >> 16; }
inline uint32_t make_iv(uint32_t lo, uint32_t hi) { return (lo & 0xffff) | (hi << 16); }
