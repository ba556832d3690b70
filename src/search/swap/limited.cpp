// Lists of the move-limited swapper: after a clip, the rerooting points of the
// clipped subtree and the branches of the remaining tree that lie within
// tbr_distlim branches of where the subtree was. Distances are counted in
// nodlist, which serves as scratch while the lists are built.
#include "data/data.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/swap/precheck.h"
#include "search/swap/surgery.h"
#include "search/swap/swappers.h"

namespace {

bool fixed(int x) { return use_treeconstraints && nodeisfix[x]; }

// Appends both descendants of every internal entry from position `from` on
// (the list grows as it is walked) while its distance is below the limit.
// Descendants get their parent's distance plus one, except, with `keep`,
// those that already have one. `top` is expanded even when fixed.
int walk(short* list, int from, int n, int top, bool keep)
{
    short* d = nodlist;
    int limit = tbr_distlim;
    for (int i = from; i < n; ++i) {
        int x = list[i];
        if (x < ntax || d[x] >= limit || (fixed(x) && x != top)) continue;
        for (int y : {static_cast<int>(lef[x]), static_cast<int>(rig[x])}) {
            if (!keep || !d[y]) d[y] = static_cast<short>(d[x] + 1);
            list[n++] = static_cast<short>(y);
        }
    }
    return n;
}

int rooting_points(int c)
{
    short* d = nodlist;
    if (c < ntax) {
        rootlist[0] = static_cast<short>(c);
        return 1;
    }
    int n = 0;
    rootlist[n++] = rig[c];
    d[rig[c]] = 1;
    n = walk(rootlist, 0, n, -1, false);
    int l = lef[c];
    if (l >= ntax && !fixed(l)) {
        int from = n;
        for (int y : {static_cast<int>(lef[l]), static_cast<int>(rig[l])}) {
            d[y] = 2;
            rootlist[n++] = static_cast<short>(y);
        }
        n = walk(rootlist, from, n, -1, false);
    }
    return n;
}

// The targets without tree constraints: the path above g (at most L - 2
// nodes), s and its sister, the sisters of the path nodes, then everything
// below them whose ancestor is closer than L.
int free_targets(int s)
{
    short* d = nodlist;
    int L = tbr_distlim;
    int g = parent_of(sch_curtree, s);
    int n = 0;
    d[g] = 0;
    if (L >= 3 && g != ntax)
        for (int v = g;;) {
            deslist[n++] = static_cast<short>(v);
            int a = parent_of(sch_curtree, v);
            d[a] = static_cast<short>(d[v] + 1);
            if (n == L - 2 || a == ntax) break;
            v = a;
        }
    int climbed = n;
    int first = n;
    deslist[n++] = static_cast<short>(s);
    if (sis[s]) deslist[n++] = sis[s];
    for (int k = climbed - 1; k >= 0; --k)
        if (sis[deslist[k]]) deslist[n++] = sis[deslist[k]];
    for (int i = first; i < n; ++i) {
        int x = deslist[i];
        d[x] = static_cast<short>(d[parent_of(sch_curtree, x)] + 1);
        if (x >= ntax && d[x] < L) {
            deslist[n++] = lef[x];
            deslist[n++] = rig[x];
        }
    }
    return n;
}

// The targets under tree constraints: the walk stops at fixed nodes, and a
// clip from under a fixed node stays inside its former sister.
int constrained_targets(int c, int s)
{
    short* d = nodlist;
    int L = tbr_distlim;
    for (int x = 0; x < hinod; ++x) d[x] = 0;
    int a = parent_of(sch_curtree, c), g = parent_of(sch_curtree, s);
    int top;
    if (fixed(a)) {
        d[s] = 2;
        top = -1;
        deslist[0] = static_cast<short>(s);
        return walk(deslist, 0, 1, top, true);
    }
    d[g] = 1;
    if (g == ntax) top = sis[0];
    else if (fixed(g) || L < 2) {
        top = g;
        d[g] = 2;
    } else {
        int v = g;
        d[g] = 2;
        for (;;) {
            int up = parent_of(sch_curtree, v);
            if (up == ntax) {
                top = sis[0];
                break;
            }
            d[up] = static_cast<short>(d[v] + 1);
            if (fixed(up) || d[up] >= L) {
                top = up;
                break;
            }
            v = up;
        }
    }
    deslist[0] = static_cast<short>(top);
    bool top_exempt = top != sis[0];
    return walk(deslist, 0, 1, top_exempt ? top : -1, true);
}

}  // namespace

void make_root_n_target_lists(int c, int s, int* rootend, int* targetend)
{
    if (!sis[0]) {
        deslist[0] = 0;
        *targetend = 1;
    } else *targetend = use_treeconstraints ? constrained_targets(c, s) : free_targets(s);
    *rootend = rooting_points(c);
}

void limited_tbr_reset_numrearrangs(int c, int targetend, int rootend)
{
    if (c == ntax) return;
    count_rearrangements(static_cast<int64_t>(targetend > 1 ? targetend : 1) * rootend);
}

void limited_spr_reset_numrearrangs(int c, int targetend)
{
    if (c == ntax) return;
    count_rearrangements(targetend > 1 ? targetend : 1);
}
