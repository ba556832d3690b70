// Trees in memory during a search: canonical renumbering, hash chains and
// storing; and the binary-tree operations used throughout the search.
#include "search/swap/memtrees.h"
#include "search/pack/schdata.h"
#include "search/pending_deps.h"
#include "data/data.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include "shell/progress.h"

void binmksis(const short* tree)
{
    for (int i = 0; i < hinod; ++i) nodfork[i] = 0;
    int top = ntax;
    for (int t = ntax - 1; t >= 0; --t) {
        if (!tree[t]) continue;
        int x = t;
        while (true) {
            int a = tree[x] & 0x7fff;
            if (nodfork[a]++) {
                rig[a] = static_cast<short>(x);
                sis[x] = lef[a];
                sis[lef[a]] = static_cast<short>(x);
                break;
            }
            lef[a] = static_cast<short>(x);
            if (a == top) break;
            x = a;
        }
    }
}

int binoptlist(const short* tree, short* list)
{
    (void)tree;
    int n = 0;
    list[n++] = static_cast<short>(ntax);
    for (int i = 0; i < n; ++i) {
        int v = list[i];
        if (lef[v] >= ntax) list[n++] = lef[v];
        if (rig[v] >= ntax) list[n++] = rig[v];
    }
    for (int i = n - 1; i >= 0; --i) {
        int v = list[i];
        tnodsize[v] = static_cast<short>(tnodsize[lef[v]] + tnodsize[rig[v]]);
    }
    return n;
}
