// "sort": reorders the trees in memory by score, number of nodes, number of
// taxa or number of violated constraints; mysorter, the ordering it shares.
#include "optim/sorttrees.h"
#include "data/data.h"
#include "optim/optmem.h"
#include "optim/packed.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/constraints.h"
#include "trees/treebuf.h"
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

// Increasing values; equal values from the last index to the first. A plain
// comparison sort: values that differ only by rounding stay apart and every
// index comes out once.
void mysorter(const double* values, int* order, int count)
{
    for (int i = 0; i < count; ++i) order[i] = i;
    bool same = true;
    for (int i = 1; i < count && same; ++i) same = values[i] == values[0];
    if (same) return;
    std::sort(order, order + count, [values](int a, int b) { return values[a] != values[b] ? values[a] < values[b] : a > b; });
}

void sortcom()
{
    // without trees there are no data to optimize on either: the check comes first
    notreeerror();
    optmem();
    static const char* keys[] = {"score", "nodes", "size", "mono"};
    static const char* named[] = {"score", "number of nodes", "number of taxa", "number of violated constraints"};
    static const char* same_text[] = {"trees have the same score", "trees have the same number of nodes",
                                      "trees have the same number of taxa", "trees violate the same number of constraints"};
    int key = 0;
    if (gotc('=')) {
        if (!isalpha(peep())) errmsg("Please, specify \"score\", \"nodes\", \"size\", or \"mono\"");
        getdastr();
        key = -1;
        for (int k = 0; k < 4 && key < 0; ++k)
            if (!namediff(cmdname, keys[k])) key = k;
        if (key < 0) errmsg("Wrong argument for \"sort = \":", cmdname);
    }
    refuse_words_left();
    int n = trees_in_mem;
    std::vector<double> value(static_cast<size_t>(n));
    for (int t = n - 1; t >= 0; --t) {
        dildit(n - t, n, key ? "Counting" : "Optimizing");
        const short* tree = mem_tree[t];
        switch (key) {
        case 0: value[static_cast<size_t>(t)] = packdownpass(tree); break;
        case 1: value[static_cast<size_t>(t)] = tree[nt]; break;
        case 2: {
            int taxa = 0;
            for (int x = 0; x < nt; ++x) taxa += tree[x] != 0;
            value[static_cast<size_t>(t)] = taxa;
            break;
        }
        default: value[static_cast<size_t>(t)] = num_failed_constraints(tree);
        }
    }
    erdil();
    auto [lo, hi] = std::minmax_element(value.begin(), value.end());
    if (*lo == *hi) {
        spewem("All", intvert(n), same_text[key]);
        return;
    }
    std::vector<int> order(static_cast<size_t>(n));
    mysorter(value.data(), order.data(), n);
    // copy the rows and their group words into the new order
    char* mark = losegis();
    size_t rowbytes = sizeof(short) * static_cast<size_t>(nodz);
    size_t groupbytes = sizeof(uint32_t) * static_cast<size_t>(treegroupcells);
    short* rows = lo_alloc<short>(static_cast<uint32_t>(static_cast<size_t>(n) * nodz));
    uint32_t* groups = treegroup ? lo_alloc<uint32_t>(static_cast<uint32_t>(static_cast<size_t>(n) * treegroupcells)) : nullptr;
    for (int i = 0; i < n; ++i) {
        memcpy(rows + static_cast<size_t>(i) * nodz, mem_tree[i], rowbytes);
        if (groups) memcpy(groups + static_cast<size_t>(i) * treegroupcells, treegroup_of(i), groupbytes);
    }
    for (int i = 0; i < n; ++i) {
        dildit(i, n, "Copying");
        int from = order[static_cast<size_t>(i)];
        memcpy(mem_tree[i], rows + static_cast<size_t>(from) * nodz, rowbytes);
        if (groups) memcpy(treegroup_of(i), groups + static_cast<size_t>(from) * treegroupcells, groupbytes);
    }
    erdil();
    loset(mark);
    recalctree = 1;
    tojoinem("Sorted ", intvert(n), " trees, based on ", named[key]);
    spewout();
}
