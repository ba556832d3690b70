// Temporary bodies for the data and tree services that optimization calls,
// until the data reader and the tree store provide them.
#include "optim/pending_data.h"


// Climbs from each terminal the tree holds, highest number first, writing descendant and sibling
// links until it meets a node already linked. The list then starts at the root and grows while it
// is read, so ancestors come before descendants, and passes that need descendants first read it
// backwards. Returns the number of internal nodes, root included; entries past that are -1.
int mkoptlist(short* list, const short* tree)
{
    for (int i = 0; i < nodz; ++i) {
        // Until the links are complete, list is scratch: it holds the last descendant hung on each
        // node, where the next sibling is attached.
        list[i] = lef[i] = sis[i] = -1;
        nodfork[i] = 0;
    }
    for (int t = nt - 1; t >= 0; --t) {
        if (!tree[t]) continue;
        int child = t, v = tree[t];
        while (v != nt && lef[v] < 0) {
            lef[v] = static_cast<short>(child);
            list[v] = static_cast<short>(child);
            ++nodfork[v];
            child = v;
            v = tree[v];
        }
        if (lef[v] < 0) lef[v] = static_cast<short>(child);
        else sis[list[v]] = static_cast<short>(child);
        list[v] = static_cast<short>(child);
        ++nodfork[v];
    }
    for (int i = 0; i < nodz; ++i) list[i] = -1;
    int n = 1;
    list[0] = static_cast<short>(nt);
    for (int i = 0; i < n; ++i)
        for (int d = lef[list[i]]; d >= 0; d = sis[d])
            if (d >= nt) list[n++] = static_cast<short>(d);
    return n;
}

// Numbers the internal nodes without gaps after the root, in the order met when climbing from the
// lowest terminal on. With the root at 5, a path from terminal 0 through 9 and 8 turns 9 into 6
// and 8 into 7. Values, when given, move with their nodes.
void reset_nodz(short* tree, int32_t* values)
{
    int top = tree[nt];
    short map[32768];
    short fresh[32768];
    int32_t vals[32768];
    for (int j = 0; j < nodz; ++j) map[j] = static_cast<short>(j < nt ? j : -1);
    map[nt] = static_cast<short>(nt);
    int next = nt;
    for (int t = 0; t < nt; ++t) {
        if (!tree[t]) continue;
        for (int v = tree[t]; map[v] < 0; v = tree[v]) map[v] = static_cast<short>(++next);
    }
    for (int j = 0; j < top; ++j) {
        if (j == nt || map[j] < 0) continue;
        fresh[map[j]] = static_cast<short>(j < nt && !tree[j] ? 0 : map[tree[j]]);
        if (values) vals[map[j]] = values[j];
    }
    if (values) vals[nt] = values[nt];
    fresh[nt] = static_cast<short>(next + 1);
    for (int j = 0; j <= next; ++j) {
        tree[j] = fresh[j];
        if (values) values[j] = vals[j];
    }
}

void delnodz(short* tree, const short* marks)
{
    short map[32768];
    short fresh[32768];
    for (int j = 0; j < nodz; ++j) {
        map[j] = static_cast<short>(j <= nt ? j : -1);
        fresh[j] = 0;
    }
    int next = nt + 1;
    for (int t = nt - 1; t >= 0; --t) {
        if (!tree[t]) continue;
        int orig = t, child = t;
        // orig climbs the old tree while child keeps the new number of the last node retained, so
        // a descendant of a marked node is joined to the nearest unmarked ancestor.
        for (;;) {
            int a = tree[orig];
            if (map[a] >= 0) {
                fresh[child] = map[a];
                break;
            }
            if (marks[a] && a != nt) {
                orig = a;
                continue;
            }
            map[a] = static_cast<short>(next++);
            fresh[child] = map[a];
            child = map[a];
            orig = a;
        }
    }
    fresh[nt] = static_cast<short>(next);
    for (int j = 0; j < nodz; ++j) tree[j] = fresh[j];
}

int mklist(short*, const short*, int, int) { return 0; }
int drawtree(const short*, int) { return 1; }
int alt_drawtree(const short*, int) { return 1; }
void tplotmem() {}
