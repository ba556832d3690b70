// The bit-parallel kernels of the light packing, written once over the word
// type W. The optimization memory uses 32-bit words (sixteen 2-bit or eight
// 4-bit fields a word); the 64-bit instantiation is the plain reference the
// tests hold the 32-bit one to. A row of a node holds its 2-bit words first,
// then its 4-bit words. Nothing here allocates; the caller owns every array.
// The field primitives (empty fields, spreading, walking flags) are the
// shared ones of kernels/fields.h, the Fitch step of two descendants that of
// kernels/fitch_words.h.
#pragma once
#include "data/data.h"
#include "kernels/fitch_words.h"
#include <cstdint>

template <class W> struct light_words {
    static constexpr W ones = fieldmasks<W>::ones;
    static constexpr W m55 = fieldmasks<W>::m55;
    static constexpr W m88 = fieldmasks<W>::m88;
    static constexpr int f2 = fields_per_word<W, 2>;
    static constexpr int f4 = fields_per_word<W, 4>;
};

// Steps are counted during a down pass in bit planes: plane k of word w
// (entry w x LIGHT_PLANES + k) holds bit k of the count of every field of the word (at the field's lowest
// bit in 2-bit words, its highest in 4-bit words). A step is added to many
// fields at once by a carry-save addition over the planes, the same few word
// operations for every word, so the loops over words need no branches. Eight
// planes count to 255; the counts move to fieldsteps before they could
// overflow, and at the end of the pass.
constexpr int LIGHT_PLANES = 8;
constexpr int LIGHT_PLANE_MAX = 255;

// One light packing: node rows of nwords words, the union rows of the
// internal nodes, per-field step counters and the polytomy counters.
template <class W> struct light_pack {
    int nwords = 0;            // words per row
    int nwords2 = 0;           // of them, 2-bit words
    W* sets = nullptr;         // rows by node number (2*nt rows)
    W* unions = nullptr;       // rows by internal node number - nt
    int* fieldsteps = nullptr; // per field
    W* counters = nullptr;     // nt + 1 words
    W* planes = nullptr;       // LIGHT_PLANES planes per word (word-major)
    W* row(int node) const { return sets + static_cast<long>(node) * nwords; }
    W* unionrow(int node) const { return unions + static_cast<long>(node - nt) * nwords; }
    int field2(int w, int i) const { return light_words<W>::f2 * w + i; }
    int field4(int w, int i) const
    {
        return light_words<W>::f2 * nwords2 + light_words<W>::f4 * (w - nwords2) + i;
    }
};

// Credits one step to every 2-bit field of word w whose bits in mask are set.
template <class W> inline void light_distri2(const light_pack<W>& p, W mask, int w)
{
    int* steps = p.fieldsteps;
    each_flag<2>(full2(mask), p.field2(w, 0), [steps](int f) { ++steps[f]; });
}

template <class W> inline void light_distri4(const light_pack<W>& p, W mask, int w)
{
    int* steps = p.fieldsteps;
    W x = mask;
    x = static_cast<W>(x | x >> 1);
    x = static_cast<W>((x | x >> 2) & (light_words<W>::ones / 15));
    each_flag<4>(x, p.field4(w, 0), [steps](int f) { ++steps[f]; });
}

// Adds one step to every field marked in mask (see the bit planes above).
template <class W> inline void light_credit(const light_pack<W>& p, W mask, int w)
{
    W* pl = p.planes + static_cast<long>(w) * LIGHT_PLANES;
    for (int k = 0; k < LIGHT_PLANES; ++k, ++pl) {
        W carry = *pl & mask;
        *pl ^= mask;
        mask = carry;
    }
}

// Moves the counts of word w from the planes into fieldsteps.
template <class W> void light_flush_word(const light_pack<W>& p, int w)
{
    bool two = w < p.nwords2;
    int* steps = p.fieldsteps + (two ? p.field2(w, 0) : p.field4(w, 0));
    int nf = two ? light_words<W>::f2 : light_words<W>::f4;
    int width = two ? 2 : 4, at = two ? 0 : 3;
    W* pl = p.planes + static_cast<long>(w) * LIGHT_PLANES;
    for (int k = 0; k < LIGHT_PLANES; ++k, ++pl) {
        W v = *pl;
        *pl = 0;
        if (!v) continue;
        for (int i = 0; i < nf; ++i) steps[i] += static_cast<int>(v >> (width * i + at) & 1) << k;
    }
}

template <class W> void light_flush(const light_pack<W>& p)
{
    for (int w = 0; w < p.nwords; ++w) light_flush_word(p, w);
}

// Binary node (or a node with one descendant): Fitch on every field.
template <class W>
inline void light_binary(const light_pack<W>& p, const W* __restrict S1, const W* __restrict S2, W* __restrict D,
                         W* __restrict U)
{
    const int n2 = p.nwords2, nw = p.nwords;
    for (int w = 0; w < n2; ++w) {
        down_word<W> s = fitch_down_step<2, W>(S1[w], S2[w]);
        U[w] = s.down_union;
        D[w] = s.down;
        light_credit(p, s.flags, w);
    }
    for (int w = n2; w < nw; ++w) {
        down_word<W> s = fitch_down_step<4, W>(S1[w], S2[w]);
        U[w] = s.down_union;
        D[w] = s.down;
        light_credit(p, s.flags, w);
    }
}

// Down pass over the internal nodes of list (root first), from its end.
// Steps are counted in the bit planes and added to fieldsteps.
template <class W> void light_downpass(const light_pack<W>& p, const short* list, int nint)
{
    using L = light_words<W>;
    const int n2 = p.nwords2, nw = p.nwords;
    for (long i = 0; i < static_cast<long>(nw) * LIGHT_PLANES; ++i) p.planes[i] = 0;
    int pending = 0;  // the most steps a field may hold in the planes
    for (int i = nint - 1; i >= 0; --i) {
        int v = list[i];
        int k = nodfork[v];
        int need = k <= 2 ? 1 : k == 3 ? 2 : k;
        if (pending + need > LIGHT_PLANE_MAX) {
            light_flush(p);
            pending = 0;
        }
        pending += need;
        W* D = p.row(v);
        W* U = p.unionrow(v);
        int d1 = lef[v];
        if (k <= 2) {
            if (k < 1) {
                for (int w = 0; w < nw; ++w) D[w] = U[w] = L::ones;
                continue;
            }
            light_binary(p, p.row(d1), k == 2 ? p.row(sis[d1]) : p.row(d1), D, U);
            continue;
        }
        if (k == 3) {
            const W* S1 = p.row(d1);
            const W* S2 = p.row(sis[d1]);
            const W* S3 = p.row(sis[sis[d1]]);
            for (int w = 0; w < n2; ++w) {
                W a = S1[w], b = S2[w], c = S3[w];
                W x = a & b & c;
                W e = empty2(x);
                light_credit(p, e, w);
                W m = ((c | b) & a) | (c & b);
                W f = spread2(e);
                U[w] = m | ((a | b | c) & f);
                D[w] = (m & f) | x;
            }
            for (int w = n2; w < nw; ++w) {
                W a = S1[w], b = S2[w], c = S3[w];
                W x = a & b & c;
                W m = (a & (c | b)) | (c & b);
                W e1 = empty4(x), e2 = empty4(m);
                light_credit(p, e1, w);
                light_credit(p, e2, w);
                W f1 = spread4(e1), f2 = spread4(e2);
                W all = a | b | c;
                U[w] = f2 | m | (all & f1);
                D[w] = (f1 & m) | x | (all & f2);
            }
            continue;
        }
        // Bit-sliced counters: c[r] holds the states lacked by at least r
        // descendants, then by exactly r.
        W* c = p.counters;
        for (int w = 0; w < nw; ++w) {
            c[0] = L::ones;
            for (int r = 1; r <= k; ++r) c[r] = 0;
            int j = 1;
            for (int d = d1; d >= 0; d = sis[d], ++j) {
                W S = p.row(d)[w];
                for (int r = j; r >= 1; --r) c[r] |= c[r - 1] & static_cast<W>(~S);
            }
            for (int r = 0; r < k; ++r) c[r] &= static_cast<W>(~c[r + 1]);
            bool two = w < n2;
            auto empty = [two](W x) { return two ? empty2(x) : empty4(x); };
            auto full = [two](W e) { return two ? spread2(e) : spread4(e); };
            int credits = 0;
            auto credit = [&](W e) {
                if (!e) return;
                if (credits == LIGHT_PLANE_MAX) {
                    light_flush_word(p, w);
                    credits = 0;
                }
                light_credit(p, e, w);
                ++credits;
            };
            W d = c[0], u = 0;
            W e = empty(c[0]);
            credit(e);
            W und = full(e), prev = L::ones;
            for (int r = 1; r <= k; ++r) {
                d |= c[r] & und;
                u |= c[r] & prev;
                if (!und) break;
                W stay = und & full(empty(c[r]));
                credit(two ? static_cast<W>(stay & L::m55) : static_cast<W>(stay & L::m88));
                prev = und;
                und = stay;
            }
            D[w] = d;
            U[w] = u;
        }
        if (need > LIGHT_PLANE_MAX / 2) {
            light_flush(p);
            pending = 0;
        }
    }
    light_flush(p);
}

// Up pass: final sets of the internal nodes below the root, ancestors first.
template <class W> void light_uppass(const light_pack<W>& p, const short* tree, const short* list, int nint)
{
    const int n2 = p.nwords2, nw = p.nwords;
    for (int i = 1; i < nint; ++i) {
        int v = list[i];
        const W* F = p.row(tree[v]);
        W* D = p.row(v);
        const W* U = p.unionrow(v);
        for (int w = 0; w < n2; ++w) {
            W m = static_cast<W>(~spread2(empty2(F[w] & static_cast<W>(~D[w]))));
            D[w] = (F[w] & static_cast<W>(~m)) | (m & ((U[w] & F[w]) | D[w]));
        }
        for (int w = n2; w < nw; ++w) {
            W m = static_cast<W>(~spread4(empty4(F[w] & static_cast<W>(~D[w]))));
            D[w] = (F[w] & static_cast<W>(~m)) | (m & ((U[w] & F[w]) | D[w]));
        }
    }
}
