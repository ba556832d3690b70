// Tree surgery of the swappers and move checkers. Clipping c removes c's
// subtree together with its ancestor a, which c keeps as ancestor while it is
// out of the tree and which is reused when the subtree is joined again.
#include "search/swap/surgery.h"
#include "data/data.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/constraints.h"

// Links s and y directly under g, with s on the left whatever the order was before. tree[c] is
// left pointing to a, which join_subtree relies on; node sizes and state sets are not touched.
void clip_subtree(short* tree, int c)
{
    int a = parent_of(tree, c);
    // Here c hangs from the root beside terminal 0, so no ancestor can go with it: c becomes its
    // own ancestor and terminal 0 is left alone.
    if (a == ntax) {
        sis[0] = 0;
        lef[ntax] = rig[ntax] = 0;
        tree[0] = static_cast<short>(ntax);
        tree[c] = static_cast<short>(c);
        return;
    }
    int s = sis[c], g = parent_of(tree, a), y = sis[a];
    lef[g] = static_cast<short>(s);
    rig[g] = static_cast<short>(y);
    tree[s] = static_cast<short>(g);
    sis[s] = static_cast<short>(y);
    sis[y] = static_cast<short>(s);
}

// Puts c on the branch above x by setting its kept ancestor a between x and g. For g holding s and
// y, joining c at y gives g the children s and a, and a the children y and c.
void join_subtree(short* tree, int c, int x)
{
    if (x == 0) {
        sis[c] = 0;
        sis[0] = static_cast<short>(c);
        lef[ntax] = 0;
        rig[ntax] = static_cast<short>(c);
        tree[0] = tree[c] = static_cast<short>(ntax);
        return;
    }
    int a = parent_of(tree, c);
    int g = parent_of(tree, x), y = sis[x];
    tree[a] = static_cast<short>(g);
    lef[a] = static_cast<short>(x);
    rig[a] = static_cast<short>(c);
    tree[x] = tree[c] = static_cast<short>(a);
    sis[x] = static_cast<short>(c);
    sis[c] = static_cast<short>(x);
    lef[g] = static_cast<short>(y);
    rig[g] = static_cast<short>(a);
    sis[y] = static_cast<short>(a);
    sis[a] = static_cast<short>(y);
}

// Moves the root of clipped subtree c to the branch above r, which must lie below c. With c = (A,
// o), A = (B, v) and B = (r, u), the result is c = (r, B), B = (u, A), A = (v, o). It returns o,
// and rerooting there restores the old grouping; -1 means r already hangs from c.
int reroot_clipped(short* tree, int c, int r)
{
    short* path = reroot_path;
    int k = 0;
    for (int v = parent_of(tree, r); v != c; v = parent_of(tree, v)) path[k++] = static_cast<short>(v);
    if (!k) return -1;
    int top = path[k - 1];
    int o = lef[c] == top ? rig[c] : lef[c];
    // the descendant each path node keeps
    short* other = reroot_other;
    // Gathered in a pass of its own, because the next loop overwrites the child links read here.
    for (int i = 0; i < k; ++i) {
        int p = path[i];
        int child = i ? path[i - 1] : r;
        other[i] = lef[p] == child ? rig[p] : lef[p];
    }
    for (int i = 0; i < k; ++i) {
        int p = path[i];
        int next = i == k - 1 ? o : path[i + 1];
        tree[p] = static_cast<short>(i ? path[i - 1] : c);
        lef[p] = other[i];
        rig[p] = static_cast<short>(next);
        sis[other[i]] = static_cast<short>(next);
        sis[next] = other[i];
        tree[next] = static_cast<short>(p);
    }
    tree[r] = static_cast<short>(c);
    lef[c] = static_cast<short>(r);
    rig[c] = path[0];
    sis[r] = path[0];
    sis[path[0]] = static_cast<short>(r);
    return o;
}

// Fills depths from the root down, parents before children. It reads ancestors from sch_curtree
// and children from lef and rig, so these must describe the same tree, and it overwrites nodlist.
void filldistoroot()
{
    distoroot[ntax] = 0;
    int n = 0;
    nodlist[n++] = lef[ntax];
    nodlist[n++] = rig[ntax];
    for (int i = 0; i < n; ++i) {
        int v = nodlist[i];
        distoroot[v] = static_cast<short>(distoroot[parent_of(sch_curtree, v)] + 1);
        if (v >= ntax) {
            nodlist[n++] = lef[v];
            nodlist[n++] = rig[v];
        }
    }
}

// Needs distoroot filled for this tree. The deeper node climbs first, so depths 5 and 3 take two
// steps before both climb together.
int meeting_node(const short* tree, int a, int b)
{
    while (distoroot[a] > distoroot[b]) a = parent_of(tree, a);
    while (distoroot[b] > distoroot[a]) b = parent_of(tree, b);
    while (a != b) {
        a = parent_of(tree, a);
        b = parent_of(tree, b);
    }
    return a;
}

// Returns the node where the destination walk starts, ntax without constraints. On 0 the clip has
// already been undone.
int clip_for_swap(short* tree, int c, int s, int* limit)
{
    clip_subtree(tree, c);
    *limit = 0;
    if (!use_constraints) return ntax;
    int start = do_constraints_on_clip(s, c, limit);
    if (!start) {
        join_subtree(tree, c, s);
        do_constraints_on_unclip(s, c, 0);
    }
    return start;
}

// Call it while c is clipped and tnodsize still counts c at its old place. The root loses t and
// gets it back.
void shift_node_sizes(const short* tree, int s, int x, int a, int t)
{
    for (int v = parent_of(tree, s);; v = parent_of(tree, v)) {
        tnodsize[v] = static_cast<short>(tnodsize[v] - t);
        if (v == ntax) break;
    }
    for (int v = parent_of(tree, x);; v = parent_of(tree, v)) {
        tnodsize[v] = static_cast<short>(tnodsize[v] + t);
        if (v == ntax) break;
    }
    // Read last, since x may be an ancestor of s and have just lost t: a size of 9 with t = 3
    // drops to 6, and a gets 9.
    tnodsize[a] = static_cast<short>(tnodsize[x] + t);
}
