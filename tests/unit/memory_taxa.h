// Taxa laid out straight in the arena, without a matrix: names (T0, T1, ...
// unless given), every taxon active, the per-node arrays of the tree code,
// tree groups and node texts. The tree tests and the tree benchmarks build
// their trees on it; nothing is locked.
#pragma once
#include "data/data.h"
#include "shell/arena.h"
#include "shell/tokens.h"
#include "trees/treebuf.h"
#include <cstdio>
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
