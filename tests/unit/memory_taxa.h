// Taxa laid out straight in the arena, without a matrix: names (T0, T1, ...
// unless given), every taxon active, the per-node arrays of the tree code,
// tree groups and node texts, and random trees of all the taxa. The tree
// tests and the tree benchmarks build their trees on it; nothing is locked.
#pragma once
#include "data/data.h"
#include "shell/arena.h"
#include "shell/tokens.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstdio>
#include <random>
#include <string>
#include <vector>

template <class T> T* zeroed_cells(int n) { return zlo_alloc<T>(static_cast<uint32_t>(n)); }

inline void memory_taxa(int ntaxa, const std::vector<std::string>& names = {})
{
    nt = ntaxa;
    nodz = 2 * nt - 1;
    nc = 1;
    taxname = zeroed_cells<char*>(nodz);
    for (int t = 0; t < nt; ++t) {
        taxname[t] = zeroed_cells<char>(Namesize);
        if (t < static_cast<int>(names.size()))
            snprintf(taxname[t], static_cast<size_t>(Namesize), "%s", names[static_cast<size_t>(t)].c_str());
        else
            snprintf(taxname[t], static_cast<size_t>(Namesize), "T%i", t);
    }
    taxact = zeroed_cells<unsigned char>(nodz);
    for (int t = 0; t < nt; ++t) taxact[t] = 1;
    for (short** a : {&anx, &lef, &rig, &sis, &nodfork, &nodlist, &ladd, &htulist, &bufprvtree, &waglist, &issupp,
                      &tmpspace, &taxnum, &lineof, &doat, &drawat})
        *a = zeroed_cells<short>(nodz + 1);
    treegroupdef = zeroed_cells<uint32_t>(treegroupcells);
    treegroupname = zeroed_cells<char>(num_treegroups * TREEGROUP_NAMESIZE);
    nodmsg = zeroed_cells<char*>(nodz);
    for (int j = 0; j < nodz; ++j) nodmsg[j] = zeroed_cells<char>(2 * Namesize);
    saved_nodmsg = nodmsg;
    saved_taxname = taxname;
}

// A random tree of all the taxa in canonical numbering: each taxon after the
// first two joins a random node or branch as a new pair; with poly above 0,
// one time in poly it joins the polytomy of the node it picked instead.
inline std::vector<short> random_memory_tree(std::mt19937& rng, unsigned poly)
{
    std::vector<short> tree(static_cast<size_t>(nodz), 0);
    tree[0] = tree[1] = static_cast<short>(nt);
    int next = nt + 1;
    for (int t = 2; t < nt; ++t) {
        int b = static_cast<int>(rng() % static_cast<unsigned>(t + next - nt - 1));
        b = b < t ? b : nt + 1 + (b - t);
        if (poly && rng() % poly == 0 && b != nt) {
            tree[static_cast<size_t>(t)] = tree[static_cast<size_t>(b)];
        } else {
            int y = next++;
            tree[static_cast<size_t>(y)] = tree[static_cast<size_t>(b)];
            tree[static_cast<size_t>(b)] = static_cast<short>(y);
            tree[static_cast<size_t>(t)] = static_cast<short>(y);
        }
    }
    tree[static_cast<size_t>(nt)] = static_cast<short>(next);
    reset_nodz(tree.data(), nullptr);
    return tree;
}
