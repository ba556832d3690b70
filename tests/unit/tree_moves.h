// A tree move shared by the tests and benchmarks that build sets of related
// trees: a node (a taxon or a clade) moved onto another branch.
#pragma once
#include "data/data_state.h"
#include "trees/treemodel.h"
#include <vector>

// Node c of t moved onto the branch above d, when that is a move (c is not
// the root, d is not inside c's clade nor c's present place, and c's
// ancestor has exactly one other descendant, which is dissolved). The tree
// is renumbered canonically; returns false and leaves t as it was otherwise.
inline bool move_onto(std::vector<short>& t, int c, int d)
{
    int top = t[static_cast<size_t>(nt)];
    int p = t[static_cast<size_t>(c)];
    for (int x = d; x != nt; x = t[static_cast<size_t>(x)])
        if (x == c) return false;
    if (c == nt || d == nt || c == d || d == p || p == nt) return false;
    int kids = 0, other = -1;
    for (int v = 0; v < top; ++v)
        if (v != nt && (v >= nt || t[static_cast<size_t>(v)]) && t[static_cast<size_t>(v)] == p && v != c)
            ++kids, other = v;
    if (kids != 1 || other == d) return false;
    t[static_cast<size_t>(other)] = t[static_cast<size_t>(p)];
    t[static_cast<size_t>(p)] = t[static_cast<size_t>(d)];
    t[static_cast<size_t>(d)] = static_cast<short>(p);
    reset_nodz(t.data(), nullptr);
    return true;
}
