// The word kernels of the packed search data, written once over the word type
// W: 32-bit words are the cells themselves; 64-bit words are two consecutive
// cells (the lower-numbered cell in the low half), used where the 2/4/8-bit
// regions hold even cell counts. The plain 64-bit form is the reference that
// wider versions are held to.
//
// Empty fields of a word x (one flag bit per field whose set is empty):
//   2-bit: ~(x | x >> 1) & 0x5555...           flag in the low bit of the field
//   4-bit: ~(x | ((x & 0x7777...) + 0x7777...)) & 0x8888...   flag in the high bit
//   8-bit: ~(x | ((x & 0x7f7f...) + 0x7f7f...)) & 0x8080...
// Adding 7 (or 0x7f) to the low bits of a field carries into its high bit
// exactly when one of them is set, and never into the next field.
// Spread over the whole field: 2-bit e | e << 1; 4-bit e | (e - (e >> 3));
// 8-bit e | (e - (e >> 7)).
#pragma once
#include "shell/util.h"
#include <cstdint>

using word64 = uint64_t __attribute__((__may_alias__));
using word32 = uint32_t __attribute__((__may_alias__));

template <class W> struct fieldmasks {
    static constexpr W ones = static_cast<W>(~W(0));
    static constexpr W m55 = ones / 3;          // low bit of every 2-bit field
    static constexpr W m77 = ones / 15 * 7;     // low three bits of every 4-bit field
    static constexpr W m88 = ones / 15 * 8;     // high bit of every 4-bit field
    static constexpr W m7f = ones / 255 * 0x7f; // low seven bits of every 8-bit field
    static constexpr W m80 = ones / 255 * 0x80; // high bit of every 8-bit field
};

// Flags of the empty fields of x, per field width.
template <class W> inline W empty2(W x) { return static_cast<W>(~(x | x >> 1) & fieldmasks<W>::m55); }
template <class W> inline W empty4(W x)
{
    using M = fieldmasks<W>;
    return static_cast<W>(~(x | ((x & M::m77) + M::m77)) & M::m88);
}
template <class W> inline W empty8(W x)
{
    using M = fieldmasks<W>;
    return static_cast<W>(~(x | ((x & M::m7f) + M::m7f)) & M::m80);
}
// Flags of the non-empty fields (the complement of the empty ones within the flag mask).
template <class W> inline W full2(W x) { return static_cast<W>((x | x >> 1) & fieldmasks<W>::m55); }
template <class W> inline W full4(W x)
{
    using M = fieldmasks<W>;
    return static_cast<W>((x | ((x & M::m77) + M::m77)) & M::m88);
}
template <class W> inline W full8(W x)
{
    using M = fieldmasks<W>;
    return static_cast<W>((x | ((x & M::m7f) + M::m7f)) & M::m80);
}
// Flags spread over their whole fields.
template <class W> inline W spread2(W e) { return static_cast<W>(e | e << 1); }
template <class W> inline W spread4(W e) { return static_cast<W>(e | (e - (e >> 3))); }
template <class W> inline W spread8(W e) { return static_cast<W>(e | (e - (e >> 7))); }
// The non-empty fields of a word of WIDTH-bit fields, each filled with ones.
template <class W, int WIDTH> inline W filled_nonempty(W x)
{
    if constexpr (WIDTH == 2) return spread2(full2(x));
    else if constexpr (WIDTH == 4) return spread4(full4(x));
    else return spread8(full8(x));
}

// Number of flags of a 32-bit flag word, by the 16-bit fold of each width.
inline int count2_32(uint32_t e) { return tmems[(e & 0x5555) | (e >> 15)]; }
inline int count4_32(uint32_t e) { return tmems[(e & 0x8888) | (e >> 17)]; }
inline int count8_32(uint32_t e) { return tmems[(e & 0x8080) | (e >> 17)]; }
template <class W> inline int count2(W e);
template <class W> inline int count4(W e);
template <class W> inline int count8(W e);
template <> inline int count2<uint32_t>(uint32_t e) { return count2_32(e); }
template <> inline int count4<uint32_t>(uint32_t e) { return count4_32(e); }
template <> inline int count8<uint32_t>(uint32_t e) { return count8_32(e); }
template <> inline int count2<uint64_t>(uint64_t e)
{
    return count2_32(static_cast<uint32_t>(e)) + count2_32(static_cast<uint32_t>(e >> 32));
}
template <> inline int count4<uint64_t>(uint64_t e)
{
    return tmems[(((e >> 17) | e | (e >> 34)) & 0x1fffe) | (e >> 51)];
}
template <> inline int count8<uint64_t>(uint64_t e)
{
    return tmems[(((e >> 17) | e | (e >> 34)) & 0x1fffe0) | (e >> 51)];
}

// Bits set in a 64-bit word, without table or popcount instruction.
inline int bits64(uint64_t x)
{
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

// Flag words of several 64-bit words merged into one word for a single count:
// the flags of a field width occupy one bit per field (bit 0 of 2-bit
// fields, the high bit of 4- and 8-bit ones), so shifted copies of 2, 4 or 8
// flag words fill the free bits without overlapping. The reference checkers
// count one merged word per group and test the bound after each group.
inline uint64_t merge2(uint64_t a, uint64_t b) { return a | b << 1; }
inline uint64_t merge4(const uint64_t* e) { return e[0] | e[1] >> 1 | e[2] >> 2 | e[3] >> 3; }
inline uint64_t merge8(const uint64_t* e)
{
    return e[0] | e[1] >> 1 | e[2] >> 2 | e[3] >> 3 | e[4] >> 4 | e[5] >> 5 | e[6] >> 6 | e[7] >> 7;
}

// Field index (0-based within the word) of the lowest flag of each width.
template <class W> inline int lowflag2(W e) { return __builtin_ctzll(static_cast<unsigned long long>(e)) >> 1; }
template <class W> inline int lowflag4(W e) { return __builtin_ctzll(static_cast<unsigned long long>(e)) >> 2; }
template <class W> inline int lowflag8(W e) { return __builtin_ctzll(static_cast<unsigned long long>(e)) >> 3; }

// Empty-field test and spread by width (runtime width for generic loops).
template <class W> inline W empty_w(W x, int width)
{
    return width == 2 ? empty2(x) : width == 4 ? empty4(x) : empty8(x);
}
template <class W> inline W full_w(W x, int width)
{
    return width == 2 ? full2(x) : width == 4 ? full4(x) : full8(x);
}
template <class W> inline W spread_w(W e, int width)
{
    return width == 2 ? spread2(e) : width == 4 ? spread4(e) : spread8(e);
}
template <class W> inline int count_w(W e, int width)
{
    return width == 2 ? count2(e) : width == 4 ? count4(e) : count8(e);
}

// One Fitch down step over a range of words: d = intersection where it is
// not empty, union where it is; du = union, all states where the children do
// not intersect. Returns the number of changing fields.
template <class W, int WIDTH> inline int fitch_down_words(const W* a, const W* b, W* d, W* du, int from, int to)
{
    int steps = 0;
    for (int k = from; k < to; ++k) {
        W x = static_cast<W>(a[k] & b[k]);
        W u = static_cast<W>(a[k] | b[k]);
        W e, E;
        if constexpr (WIDTH == 2) {
            e = empty2(x);
            E = spread2(e);
            d[k] = static_cast<W>(x | E);
            du[k] = u;
            steps += count2(e);
        } else if constexpr (WIDTH == 4) {
            e = empty4(x);
            E = spread4(e);
            d[k] = static_cast<W>(x | (u & E));
            du[k] = static_cast<W>(u | E);
            steps += count4(e);
        } else {
            e = empty8(x);
            E = spread8(e);
            d[k] = static_cast<W>(x | (u & E));
            du[k] = static_cast<W>(u | E);
            steps += count8(e);
        }
    }
    return steps;
}

// One Fitch up step over a range of words of an internal node: final = the
// ancestor's set where it lies within the node's down set, else the down set
// joined with the part of the ancestor's set found in the children; up =
// final joined with the ancestor's final.
template <class W, int WIDTH>
inline void fitch_up_words(const W* F, const W* D, const W* U, W* fin, W* up, int from, int to)
{
    for (int k = from; k < to; ++k) {
        W O = filled_nonempty<W, WIDTH>(static_cast<W>(F[k] & ~D[k]));
        W f = static_cast<W>((F[k] & ~O) | (O & (D[k] | (F[k] & U[k]))));
        fin[k] = f;
        up[k] = static_cast<W>(f | F[k]);
    }
}

// The up step of a terminal: the ancestor's final set, joined with the
// terminal's own set where the ancestor's set is not contained in it.
template <class W, int WIDTH> inline void fitch_up_terminal_words(const W* F, const W* D, W* up, int from, int to)
{
    for (int k = from; k < to; ++k) {
        W O = filled_nonempty<W, WIDTH>(static_cast<W>(F[k] & ~D[k]));
        up[k] = static_cast<W>(F[k] | (D[k] & O));
    }
}
