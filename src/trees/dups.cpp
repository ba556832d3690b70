// "riddup": taxa whose cells are identical in every active character are
// found by hashing their rows; all but one of each class are deactivated and
// pruned from the trees in memory, or put back next to their twin in the
// trees in memory or the tag tree.
#include "trees/dups.h"
#include "data/data.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cstdio>

#define DUPS_FILE_STATE(X, A) \
    X(state, bool, leave_two, false)                         /* the last deactivation left two taxa of each class */
VUK_FILE_STATE(DUPS_FILE_STATE)

// The hash of a row over the active characters: each cell shifted by a width
// that follows the character's number of states, so that small cells of
// neighbouring characters land in different bits.
static uint64_t row_hash(int t)
{
    uint64_t h = 0;
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        if (!r.active) continue;
        int n = r.nstates, d = n <= 2 ? 2 : n <= 7 ? 4 : n <= 12 ? 8 : 10;
        int p = n <= 2 ? 32 : n <= 7 ? 16 : n <= 12 ? 4 : 3;
        uint64_t v = cellof(t, c);
        int s = ((c % p) * d) % 64;
        h ^= s ? v << s | v >> (64 - s) : v;
    }
    return h;
}

static bool same_rows(int a, int b)
{
    for (int c = 0; c < nc; ++c)
        if (charcodes[c].active && cellof(a, c) != cellof(b, c)) return false;
    return true;
}

// The duplicate classes (of the active taxa, or of all): each member names
// the lowest taxon of its class; that representative names the first other
// member found, or itself when it has no duplicate.
static int* fill_hashlist(bool only_active)
{
    int* eq = lo_alloc<int>(static_cast<uint32_t>(nt));
    uint64_t* hash = lo_alloc<uint64_t>(static_cast<uint32_t>(nt));
    int* order = lo_alloc<int>(static_cast<uint32_t>(nt));
    int n = 0;
    for (int t = 0; t < nt; ++t) {
        eq[t] = t;
        dildit(t, nt, "Hashing");
        if (only_active && !taxact[t]) continue;
        hash[t] = row_hash(t);
        order[n++] = t;
    }
    std::stable_sort(order, order + n, [&](int a, int b) { return hash[a] < hash[b]; });
    for (int i = 0; i < n; ++i) {
        int a = order[i];
        dildit(i, n, "Finding dupes");
        if (eq[a] != a) continue;
        for (int j = i + 1; j < n && hash[order[j]] == hash[a]; ++j) {
            int b = order[j];
            if (eq[b] != b || !same_rows(a, b)) continue;
            eq[b] = a;
            if (eq[a] == a) eq[a] = b;
        }
    }
    erdil();
    return eq;
}

static void ridofdups(bool two)
{
    char* mark = losegis();
    int* eq = fill_hashlist(true);
    leave_two = two;
    char* pruned = zlo_alloc<char>(static_cast<uint32_t>(nodz + 1));
    int gone = 0;
    for (int t = 0; t < nt; ++t) {
        if (!taxact[t] || eq[t] >= t) continue;
        if (two && eq[eq[t]] == t) continue;
        taxact[t] = 0;
        pruned[t] = 1;
        ++gone;
    }
    int active = 0;
    for (int t = 0; t < nt; ++t) active += taxact[t];
    if (active >= 4) {
        myp("%i duplicate taxa deactivated", gone);
    } else {
        for (int t : {0, 1, 2, 3, outgroup}) taxact[t] = 1, pruned[t] = 0;
        active = 0;
        for (int t = 0; t < nt; ++t) active += taxact[t];
        myp("%i duplicate taxa; %i left as active", gone, active);
    }
    newln();
    for (int k = 0; k < trees_in_mem; ++k) {
        short* tree = mem_tree[k];
        bool any = false;
        for (int t = 0; t < nt && !any; ++t) any = tree[t] && pruned[t];
        if (any) pruntaxa(tree, pruned);
    }
    recalctree = 1;
    loset(mark);
}

// Puts back, next to each representative present in the tree, the members of
// its class that the tree lacks: on a new node joining them (a polytomy of
// all the identical taxa), or on the representative's own parent when it
// hangs from the root or two of each class were left.
static void rezertdups(short* tree, char** tags, const int* eq)
{
    for (int i = 0; i < nt; ++i) {
        if (!tree[i] || eq[i] <= i) continue;
        int joint = -1;
        for (int k = i + 1; k < nt; ++k) {
            if (eq[k] != i || tree[k]) continue;
            if (joint < 0) {
                if (leave_two || tree[i] == nt) joint = tree[i];
                else {
                    joint = tree[nt];
                    tree[joint] = tree[i];
                    tree[i] = static_cast<short>(joint);
                    ++tree[nt];
                    if (tags) tags[joint][0] = 0;
                }
            }
            tree[k] = static_cast<short>(joint);
            taxact[k] = 1;
        }
    }
    reset_nodz_keep_ptrs(tree, tags);
}

void riddupcom()
{
    if (landnc) errmsg("Sorry, checking of duplicates not implemented for landmark data");
    bool two = false, back = false, tags = false;
    for (;;) {
        int c = peep();
        if (c == '*') two = true;
        else if (c == '-') back = true;
        else if (c == '/') tags = true;
        else break;
        gtnb();
    }
    // the options are all there is: a word after them refuses the command
    // before a taxon is deactivated or a tree pruned
    refuse_words_left();
    wipetag(&schtag);
    wipetag(&opttag);
    if (!back && !tags) {
        ridofdups(two);
        return;
    }
    char* mark = losegis();
    int* eq = fill_hashlist(false);
    if (tags) {
        if (txtdatin) {
            spewem("Inserting duplicates into tag-tree");
            rezertdups(txtr, txtrmsg, eq);
        } else {
            spewem("Note: no tags have been written to tag-tree; request to insert duplicates ignored");
        }
    }
    if (back) {
        int inactive = 0;
        for (int t = 0; t < nt; ++t) inactive += !taxact[t];
        for (int k = trees_in_mem - 1; k >= 0; --k) rezertdups(mem_tree[k], nullptr, eq);
        int now = 0;
        for (int t = 0; t < nt; ++t) now += !taxact[t];
        myp("%i inactive taxa activated and re-inserted", inactive - now);
        newln();
    }
    recalctree = 1;
    loset(mark);
}

#undef DUPS_FILE_STATE
