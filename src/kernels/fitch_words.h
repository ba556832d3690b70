// Fitch steps over a range of packed words, written once over the word type W
// and the field width: the down step of a node from its two descendants and
// the up steps of internal nodes and terminals. The 64-bit forms are the
// reference the wider versions are held to.
#pragma once
#include "kernels/fields.h"

// One Fitch down step over a range of words: d = intersection where it is
// not empty, union where it is; du = union, all states where the children do
// not intersect (2-bit fields keep the plain union: their two states are all
// there is). Returns the number of changing fields.
template <class W, int WIDTH> inline int fitch_down_words(const W* a, const W* b, W* d, W* du, int from, int to)
{
    int steps = 0;
    for (int k = from; k < to; ++k) {
        W x = static_cast<W>(a[k] & b[k]);
        W u = static_cast<W>(a[k] | b[k]);
        W e = empty_of<WIDTH>(x);
        W E = spread_of<WIDTH>(e);
        if constexpr (WIDTH == 2) {
            d[k] = static_cast<W>(x | E);
            du[k] = u;
        } else {
            d[k] = static_cast<W>(x | (u & E));
            du[k] = static_cast<W>(u | E);
        }
        steps += count_of<WIDTH>(e);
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
