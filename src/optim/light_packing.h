// Filling the taxa's rows of a light packing from the matrix, over the word
// type W (see light_kernels.h). Which characters are packed, and into how many
// fields, is decided first by the classification of the optimization memory
// (the `packed` flag); this code only lays the fields out.
//
// Worked example, 32-bit words. Four taxa, four characters:
//
//              char 0    char 1       char 2       char 3
//              (2 st.)   (additive)   (3 states)   (invariant)
//   taxon 0      0         0            0            1
//   taxon 1      1         1            1            1
//   taxon 2      1         3            2            1
//   taxon 3      ?         3           [0 2]         1
//
// Char 3 is constant and not packed. Characters are laid out from the last
// to the first. 2-bit fields: char 1 (additive, states 0..3) takes one field
// per threshold j = 0, 1, 2 (fields 0-2; bit 0 = a state <= j, bit 1 = a
// state > j); char 0 takes field 3 (bit 0 = state 0, bit 1 = state 1; missing
// = both). Fields 4-15 are fillers (11). 4-bit fields: char 2 takes field 0 of
// the next word (bits 1, 2, 4 = its first, second, third present state);
// fields 1-7 are fillers (1111). Field i of a word sits at bits 2i (or 4i);
// field 15 (or 7) is leftmost below.
//
//   word 0      f15 .................................. f3 f2 f1 f0
//   taxon 0     11 11 11 11 11 11 11 11 11 11 11 11    01 01 01 01   0xFFFFFF55
//   taxon 1     11 11 11 11 11 11 11 11 11 11 11 11    10 01 01 10   0xFFFFFF96
//   taxon 2     11 11 11 11 11 11 11 11 11 11 11 11    10 10 10 10   0xFFFFFFAA
//   taxon 3     11 11 11 11 11 11 11 11 11 11 11 11    11 10 10 10   0xFFFFFFEA
//
//   word 1      f7   f6   f5   f4   f3   f2   f1   f0
//   taxon 0     1111 1111 1111 1111 1111 1111 1111 0001               0xFFFFFFF1
//   taxon 1     1111 1111 1111 1111 1111 1111 1111 0010               0xFFFFFFF2
//   taxon 2     1111 1111 1111 1111 1111 1111 1111 0100               0xFFFFFFF4
//   taxon 3     1111 1111 1111 1111 1111 1111 1111 0101               0xFFFFFFF5
//
// So light_nwords = 2, light_nwords2 = 1, light_nfields = 24, light_nfields2
// = 4, light_nfields_used = 17, and light_fieldchar = 1 1 1 0, twelve fillers
// (0), 2, seven fillers (0). A missing 4-bit cell would hold 0111, the bits
// of the three present states.
#pragma once
#include "data/costs.h"
#include "optim/light_kernels.h"
#include "optim/optmem.h"

// Kinds of light-packed characters.
inline bool light_is_4bit(const charcode_rec& r)
{
    return !r.sankoff && !r.additive && __builtin_popcount(r.present) > 2;
}

inline int light_fields_of(const charcode_rec& r)
{
    if (light_is_4bit(r)) return 1;
    if (r.sankoff || r.additive) return 31 - __builtin_clz(r.present) - __builtin_ctz(r.present);
    return 1;
}

// Words of each kind for n2 two-bit and n4 four-bit fields.
template <class W> void light_layout(light_pack<W>& p, int n2, int n4)
{
    p.nwords2 = (n2 + light_words<W>::f2 - 1) / light_words<W>::f2;
    p.nwords = p.nwords2 + (n4 + light_words<W>::f4 - 1) / light_words<W>::f4;
}

// Writes the fields of the light-packed characters into the taxa's rows
// (zeroed by the caller) and, when fieldchar is given, the character of each
// field (0 for fillers). Returns the number of real 2-bit fields. A cell that
// holds none of a field's states (possible only for a taxon left out when the
// present states were counted) reads as missing, never as an empty set.
template <class W> int light_fill(const light_pack<W>& p, int* fieldchar)
{
    constexpr int F2 = light_words<W>::f2, F4 = light_words<W>::f4;
    auto put = [&](int word, int shift, int t, uint32_t val) {
        p.row(t)[word] |= static_cast<W>(static_cast<W>(val) << shift);
    };
    int f = 0;
    for (int c = nc - 1; c >= 0; --c) {
        const charcode_rec& r = charcodes[c];
        if (!r.packed || light_is_4bit(r)) continue;
        int lo = __builtin_ctz(r.present), hi = 31 - __builtin_clz(r.present);
        int nf = light_fields_of(r);
        const uint32_t* codes = r.sankoff ? recode_cstree(&r) : nullptr;
        uint32_t a = 1u << lo, b = r.present & ~a;
        for (int j = 0; j < nf; ++j, ++f) {
            int word = f / F2, shift = 2 * (f % F2);
            if (fieldchar) fieldchar[f] = c;
            for (int t = 0; t < nt; ++t) {
                uint32_t cell = cellof(t, c), val = 0;
                if (cell == MISSING) val = 3;
                else if (codes) {
                    for (int s = lo; s <= hi; ++s)
                        if (cell >> s & 1) val |= codes[s] >> j & 1 ? 2 : 1;
                } else if (r.additive) {
                    if (cell) {
                        if (__builtin_ctz(cell) <= lo + j) val |= 1;
                        if (31 - __builtin_clz(cell) > lo + j) val |= 2;
                    }
                } else
                    val = (cell & a ? 1 : 0) | (cell & b ? 2 : 0);
                put(word, shift, t, val ? val : 3);
            }
        }
    }
    int n2 = f;
    for (; f < p.nwords2 * F2; ++f) {
        if (fieldchar) fieldchar[f] = 0;
        for (int t = 0; t < nt; ++t) put(f / F2, 2 * (f % F2), t, 3);
    }
    int g = 0;
    for (int c = nc - 1; c >= 0; --c) {
        const charcode_rec& r = charcodes[c];
        if (!r.packed || !light_is_4bit(r)) continue;
        int word = p.nwords2 + g / F4, shift = 4 * (g % F4);
        if (fieldchar) fieldchar[f + g] = c;
        int allv = (1 << __builtin_popcount(r.present)) - 1;
        for (int t = 0; t < nt; ++t) {
            uint32_t cell = cellof(t, c), val = 0;
            if (cell == MISSING) val = static_cast<uint32_t>(allv);
            else {
                int bit = 0;
                for (uint32_t s = r.present; s; s &= s - 1, ++bit)
                    if (cell & (s & (~s + 1))) val |= 1u << bit;
            }
            put(word, shift, t, val ? val : static_cast<uint32_t>(allv));
        }
        ++g;
    }
    for (; g < (p.nwords - p.nwords2) * F4; ++g) {
        if (fieldchar) fieldchar[f + g] = 0;
        for (int t = 0; t < nt; ++t) put(p.nwords2 + g / F4, 4 * (g % F4), t, 15);
    }
    return n2;
}
