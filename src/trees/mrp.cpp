// "mrp": the trees in memory become a data set of their groups, one binary
// character per group of each tree (taxa inside 1, the rest of that tree's
// taxa 0, taxa absent from it missing), with an added all-zero taxon "ROOT".
// The old data set and its tree buffer go.
#include "trees/mrp.h"
#include "data/data.h"
#include "data/symbols.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

void mrpcom()
{
    notreeerror();
    not_in_slave();
    refuse_words_left();
    keep_data_for_run();
    // trees without a group give no character: refused before the data go
    int ntrees = trees_in_mem, groups = 0;
    for (int k = 0; k < ntrees; ++k) groups += mem_tree[k][nt] - nt - 1;
    if (groups <= 0) errmsg("No resolution can be achieved from current set of trees");
    if (breakable == 1) breakable = 2;
    warnem(std::string("Data from:\n\n      ") + dataname + "\n\nwill be replaced with data from:\n\n       MRP from",
           intvert(ntrees), "memory trees\n");
    run_hooks(on_new_data);  // the parallel mode is left before the data go
    // the trees and names survive the old data set only as these copies
    const int NT = nt;
    std::vector<std::vector<short>> trees(static_cast<size_t>(ntrees));
    for (int k = 0; k < ntrees; ++k) trees[static_cast<size_t>(k)].assign(mem_tree[k], mem_tree[k] + nodz);
    std::vector<std::string> names(static_cast<size_t>(NT));
    for (int t = 0; t < NT; ++t) names[static_cast<size_t>(t)] = taxname[t];
    erase_data();
    celldim = 1;
    maxstate = 8;
    data_type = NUMERIC_TYPE;
    initialize_mask();
    int chars = 0;
    for (const auto& tree : trees) chars += tree[static_cast<size_t>(NT)] - NT - 1;
    if (!ntrees || chars <= 0) errmsg("No resolution can be achieved from current set of trees");
    // taxa in no tree with a group would have only missing entries
    std::vector<int> row_of(static_cast<size_t>(NT), -1);
    int kept = 1;
    for (int t = 0; t < NT; ++t)
        for (const auto& tree : trees)
            if (tree[static_cast<size_t>(t)] && tree[static_cast<size_t>(NT)] > NT + 1) {
                row_of[static_cast<size_t>(t)] = kept++;
                break;
            }
    nc = chars;
    nt = kept;
    if (nt < 4) errmsg("Fewer than 4 taxa in the trees: cannot build a matrix");
    char* high_mark = start_data_set(NUMERIC_TYPE);
    try {
        snprintf(taxname[0], static_cast<size_t>(Namesize), "ROOT");
        for (int t = 0; t < NT; ++t)
            if (row_of[static_cast<size_t>(t)] > 0)
                snprintf(taxname[row_of[static_cast<size_t>(t)]], static_cast<size_t>(Namesize), "%s",
                         names[static_cast<size_t>(t)].c_str());
        for (int t = 0; t < nt; ++t)
            for (int c = 0; c < nc; ++c) matrix1[t][c] = static_cast<uint8_t>(t ? MISSING : 1);
        int c = 0;
        for (int k = 0; k < ntrees; ++k) {
            dildit(k, ntrees, "Creating MRP");
            const short* tree = trees[static_cast<size_t>(k)].data();
            for (int v = NT + 1; v < tree[NT]; ++v, ++c)
                for (int t = 0; t < NT; ++t) {
                    if (!tree[t]) continue;
                    int a = tree[t];
                    while (a != NT && a != v) a = tree[a];
                    matrix1[row_of[static_cast<size_t>(t)]][c] = a == v ? 2 : 1;
                }
        }
        erdil();
        if (kept <= NT) {
            spewem("Note:", intvert(NT + 1 - kept), "taxa with only missing entries --excluded from matrix");
        }
        types_read = NUMERIC_TYPE;
        set_state_mask();
        hiset(high_mark);
        snprintf(dataname, sizeof dataname, "Matrix from %i trees", ntrees);
        finish_data_set();
    } catch (...) {
        drop_partial_data();
        throw;
    }
    // the characters are named after their tree and node, when there is room
    uint64_t need = static_cast<uint64_t>(nc) * (2 * sizeof(char*) + 16) + 64;
    if (vailram() < need) return;
    charnames = zlo_alloc<char*>(static_cast<uint32_t>(nc));
    statenames = zlo_alloc<char**>(static_cast<uint32_t>(nc));
    int c = 0;
    for (int k = 0; k < ntrees; ++k)
        for (int v = NT + 1; v < trees[static_cast<size_t>(k)][static_cast<size_t>(NT)]; ++v, ++c) {
            char name[32];
            snprintf(name, sizeof name, "t%ig%i", k, v);
            charnames[c] = zlo_alloc<char>(static_cast<uint32_t>(strlen(name) + 1));
            memcpy(charnames[c], name, strlen(name) + 1);
        }
    hicname = losegis();
    lockram(&cnamestag);
}
