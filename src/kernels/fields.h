// The packed-field primitives shared by the optimization and the search code,
// written once over the word type W (32- or 64-bit words of 2-, 4- or 8-bit
// fields; a field holds a set of states, bit s for state s). Nothing here
// knows the data or the trees: callers pass words and get words or counts.
//
// Empty fields of a word x (one flag bit per field whose set is empty):
//   2-bit: ~(x | x >> 1) & 0x5555...           flag in the low bit of the field
//   4-bit: ~(x | ((x & 0x7777...) + 0x7777...)) & 0x8888...   flag in the high bit
//   8-bit: ~(x | ((x & 0x7f7f...) + 0x7f7f...)) & 0x8080...
// Adding 7 (or 0x7f) to the low bits of a field carries into its high bit
// exactly when one of them is set, and never into the next field.
// Spread over the whole field: 2-bit e | e << 1; 4-bit e | (e - (e >> 3));
// 8-bit e | (e - (e >> 7)).
//
// A worked 4-bit example on one byte (two fields, states 0-3 each):
//   a = 0010 0011, b = 0100 0001: x = a & b = 0000 0001
//   (x & 0x77) + 0x77 = 0111 1000, | x = 0111 1001, complement & 0x88 = 1000 0000
//   so the high field is empty (flag 0x80) and the low one is not; spread:
//   0x80 - 0x10 = 0x70, | 0x80 = 1111 0000, the whole high field.
#pragma once
#include "shell/util.h"
#include <cstdint>
#include <type_traits>

using word64 = uint64_t __attribute__((__may_alias__));
using word32 = uint32_t __attribute__((__may_alias__));
// The aliasing word of each width, for reading 32-bit cells as wider words.
template <class W> struct aliasing;
template <> struct aliasing<uint32_t> {
    using type = word32;
};
template <> struct aliasing<uint64_t> {
    using type = word64;
};
template <class W> using aliasing_t = typename aliasing<W>::type;

template <class W> struct fieldmasks {
    static constexpr W ones = static_cast<W>(~W(0));
    static constexpr W m55 = ones / 3;          // low bit of every 2-bit field
    static constexpr W m77 = ones / 15 * 7;     // low three bits of every 4-bit field
    static constexpr W m88 = ones / 15 * 8;     // high bit of every 4-bit field
    static constexpr W m7f = ones / 255 * 0x7f; // low seven bits of every 8-bit field
    static constexpr W m80 = ones / 255 * 0x80; // high bit of every 8-bit field
};

// Fields of WIDTH bits in a word of type W.
template <class W, int WIDTH> constexpr int fields_per_word = 8 * static_cast<int>(sizeof(W)) / WIDTH;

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

// The same by a width known when compiling.
template <int WIDTH, class W> inline W empty_of(W x)
{
    if constexpr (WIDTH == 2) return empty2(x);
    else if constexpr (WIDTH == 4) return empty4(x);
    else return empty8(x);
}
template <int WIDTH, class W> inline W spread_of(W e)
{
    if constexpr (WIDTH == 2) return spread2(e);
    else if constexpr (WIDTH == 4) return spread4(e);
    else return spread8(e);
}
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
template <int WIDTH, class W> inline int count_of(W e)
{
    if constexpr (WIDTH == 2) return count2(e);
    else if constexpr (WIDTH == 4) return count4(e);
    else return count8(e);
}

// Bits set in a 64-bit word, without table or popcount instruction.
inline int bits64(uint64_t x)
{
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

// Flag words of several words merged into one word for a single count: the
// flags of a field width occupy one bit per field (bit 0 of 2-bit fields, the
// high bit of 4- and 8-bit ones), so shifted copies of up to WIDTH flag words
// fill the free bits without overlapping.
template <int WIDTH, class W> inline W merge_flags(const W* e, int n)
{
    W m = e[0];
    for (int i = 1; i < n; ++i) m |= WIDTH == 2 ? static_cast<W>(e[i] << i) : static_cast<W>(e[i] >> i);
    return m;
}

// Calls f(first + i) for the field i of every flag of e, lowest first. When f
// returns a bool, a false stops the walk and is returned.
template <int WIDTH, class W, class F> inline bool each_flag(W e, int first, F&& f)
{
    constexpr int shift = WIDTH == 2 ? 1 : WIDTH == 4 ? 2 : 3;
    for (; e; e &= e - 1) {
        int field = first + (__builtin_ctzll(static_cast<unsigned long long>(e)) >> shift);
        if constexpr (std::is_void_v<decltype(f(field))>) f(field);
        else if (!f(field)) return false;
    }
    return true;
}

// Empty-field test, spread, count and walk by width (runtime width for generic loops).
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
template <class W, class F> inline bool each_flag_w(W e, int width, int first, F&& f)
{
    return width == 2 ? each_flag<2>(e, first, f) : width == 4 ? each_flag<4>(e, first, f) : each_flag<8>(e, first, f);
}
