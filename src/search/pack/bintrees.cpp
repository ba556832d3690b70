// Binary trees in search numbering: the left, right and sister lists of a
// tree (binmksis, isbintree), the postorder list of its internal nodes with
// their sizes (binoptlist), and the random resolution of polytomies of a
// starting tree (dichotomize_tree).
#include "search/pack/bintrees.h"
#include "data/data.h"
#include "search/pack/pack_state.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/util.h"
#include "trees/reroot.h"
#include "trees/treemodel.h"
#include <cstdlib>
#include <string>

// Links the nodes of trees stored as parent arrays and resolves their polytomies. binmksis and
// isbintree climb from each terminal towards the root until they meet a node already visited,
// filling the shared lists lef, rig and sis and the child counts in nodfork. binoptlist reads lef
// and rig, so these must be built first. dichotomize_tree works from the lists and counts of
// isbintree and then rewrites the parent array itself.
void binmksis(const short* tree)
{
    for (int i = 0; i < hinod; ++i) nodfork[i] = 0;
    int top = ntax;
    for (int t = ntax - 1; t >= 0; --t) {
        if (!tree[t]) continue;
        int x = t;
        while (true) {
            int a = parent_of(tree, x);
            // The second child to arrive becomes rig, and the climb ends because the first has
            // already linked the path above. A third child would overwrite the second, so the tree
            // must be binary.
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
    // The list grows while it is read. The loop after it runs backwards, so that both children are
    // summed before their parent; the sizes of the terminals must be set beforehand.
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

int isbintree(const short* tree)
{
    int top = tree[nt];
    for (int i = 0; i < top && i < nodz; ++i) nodfork[i] = 0;
    int binary = 1;
    for (int t = nt - 1; t >= 0; --t) {
        if (!tree[t]) continue;
        int x = t;
        while (true) {
            int a = tree[x];
            int count = nodfork[a]++;
            if (count) {
                int last = lef[a];
                while (sis[last] >= 0) last = sis[last];
                // Here sis is a chain ended by -1, and later children join at its end. The
                // climbing goes on even after binary turns 0, because dichotomize_tree needs
                // complete lists and counts.
                sis[last] = static_cast<short>(x);
                sis[x] = -1;
                rig[a] = static_cast<short>(x);
                if (count >= 2) binary = 0;
                break;
            }
            lef[a] = static_cast<short>(x);
            sis[x] = -1;
            // tree[nt] holds the next free node number, not a parent, so the climb must end at nt.
            if (a == nt) break;
            x = a;
        }
    }
    return binary;
}

int dichotomize_tree(short* tree, int seed, int reroot_flag, int quiet)
{
    if (isbintree(tree)) {
        if (!reroot_flag) return 0;
        if (!quiet && tree[outgroup] != nt) {
            std::string text = std::string("Trees will be rerooted on ") + taxname[outgroup] + " (current outgroup)";
            warnem(text);
        }
        reroot(tree, outgroup, nt);
        return 1;
    }
    int top = tree[nt];
    bool any = false;
    for (int v = top - 1; v >= nt; --v)
        if (nodfork[v] > 2) any = true;
    if (!any) return 0;
    if (!quiet) warnem("Non-binary starting trees will be dichotomized (randomly)");
    srand(static_cast<unsigned>(seed));
    char* mark = losegis();
    for (int v = nt; v < top; ++v) {
        if (nodfork[v] <= 2) continue;
        int k = nodfork[v];
        // The k children and one entry added in each of k - 2 steps need 2k - 2 places.
        int* item = lo_alloc<int>(static_cast<uint32_t>(3 * k + 2));
        int* label = lo_alloc<int>(static_cast<uint32_t>(3 * k + 2));
        int s = 0;
        // item lists the branches below v that can take another; label is 0 for one directly under
        // v, otherwise the node directly under v that contains it.
        for (int d = lef[v]; d >= 0; d = sis[d]) {
            item[s] = d;
            label[s++] = 0;
        }
        // Each step takes one child from v, so c equals the number of 0 labels among the first k,
        // and two children remain at the end.
        for (int c = k; c >= 3; --c) {
            int r = riduda_rand() % c;
            int first = -1;
            for (int i = 0, seen = 0; i < k; ++i)
                if (!label[i]) {
                    if (seen == r) {
                        first = i;
                        break;
                    }
                    ++seen;
                }
            int fi = item[first];
            // Moves on from fi itself and from branches inside it, as hanging fi below its own
            // descendant would close a loop. The test against nt keeps terminal 0 from matching
            // the label 0.
            int j = riduda_rand() % s;
            while (j == first || (fi >= nt && label[j] == fi)) j = j >= s - 2 ? 0 : j + 1;
            int ji = item[j];
            int nn = tree[nt];
            tree[nt] = static_cast<short>(nn + 1);
            // nn must take the parent of ji before ji is hung on nn. With children 1, 2, 3 under
            // 10 and nn 12, joining 1 to 3 leaves 2 and 12 under 10.
            tree[nn] = tree[ji];
            tree[fi] = static_cast<short>(nn);
            tree[ji] = static_cast<short>(nn);
            if (!label[j]) {
                int jold = ji;
                // Slot first now stands for nn, directly under v; fi, ji and whatever lay inside
                // either are labelled nn.
                item[first] = nn;
                item[s] = fi;
                label[s++] = nn;
                label[j] = nn;
                for (int i = 0; i < s; ++i)
                    if (label[i] && (label[i] == fi || label[i] == jold)) label[i] = nn;
            } else {
                int H = label[j];
                // ji lies inside H, so fi, its contents and the new branch nn all join that group.
                label[first] = H;
                item[s] = nn;
                label[s++] = H;
                for (int i = 0; i < s; ++i)
                    if (label[i] && label[i] == fi) label[i] = H;
            }
        }
    }
    loset(mark);
    if (!reroot_flag && tree[outgroup] == nt) return 1;
    reroot(tree, outgroup, nt);
    return 1;
}
