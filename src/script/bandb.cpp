// "bandb": every tree of the active taxa, built by adding the taxa one at a
// time in every place, offered to a block of commands as the last tree of the
// buffer (partial trees included); "cutbranch" and "endbranch" steer the
// generation from the block. Each insertion and its undo are a few writes on
// the tree `sap` and its two child tables.
#include "data/data.h"
#include "script/macro.h"
#include "script/swaploop_state.h"
#include "script/swapblock.h"
#include "script/swaploops.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include "trees/trees_state.h"
#include <cstring>
#include <exception>

#define BANDB_STATE(X, A) \
    X(state, int, bandbtree, 0)                              /* slot of the generated trees */ \
    X(state, short*, bandbfirst, nullptr)                    /* first descendant of each node of sap */ \
    X(state, short*, bandbsecond, nullptr)                   /* second descendant of each node of sap */ \
    X(state, short*, bandborder, nullptr)                    /* the taxa in their order of addition */ \
    X(state, short**, bandbdests, nullptr)                   /* per step the places its taxon is tried */
VUK_FILE_STATE(BANDB_STATE)

namespace {
// The generation's hold on the tree buffer: slot bandbtree is taken while it
// runs; at the end it holds the bush of the active taxa, and when an error
// abandons the command the slot is given back, so the buffer is as it was.
struct bandb_slot {
    short** rows = mem_tree;
    int taxa = nt;
    int errors = std::uncaught_exceptions();
    bool taken = false;
    ~bandb_slot()
    {
        sap = nullptr;
        thisisalltrees = bandbnum = 0;
        if (!taken || mem_tree != rows || nt != taxa || bandbtree >= trees_in_mem) return;
        if (std::uncaught_exceptions() > errors) {
            deletree(bandbtree);
            return;
        }
        short* bush = mem_tree[bandbtree];
        for (int t = 0; t < nt; ++t) bush[t] = static_cast<short>(taxact[t] ? nt : 0);
        bush[nt] = static_cast<short>(nt + 1);
    }
};
}  // namespace

static void cursebandb(swap_loop& loop)
{
    int k = bandbnum;
    int t = bandborder[k];
    int x = sap[nt];
    short* places = bandbdests[k];
    int n = 0;
    places[n++] = bandbsecond[nt];
    for (int i = 0; i < n; ++i) {
        int v = places[i];
        if (v > nt) {
            places[n++] = bandbfirst[v];
            places[n++] = bandbsecond[v];
        }
    }
    bandbnum = k + 1;
    ++sap[nt];
    size_t bytes = sizeof(short) * static_cast<size_t>(nodz);
    for (int i = 0; i < n; ++i) {
        int d = places[i];
        if (bandbnum == 5) ++atcli;
        int a = sap[d];
        int s = bandbfirst[a] == d ? bandbsecond[a] : bandbfirst[a];
        sap[d] = static_cast<short>(x);
        sap[x] = static_cast<short>(a);
        sap[t] = static_cast<short>(x);
        memcpy(mem_tree[bandbtree], sap, bytes);
        reset_nodz(mem_tree[bandbtree], nullptr);
        bandbfirst[x] = static_cast<short>(d);
        bandbsecond[x] = static_cast<short>(t);
        bandbfirst[a] = static_cast<short>(s);
        bandbsecond[a] = static_cast<short>(x);
        bandbcut = 0;
        short** rows = mem_tree;
        int taxa = nt;
        loop.run();
        if (mem_tree != rows || nt != taxa) errmsg("The data changed inside the block of", current_command);
        if (bandbnum < bandbmax) {
            if (!bandbcut) cursebandb(loop);
            else if (bandbnum == 4) atcli += 5;
        }
        sap[d] = static_cast<short>(a);
        sap[s] = static_cast<short>(a);
        bandbfirst[a] = static_cast<short>(s);
        bandbsecond[a] = static_cast<short>(d);
        sap[t] = 0;
        if (bandbcut == 2 || swapended) break;
    }
    bandbnum = k;
    --sap[nt];
}

// The order of addition: the outgroup, then the other active taxa.
static void order_taxa()
{
    bandbmax = 0;
    bandborder[bandbmax++] = static_cast<short>(outgroup);
    for (int t = 0; t < nt; ++t)
        if (t != outgroup && taxact[t]) bandborder[bandbmax++] = static_cast<short>(t);
}

// The tree of the outgroup and the next two taxa: the root holds the outgroup
// and node nt+1, which holds the other two.
static void first_tree()
{
    int n = nt, o = bandborder[0], a = bandborder[1], b = bandborder[2];
    bandbsecond[n] = static_cast<short>(n + 1);
    sap[a] = sap[b] = static_cast<short>(n + 1);
    sap[n + 1] = static_cast<short>(n);
    bandbfirst[n] = static_cast<short>(o);
    sap[o] = static_cast<short>(n);
    sap[n] = static_cast<short>(n + 2);
    bandbfirst[n + 1] = static_cast<short>(a);
    bandbsecond[n + 1] = static_cast<short>(b);
}

void bandbcom()
{
    script_checks();
    nodaterror("running bandb");
    bandbtree = trees_in_mem;
    if (trees_in_mem >= maxtrees) errmsg("Increase maxtrees to branch-and-bound on tree", intvert(trees_in_mem));
    char* block = copy_swap_block(swap_block_kind::rearrangement);
    swap_loop loop(block, swap_block_kind::rearrangement);
    bandb_slot slot;
    long bytes = static_cast<long>(sizeof(short)) * nodz;
    sap = reinterpret_cast<short*>(macloram(bytes));
    bandbsecond = reinterpret_cast<short*>(macloram(bytes));
    bandbfirst = reinterpret_cast<short*>(macloram(bytes));
    bandborder = reinterpret_cast<short*>(macloram(bytes));
    memset(sap, 0, static_cast<size_t>(bytes));
    order_taxa();
    bandbdests = reinterpret_cast<short**>(macloram(static_cast<long>(sizeof(short*)) * bandbmax));
    for (int k = 3; k < bandbmax; ++k)
        bandbdests[k] = reinterpret_cast<short*>(macloram(static_cast<long>(sizeof(short)) * (2 * k - 3)));
    spewem("Start generating trees...");
    double start = 0;
    timeset(&start);
    atcli = 0;
    thisisalltrees = 1;
    bandbnum = 3;
    swapended = 0;
    ++trees_in_mem;
    slot.taken = true;
    clear_tree_groups(bandbtree);
    if (bandbmax > 3) {
        first_tree();
        cursebandb(loop);
    }
    erdil_forgood();
    spewem("Finished generating trees");
    notime();
}

void cutbranchcom() { bandbcut = 1; }
void endbranchcom() { bandbcut = 2; }

#undef BANDB_STATE
