// The bit-parallel kernels of the light packing, written once over the word
// type W. The optimization memory uses 32-bit words (sixteen 2-bit or eight
// 4-bit fields a word); the 64-bit instantiation is the plain reference the
// tests hold the 32-bit one to. A row of a node holds its 2-bit words first,
// then its 4-bit words. Nothing here allocates; the caller owns every array.
//
// Emptiness of every field of a word at once:
//   2-bit: E2(x) = ~(x | x >> 1) & 0x5555...  low bit of every empty field
//   4-bit: E4(x) = ~(((x & 0x7777...) + 0x7777...) | x) & 0x8888...
//          adding 7 to the low three bits of a field carries into its high bit
//          exactly when one of them is set, and never into the next field.
// Full-field masks: E2 | E2 << 1, and E4 - (E4 >> 3) | E4 (each 8 becomes 15).
#pragma once
#include "optim/pending_data.h"
#include <cstdint>

template <class W> struct light_words {
    static constexpr W ones = static_cast<W>(~W(0));
    static constexpr W m55 = ones / 3;          // low bit of every 2-bit field
    static constexpr W m77 = ones / 15 * 7;     // low three bits of every 4-bit field
    static constexpr W m88 = ones / 15 * 8;     // high bit of every 4-bit field
    static constexpr int f2 = 4 * sizeof(W);    // 2-bit fields a word
    static constexpr int f4 = 2 * sizeof(W);    // 4-bit fields a word
    static W e2(W x) { return static_cast<W>(~(x | x >> 1) & m55); }
    static W e4(W x) { return static_cast<W>(~(((x & m77) + m77) | x) & m88); }
    static W full2(W e) { return static_cast<W>(e | e << 1); }
    static W full4(W e) { return static_cast<W>((e - (e >> 3)) | e); }
};

// One light packing: node rows of nwords words, the union rows of the
// internal nodes, per-field step counters and the polytomy counters.
template <class W> struct light_pack {
    int nwords = 0;            // words per row
    int nwords2 = 0;           // of them, 2-bit words
    W* sets = nullptr;         // rows by node number (2*nt rows)
    W* unions = nullptr;       // rows by internal node number - nt
    int* fieldsteps = nullptr; // per field
    W* counters = nullptr;     // nt + 1 words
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
    int* steps = p.fieldsteps + light_words<W>::f2 * w;
    for (W x = static_cast<W>((mask | mask >> 1) & light_words<W>::m55); x; x &= x - 1)
        ++steps[__builtin_ctzll(static_cast<unsigned long long>(x)) >> 1];
}

template <class W> inline void light_distri4(const light_pack<W>& p, W mask, int w)
{
    int* steps = p.fieldsteps + p.field4(w, 0);
    W x = mask;
    x = static_cast<W>(x | x >> 1);
    x = static_cast<W>((x | x >> 2) & (light_words<W>::ones / 15));
    for (; x; x &= x - 1) ++steps[__builtin_ctzll(static_cast<unsigned long long>(x)) >> 2];
}

// Down pass over the internal nodes of list (root first), from its end.
template <class W> void light_downpass(const light_pack<W>& p, const short* list, int nint)
{
    using L = light_words<W>;
    const int n2 = p.nwords2, nw = p.nwords;
    for (int i = nint - 1; i >= 0; --i) {
        int v = list[i];
        int k = nodfork[v];
        W* D = p.row(v);
        W* U = p.unionrow(v);
        int d1 = lef[v];
        if (k <= 2) {
            if (k < 1) {
                for (int w = 0; w < nw; ++w) D[w] = U[w] = L::ones;
                continue;
            }
            const W* S1 = p.row(d1);
            const W* S2 = k == 2 ? p.row(sis[d1]) : S1;
            for (int w = 0; w < n2; ++w) {
                W x = S1[w] & S2[w];
                W e = L::e2(x);
                if (e) light_distri2(p, e, w);
                U[w] = S1[w] | S2[w];
                D[w] = static_cast<W>(x | e | e << 1);
            }
            for (int w = n2; w < nw; ++w) {
                W x = S1[w] & S2[w];
                W u = S1[w] | S2[w];
                W e = L::e4(x);
                if (e) light_distri4(p, e, w);
                W f = L::full4(e);
                U[w] = f | u;
                D[w] = (f & u) | x;
            }
            continue;
        }
        if (k == 3) {
            const W* S1 = p.row(d1);
            const W* S2 = p.row(sis[d1]);
            const W* S3 = p.row(sis[sis[d1]]);
            for (int w = 0; w < n2; ++w) {
                W a = S1[w], b = S2[w], c = S3[w];
                W x = a & b & c;
                W e = L::e2(x);
                if (e) light_distri2(p, e, w);
                W m = ((c | b) & a) | (c & b);
                W f = L::full2(e);
                U[w] = m | ((a | b | c) & f);
                D[w] = (m & f) | x;
            }
            for (int w = n2; w < nw; ++w) {
                W a = S1[w], b = S2[w], c = S3[w];
                W x = a & b & c;
                W m = (a & (c | b)) | (c & b);
                W e1 = L::e4(x), e2 = L::e4(m);
                if (e1) light_distri4(p, e1, w);
                if (e2) light_distri4(p, e2, w);
                W f1 = L::full4(e1), f2 = L::full4(e2);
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
            auto empty = [two](W x) { return two ? L::e2(x) : L::e4(x); };
            auto full = [two](W e) { return two ? L::full2(e) : L::full4(e); };
            auto credit = [&](W e) {
                if (!e) return;
                if (two) light_distri2(p, e, w);
                else light_distri4(p, e, w);
            };
            W d = c[0], u = 0;
            W e = empty(c[0]);
            credit(e);
            W und = full(e), prev = L::ones;
            for (int r = 1; r <= k; ++r) {
                d |= c[r] & und;
                u |= c[r] & prev;
                if (!und) break;
                W ne = empty(c[r]) & (two ? L::m55 : L::m88);
                W stay = und & full(ne);
                credit(two ? static_cast<W>(stay & L::m55) : static_cast<W>(stay & L::m88));
                prev = und;
                und = stay;
            }
            D[w] = d;
            U[w] = u;
        }
    }
}

// Up pass: final sets of the internal nodes below the root, ancestors first.
template <class W> void light_uppass(const light_pack<W>& p, const short* tree, const short* list, int nint)
{
    using L = light_words<W>;
    const int n2 = p.nwords2, nw = p.nwords;
    for (int i = 1; i < nint; ++i) {
        int v = list[i];
        const W* F = p.row(tree[v]);
        W* D = p.row(v);
        const W* U = p.unionrow(v);
        for (int w = 0; w < n2; ++w) {
            W m = static_cast<W>(~L::full2(L::e2(F[w] & static_cast<W>(~D[w]))));
            D[w] = (F[w] & static_cast<W>(~m)) | (m & ((U[w] & F[w]) | D[w]));
        }
        for (int w = n2; w < nw; ++w) {
            W m = static_cast<W>(~L::full4(L::e4(F[w] & static_cast<W>(~D[w]))));
            D[w] = (F[w] & static_cast<W>(~m)) | (m & ((U[w] & F[w]) | D[w]));
        }
    }
}
