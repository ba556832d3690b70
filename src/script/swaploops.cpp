// "sprit" and "tbrit" (a block of commands run for every SPR or TBR
// rearrangement of a tree of the buffer), "resetswap" and "endswap" inside
// that block, and "copytree". The rearrangements are built on plain ancestor
// arrays kept in scripting memory; the block is copied and run by
// script/swapblock.cpp; the tree primitives are the tree store's.
#include "script/swaploops.h"
#include "data/data.h"
#include "script/expr.h"
#include "script/macro.h"
#include "script/swaploop_state.h"
#include "script/swapblock.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/hooks.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/taxonomy.h"
#include "trees/trees_state.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstring>

// The base tree's per-node tables, the queues and the move being tried. The
// arrays lie in scripting memory while a loop runs.
#define SWAPLOOP_STATE(X, A) \
    X(state, short*, basecopy, nullptr)                      /* the base tree in canonical numbering */ \
    X(state, short*, swapfork, nullptr)                      /* descendants of each node of the base tree */ \
    X(state, short*, swaplef, nullptr)                       /* first descendant of each node of the base tree */ \
    X(state, short*, swapsis, nullptr)                       /* next sister of each node of the base tree */ \
    X(state, short*, swapclips, nullptr)                     /* re-rooting points of the clipped subtree */ \
    X(state, short*, swapdests, nullptr)                     /* destinations, breadth-first from the root */ \
    X(state, int, swapcycle, 0)                              /* clipping positions passed since the start or a reset */ \
    X(state, int, swapclip, 0)                               /* clipped node */ \
    X(state, int, swapreroot, 0)                             /* node of the clipped subtree it is re-rooted on */ \
    X(state, int, swapdest, 0)                               /* destination */ \
    X(state, unsigned char, swapreset, 0)                    /* "resetswap" in the present run */
VUK_FILE_STATE(SWAPLOOP_STATE)

[[noreturn]] static void rearranging_error() { errmsg("Unexpected error rearranging tree"); }

// Re-roots the subtree of c at the branch of r, inside T: c becomes the
// subtree's root with the two descendants r and what was above r.
void mynuroot(short* T, int c, int r)
{
    int a = T[r];
    if (a == c && swapfork[c] == 2) return;
    if (a == 0) rearranging_error();
    if (a == c) {
        int x = T[nt];
        T[nt] = static_cast<short>(x + 1);
        for (int j = 0; j < x; ++j)
            if (j != nt && T[j] == c) T[j] = static_cast<short>(x);
        T[r] = static_cast<short>(c);
        T[x] = static_cast<short>(c);
        return;
    }
    int p = a, x = T[a];
    for (int steps = 0; x != c; ++steps) {
        if (x == nt || x <= 0 || steps > nodz) rearranging_error();
        int next = T[x];
        T[x] = static_cast<short>(p);
        p = x;
        x = next;
    }
    // The other descendants of c go below p, the child of c on the path; when
    // there are several, they keep a node of their own (the old node c), or
    // the branch between c and p would be lost.
    int top = T[nt];
    int below = p;
    if (swapfork[c] > 2) {
        below = top;
        T[nt] = static_cast<short>(top + 1);
        T[below] = static_cast<short>(p);
    }
    for (int j = 0; j < top; ++j)
        if (j != nt && T[j] == c) T[j] = static_cast<short>(below);
    T[r] = static_cast<short>(c);
    T[a] = static_cast<short>(c);
}

void dosap(short* T, int c, int r, int d)
{
    if (T != sap) memcpy(T, sap, sizeof(short) * static_cast<size_t>(sap[nt]));
    int A = sap[c];
    int S = swaplef[A] == c ? swapsis[c] : swaplef[A];
    int DA = sap[d];
    if (c > nt && r != c) mynuroot(T, c, r);
    if (swapfork[A] == 2) {
        if (d == S) {
        } else if (A == nt) {
            int top = T[nt];
            for (int j = 0; j < top; ++j)
                if (j != nt && T[j] == S) T[j] = static_cast<short>(nt);
            T[c] = T[d] = static_cast<short>(S);
            T[S] = static_cast<short>(DA == S ? nt : DA);
        } else {
            T[S] = sap[A];
            T[d] = static_cast<short>(A);
            T[A] = static_cast<short>(DA);
        }
    } else {
        int x = T[nt];
        T[nt] = static_cast<short>(x + 1);
        T[d] = T[c] = static_cast<short>(x);
        T[x] = static_cast<short>(DA);
    }
    if (T != sap) reset_nodz(T, nullptr);
}

// The descendant counts and the chains of first descendants and sisters of
// the base tree; after a reset the chains run in increasing node number.
static void chains_from_sap(bool increasing)
{
    getnodfork(sap, swapfork);
    if (!increasing) {
        mksis(sap);
        memcpy(swaplef, lef, sizeof(short) * static_cast<size_t>(nodz));
        memcpy(swapsis, sis, sizeof(short) * static_cast<size_t>(nodz));
        return;
    }
    for (int j = 0; j < nodz; ++j) swaplef[j] = swapsis[j] = -1;
    int top = sap[nt];
    for (int j = top - 1; j >= 0; --j) {
        if (j == nt || (j < nt && !sap[j])) continue;
        int a = sap[j];
        swapsis[j] = swaplef[a];
        swaplef[a] = static_cast<short>(j);
    }
}

static bool clippable(int c, bool plus)
{
    if (c == nt || (c < nt && !sap[c])) return false;
    return plus || c != outgroup;
}

namespace {
// Tree N of the buffer gets the base tree back when the loop ends, normally
// or abandoned by an error, unless the block replaced the data set.
struct tree_keeper {
    int n;
    short** rows = mem_tree;
    int taxa = nt;
    ~tree_keeper()
    {
        if (mem_tree == rows && nt == taxa)
            memcpy(mem_tree[n], basecopy, sizeof(short) * static_cast<size_t>(basecopy[nt]));
        sap = nullptr;
    }
};

// One pass of the clipping cycle over the moves of the clipped node.
struct swap_pass {
    int tree;
    bool tbr, plus;
    swap_loop& loop;
    long count = 0;
    bool pending = false;
    int pend_c = 0, pend_r = 0, pend_d = 0;

    void report_move(int c, int r, int d)
    {
        unsigned char was = breakable;
        breakable = 0;
        if (tbr && c > nt) spewem("Move", intvert(c), "(", intvert(r), ") to", intvert(d));
        else spewem("Move", intvert(c), "to", intvert(d));
        breakable = was;
    }

    // false when the block was interrupted
    bool try_move(int c, int r, int d)
    {
        short* T = mem_tree[tree];
        dosap(T, c, r, d);
        if (equal_tree(T, basecopy)) return true;
        if (macroreport) report_move(c, r, d);
        thisisalltrees = 0;
        ++count;
        short** rows = mem_tree;
        int taxa = nt;
        bool went_on = loop.run();
        if (mem_tree != rows || nt != taxa) errmsg("The data changed inside the block of", current_command);
        if (!went_on) return false;
        if (swapreset) {
            swapreset = 0;
            pending = true;
            pend_c = c;
            pend_r = r;
            pend_d = d;
        }
        menuing = 0;
        return true;
    }

    // The moves of clipped node c; false when the block was interrupted.
    bool clip(int c)
    {
        pending = false;
        int nclips = 0;
        swapclips[nclips++] = static_cast<short>(c);
        for (int ci = 0; ci < nclips && !swapended; ++ci) {
            int r = swapclips[ci];
            swapreroot = r;
            if (tbr && r > nt)
                for (int x = swaplef[r]; x >= 0; x = swapsis[x]) swapclips[nclips++] = static_cast<short>(x);
            if (sap[r] == c && swapfork[c] == 2) continue;
            int ndests = 0;
            swapdests[ndests++] = static_cast<short>(nt);
            for (int di = 0; di < ndests && !swapended; ++di) {
                int d = swapdests[di];
                if (d == c || (d == outgroup && !plus)) continue;
                swapdest = d;
                if (d >= nt)
                    for (int x = swaplef[d]; x >= 0; x = swapsis[x]) swapdests[ndests++] = static_cast<short>(x);
                if (d == nt || d == sap[c]) continue;
                if (!try_move(c, r, d)) return false;
            }
        }
        if (swapended) swapcycle = sap[nt];
        if (pending) {
            dosap(sap, pend_c, pend_r, pend_d);
            memcpy(basecopy, sap, sizeof(short) * static_cast<size_t>(sap[nt]));
            reset_nodz(basecopy, nullptr);
            chains_from_sap(true);
            pending = false;
        }
        return true;
    }

    // false when the block was interrupted
    bool cycle()
    {
        for (++swapcycle; swapcycle < sap[nt]; ++swapcycle) {
            if (atcli < swapcycle) atcli = swapcycle;
            for (;;) {
                swapclip = swapclip + 1 < sap[nt] ? swapclip + 1 : 0;
                if (clippable(swapclip, plus)) break;
                if (++swapcycle >= sap[nt]) return true;
            }
            if (!clip(swapclip)) return false;
        }
        return true;
    }
};
}  // namespace

void macroswapcom()
{
    script_checks();
    notreeerror();
    bool tbr = !strcmp(current_command, "tbrit");
    bool plus = peep() == '+';
    if (plus) gtnb();
    int n = peep() == ';' ? -1 : imacnu();
    if (n < 0) errmsg("Must give tree number");
    if (n >= trees_in_mem) errmsg("No tree number", intvert(n));
    char* block = copy_swap_block(swap_block_kind::rearrangement);
    swap_loop loop(block, swap_block_kind::rearrangement);
    size_t bytes = sizeof(short) * static_cast<size_t>(nodz);
    short** arrays[] = {&swapfork, &sap, &basecopy, &swapsis, &swaplef, &swapclips, &swapdests};
    for (short** a : arrays) *a = nullptr;
    for (short** a : arrays) *a = reinterpret_cast<short*>(macloram(static_cast<long>(bytes)));
    memcpy(sap, mem_tree[n], bytes);
    memcpy(basecopy, sap, bytes);
    reset_nodz(basecopy, nullptr);
    chains_from_sap(false);
    tree_keeper keeper{n};
    swapcycle = swapclip = -1;
    // a "resetswap" given in another kind of block loop is no move of this one
    swapreset = 0;
    thisisalltrees = bandbnum = 0;
    spewem("Start to swap");
    double start = 0;
    timeset(&start);
    atcli = 0;
    swap_pass pass{n, tbr, plus, loop};
    if (!pass.cycle()) {
        notime();
        spewem("Interrupted swapping");
        return;
    }
    swapclip = 0;
    erdil_forgood();
    myp("Finished swapping (%li swappings done)\n", pass.count);
    if (timeit) myp("%s swapping, %.2f secs.\n", tbr ? "TBR" : "SPR", lapsed(start));
    notime();
}

static void within_swapping()
{
    script_checks();
    if (!macroswapping) errmsg(current_command, "valid only within sprit or tbrit");
}

void resetswapcom()
{
    within_swapping();
    refuse_words_left_of_form();
    swapcycle = -1;
    swapreset = 1;
}

void endswap_command()
{
    within_swapping();
    refuse_words_left_of_form();
    swapended = 1;
}

// --- copytree ----------------------------------------------------------------------------------

void copytreecom()
{
    script_checks();
    if (peep() == '[') {
        gtnb();
        refuse_words_left();
        copy_tree_tags_to_taxonomy();
        return;
    }
    const short* source = nullptr;
    int from = -1;
    int kind = peep();
    if (kind == '*' || kind == '+' || kind == '!') {
        gtnb();
        if (kind == '+' && !txtdatin) errmsg("No tree-tag defined!");
        if (kind == '!' && (!allow_taxonomy || !datatag)) errmsg("No taxonomy defined!");
    } else {
        from = kind == ';' ? -1 : imacnu();
        isatree(from);
    }
    int to = peep() == ';' ? -1 : imacnu();
    refuse_words_left();
    if (to < 0) to = trees_in_mem;
    if (trees_in_mem >= maxtrees) errmsg("Can't store more trees (tree buffer full)");
    if (kind == '*') {
        if (!consttag || !constree) myerr("No constraint tree is defined; can't copy onto %i", to);
        source = constree;
    } else if (kind == '+') {
        source = txtr;
    } else if (kind == '!') {
        source = taxonomy_tree;
    } else {
        source = mem_tree[from];
    }
    if (macroreport) {
        if (kind == '*') spewem("Constraint tree copied to tree", intvert(to));
        else if (kind == '+') spewem("Tag-tree copied to tree", intvert(to));
        else if (kind == '!') spewem("Taxonomy tree copied to tree", intvert(to));
        else spewem("Tree", intvert(from), "copied to tree", intvert(to));
    }
    if (to == trees_in_mem) ++trees_in_mem;
    isatree(to);
    if (mem_tree[to] != source) memmove(mem_tree[to], source, sizeof(short) * static_cast<size_t>(nodz));
    reset_nodz(mem_tree[to], nullptr);
    if (treegroupcells) clear_tree_groups(to);
}

void swaploops_startup()
{
    ended_swap = [] { return static_cast<int>(swapended); };
    endswapcom = [] { swapended = 1; };
}

#undef SWAPLOOP_STATE
