// "randtrees" (random trees by random insertion, random resolution of the
// trees in memory, shuffled tree order) and "alltrees" (every tree of the
// active taxa by exhaustive insertion). They live beside the swappers because
// resolving polytomies at random is theirs; the trees go to the tree buffer.
#include "search/swap/randtrees.h"
#include "data/data.h"
#include "search/swap/memtrees.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/screen.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Builds trees in the scratch array anx, which holds the parent of a node at that node's index,
// and copies the finished ones to the tree buffer. Terminals are numbered below nt, the root is
// nt, and anx[nt] holds the first free node number. Both commands start from three taxa joined by
// initnet and add the rest in the order of ladd, naming a branch by the node at its lower end. One
// draws the branch at random; the other tries them in turn by recursion, undoing a step when it
// returns. That recursion keeps its position in the variables below, which alltreescom must set
// before the first call.
#define RANDTREES_FILE_STATE(X, A) \
    X(data, int, all_polytomies, 0)                          /* "alltrees &": non-binary trees too */ \
    X(data, short*, all_branches, nullptr)                   /* branch list of the tree being built */ \
    X(data, int, all_listlen, 0)                             /* entries in the branch list */ \
    X(data, int, all_nextnode, 0)                            /* highest internal node in use */ \
    X(data, int, all_pos, 0)                                 /* position in the taxon order (ladd) */ \
    X(data, int, all_active, 0)                              /* active taxa, m */
VUK_FILE_STATE(RANDTREES_FILE_STATE)
#undef RANDTREES_FILE_STATE

void (*generate_shapes_hook)() = nullptr;

static int count_active()
{
    int m = 0;
    for (int t = 0; t < nt; ++t) m += taxact[t] != 0;
    return m;
}

// Returns -1 when the next character is not a digit, so that callers can tell an omitted number
// from a given 0.
static int read_count()
{
    return isdigit(peep()) ? gtnu() : -1;
}

// Makes room for n more trees; returns how many fit.
static int room_for(int n)
{
    // Otherwise the size wanted is rounded up to a whole hundred: 30 trees in memory and 250 more
    // make 280, so want is 300.
    if (n <= maxtrees - trees_in_mem) return n;
    // the buffer never holds more trees than an int counts
    int want = static_cast<int>(
        std::min<int64_t>((static_cast<int64_t>(trees_in_mem) + n + 99) / 100 * 100, INT32_MAX / 100 * 100));
    // Sizes want, want - 100, ... are tried in turn. Above the present buffer
    // the room a size needs grows with it, so the first of those that fits is
    // found by halves: one by one, a count near the int limit took millions
    // of tries.
    int first = 0;
    if (want > maxtrees) {
        // Only sizes above the present buffer are searched. With want 300 and maxtrees 100, hi is
        // 1, for the sizes 300 and 200; if neither fits, first stays 2 and the loop below starts
        // at 100.
        int lo = 0, hi = (want - maxtrees - 1) / 100;
        first = hi + 1;
        while (lo <= hi) {
            int mid = lo + (hi - lo) / 2;
            if (tree_space_fits(want - 100 * mid)) first = mid, hi = mid - 1;
            else lo = mid + 1;
        }
    }
    // A size that passed the test can still be refused here, so smaller ones follow, down to the
    // number of trees already held.
    for (int size = want - 100 * first; size > trees_in_mem; size -= 100)
        if (reset_maxtrees(size, 0)) {
            int fit = maxtrees - trees_in_mem;
            if (fit < n) {
                snprintf(aprinbuf, sizeof aprinbuf, "Not enough RAM to store %i trees; only %i will be created", n, fit);
                warnem(aprinbuf);
            }
            return fit < n ? fit : n;
        }
    // No size was accepted: the answer is the room left in the present buffer.
    int fit = maxtrees - trees_in_mem;
    return fit < n ? fit : n;
}

// One random tree in anx: taxa in the order of ladd, a polytomy joined with
// probability percent unless its node has kmax descendants already.
static void random_tree(int percent, int kmax, short* branches, short* forks)
{
    // The first three taxa make the starting tree. The branch of ladd[0] is left out of the list
    // because, at the root, it is the same unrooted branch as that of nt + 1; listing both would
    // draw it twice as often.
    for (int j = 0; j < nodz; ++j) anx[j] = 0, forks[j] = 0;
    initnet(ladd[0], ladd[1], ladd[2]);
    int len = 0;
    branches[len++] = ladd[1];
    branches[len++] = ladd[2];
    branches[len++] = static_cast<short>(nt + 1);
    forks[nt] = forks[nt + 1] = 2;
    for (int i = 3; i < nt; ++i) {
        int t = ladd[i];
        if (!taxact[t]) continue;
        if (static_cast<int>(riduda_rand() % 100) < percent) {
            // The node that gets the extra descendant is the parent of a random branch, so nodes
            // with more listed branches are drawn more often. If it is full, the taxon falls
            // through to an ordinary insertion, so even percent 100 can give binary forks.
            int above = anx[branches[riduda_rand() % len]];
            if (forks[above] < kmax) {
                anx[t] = static_cast<short>(above);
                ++forks[above];
                branches[len++] = static_cast<short>(t);
                continue;
            }
        }
        // A new node c takes the place of b under b's old parent, whose count in forks therefore
        // stays the same, and gets b and t as its two descendants. The list grows by two here, but
        // by one when a polytomy is joined.
        int b = branches[riduda_rand() % len];
        int c = anx[nt];
        anx[nt] = static_cast<short>(c + 1);
        anx[c] = anx[b];
        anx[b] = anx[t] = static_cast<short>(c);
        forks[c] = 2;
        branches[len++] = static_cast<short>(t);
        branches[len++] = static_cast<short>(c);
    }
}

void randtreescom()
{
    int c = peep();
    if (c == '*') {
        gtnb();
        refuse_words_left();
        randinit();
        for (int k = 0; k < trees_in_mem; ++k) {
            dichotomize_tree(mem_tree[k], riduda_rand(), 0, 1);
            reset_nodz(mem_tree[k], nullptr);
        }
        recalctree = 1;
        spewem("Dichotomized non-binary trees");
        return;
    }
    if (c == '/') {
        gtnb();
        refuse_words_left();
        randomize_tree_order(ranseed);
        return;
    }
    int group = -1;
    bool replace = false;
    if (c == '=' || c == '>') {
        gtnb();
        // With '=' the group is first taken off the trees already in memory; with '>' they keep it
        // and the new trees join them.
        replace = c == '=';
        group = read_count();
        if (group < 0 || group >= num_treegroups) {
            snprintf(aprinbuf, sizeof aprinbuf, "Can store trees only as groups 0-%i", num_treegroups - 1);
            errmsg(aprinbuf);
        }
    }
    int n = read_count();
    if (n < 0) errmsg("Give number of random trees to create");
    // a negative probability is refused before any tree is made
    if (peep() == '-') errmsg("Probability of polytomy must be 0 - 100");
    int percent = read_count(), kmax = nt;
    bool poly = percent >= 0;
    if (!poly) percent = 0;
    if (percent > 100) errmsg("Probability of polytomy must be 0 - 100");
    if (poly) {
        kmax = read_count();
        if (kmax < 0) kmax = nt;
        // Limits of 0 to 3 all become 3, the smallest that lets a binary node take one more
        // descendant.
        if (kmax < 4) kmax = 3;
    }
    refuse_words_left();
    if (count_active() < 3) errmsg("Random trees need three or more active taxa");
    if (!treegroup_available()) group = -1;
    else if (group < 0 && autotreegroups) {
        // Automatic groups are used in rotation, going back to 0 after the last. A reused group
        // may still mark older trees, hence the replacement.
        group = nextautotreegroup;
        replace = true;
        nextautotreegroup = group + 1 >= num_treegroups ? 0 : group + 1;
    }
    n = room_for(n);
    // Groups are bits in 32-bit words: group 37 is bit 5 of word 1. This runs before new trees are
    // stored, so only the older ones lose the mark.
    if (group >= 0 && replace)
        for (int k = 0; k < trees_in_mem; ++k) treegroup_of(k)[group / 32] &= ~(1u << (group % 32));
    char* mark = losegis();
    short* branches = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    short* forks = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    // The order is drawn once for the whole run; the trees differ by the branches and polytomies
    // drawn in random_tree.
    randomlist(nt, ladd, outgroup, reinterpret_cast<const signed char*>(taxact));
    for (int i = 0; i < n; ++i) {
        dildit(i, n, "Random trees");
        random_tree(percent, kmax, branches, forks);
        reset_nodz(anx, nullptr);
        stortree(anx);
        if (group >= 0) treegroup_of(trees_in_mem - 1)[group / 32] |= 1u << (group % 32);
    }
    erdil();
    loset(mark);
    if (group >= 0) {
        snprintf(treegroupname_of(group), TREEGROUP_NAMESIZE, "%s", "Random_trees");
        treegroupdef[group / 32] |= 1u << (group % 32);
    }
    recalctree = 1;
    if (percent > 0) {
        snprintf(aprinbuf, sizeof aprinbuf, "%i random trees created, p(poly)=%i, max. poly=%i", n, percent, kmax);
        spewem(aprinbuf);
    } else {
        spewem(intvert(n), "random trees created");
    }
}

// --- "alltrees" ------------------------------------------------------------------------------

static void store_all_tree()
{
    if (trees_in_mem >= maxtrees) errmsg("Can't continue generating trees (", intvert(trees_in_mem), "already in memory )");
    // The recursion counts nodes in all_nextnode and leaves anx[nt] behind, so the first free
    // number is written just before the copy.
    anx[nt] = static_cast<short>(all_nextnode + 1);
    short* slot = mem_tree[trees_in_mem];
    memcpy(slot, anx, sizeof(short) * static_cast<size_t>(nodz));
    clear_tree_groups(trees_in_mem);
    // Only the copy is renumbered: callyou still needs the node numbers in anx to undo its steps.
    reset_nodz(slot, nullptr);
    ++trees_in_mem;
    if (!(trees_in_mem & 1023)) {
        if (breakable) intrupt(1);
        dildit(trees_in_mem, maxtrees, "Generating trees");
    }
}

static void deeper_or_store()
{
    if (all_pos < all_active) callyou();
    else store_all_tree();
}

// Places taxon all_pos on every listed branch in turn and goes deeper after each placement. Three
// branches for the fourth taxon and five for the fifth give 3 x 5 = 15 binary trees of five taxa.
// List, counters and parents must be back as they were when a deeper call returns, or the next
// placement would start from a wrong tree.
void callyou()
{
    int t = ladd[all_pos];
    int n = ++all_nextnode;
    // Going down from the end keeps i valid, since deeper calls add entries above it and take them
    // off again.
    for (int i = all_listlen - 1; i >= 0; --i) {
        int b = all_branches[i];
        int p = anx[b];
        anx[n] = static_cast<short>(p);
        anx[b] = anx[t] = static_cast<short>(n);
        all_branches[all_listlen++] = static_cast<short>(t);
        all_branches[all_listlen++] = static_cast<short>(n);
        ++all_pos;
        deeper_or_store();
        all_listlen -= 2;
        --all_pos;
        anx[b] = static_cast<short>(p);
    }
    // The new node is given back first, because joining an existing node uses no new number.
    // Terminals are skipped as they cannot have descendants. Four taxa thus give three binary
    // trees and one polytomy.
    --all_nextnode;
    if (all_polytomies)
        for (int i = all_listlen - 1; i >= 0; --i) {
            int x = all_branches[i];
            if (x < nt) continue;
            anx[t] = static_cast<short>(x);
            all_branches[all_listlen++] = static_cast<short>(t);
            ++all_pos;
            deeper_or_store();
            --all_listlen;
            --all_pos;
        }
    anx[t] = 0;
}

// Active taxa come first, so the recursion can stop at all_active without testing taxact. With
// five taxa and taxon 1 inactive, the order is 0 2 3 4 1.
void asislist()
{
    int k = 0;
    for (int t = 0; t < nt; ++t)
        if (taxact[t]) ladd[k++] = static_cast<short>(t);
    for (int t = 0; t < nt; ++t)
        if (!taxact[t]) ladd[k++] = static_cast<short>(t);
}

void alltreescom()
{
    all_polytomies = 0;
    int c = peep();
    if (c == '*') {
        gtnb();
        if (!generate_shapes_hook) errmsg("Generating all tree shapes is not available in this version");
        refuse_words_left();
        generate_shapes_hook();
        return;
    }
    if (c == '&') {
        gtnb();
        all_polytomies = 1;
    }
    refuse_words_left();
    all_active = count_active();
    if (all_active < 3) errmsg("Generating trees needs three or more active taxa");
    char* mark = losegis();
    all_branches = lo_alloc<short>(static_cast<uint32_t>(2 * nodz + 2));
    for (int j = 0; j < nodz; ++j) anx[j] = 0;
    asislist();
    initnet(ladd[0], ladd[1], ladd[2]);
    all_listlen = 0;
    all_branches[all_listlen++] = ladd[1];
    all_branches[all_listlen++] = ladd[2];
    // Three entries for three taxa, and at most two more per taxon added: five taxa need 7.
    all_branches[all_listlen++] = static_cast<short>(nt + 1);
    all_nextnode = nt + 1;
    all_pos = 3;
    // The trees in memory are given up only here, after the refusals above, so a refused command
    // keeps them.
    trees_in_mem = 0;
    recalctree = 1;
    // The destructor also runs when an error leaves the recursion, as when the buffer is full, so
    // all_branches does not keep pointing into released memory.
    struct release {
        char* at;
        ~release()
        {
            erdil();
            loset_if_valid(at);
            all_branches = nullptr;
        }
    } guard{mark};
    deeper_or_store();
    spewem("Generated", intvert(trees_in_mem), "trees");
}
