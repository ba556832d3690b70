// Fitch steps over a range of packed words, written once over the word type W
// and the field width: the down step of a node from its two descendants and
// the up steps of internal nodes and terminals. The 64-bit forms are the
// reference the wider versions are held to.
#pragma once
#include "kernels/fields.h"

// The Fitch down step of one word of WIDTH-bit fields from the words a and b
// of the two descendants: down = the intersection where it is not empty, the
// union where it is; down_union = the union, all states where the children do
// not intersect (2-bit fields keep the plain union: their two states are all
// there is); flags = the empty fields of the intersection, one flag per field
// that changes. Every scalar down pass over packed words takes its step here.
template <class W> struct down_word {
    W down, down_union, flags;
};
template <int WIDTH, class W> inline down_word<W> fitch_down_step(W a, W b)
{
    W x = static_cast<W>(a & b);
    W u = static_cast<W>(a | b);
    W e = empty_of<WIDTH>(x);
    W E = spread_of<WIDTH>(e);
    if constexpr (WIDTH == 2) return {static_cast<W>(x | E), u, e};
    else return {static_cast<W>(x | (u & E)), static_cast<W>(u | E), e};
}

// The down step over a range of words; returns the number of changing fields.
template <class W, int WIDTH> inline int fitch_down_words(const W* a, const W* b, W* d, W* du, int from, int to)
{
    int steps = 0;
    for (int k = from; k < to; ++k) {
        down_word<W> s = fitch_down_step<WIDTH, W>(a[k], b[k]);
        d[k] = s.down;
        du[k] = s.down_union;
        steps += count_of<WIDTH>(s.flags);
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
