// Rerooting a tree in data numbering on the branch of a node: the tree is
// taken as unrooted (a root of two descendants joins them), the new root is
// put on the node's branch, and the tree is renumbered canonically.
#include "trees/reroot.h"
#include "data/data.h"
#include "shell/arena.h"
#include "trees/treemodel.h"
#include <cstring>

void reroot(short* tree, int node, int n)
{
    int top = tree[n];
    if (node == n || node < 0 || node >= top || !tree[node]) return;
    char* mark = losegis();
    auto present = [&](int x) { return x != n && x < top && (x > n || tree[x]); };
    int* deg = zlo_alloc<int>(static_cast<uint32_t>(top + 1));
    for (int x = 0; x < top; ++x)
        if (present(x)) ++deg[tree[x]], ++deg[x];
    int* start = zlo_alloc<int>(static_cast<uint32_t>(top + 2));
    for (int x = 0; x < top; ++x) start[x + 1] = start[x] + deg[x];
    int* adj = zlo_alloc<int>(static_cast<uint32_t>(start[top] + 1));
    int* fill = zlo_alloc<int>(static_cast<uint32_t>(top + 1));
    for (int x = 0; x < top; ++x)
        if (present(x)) {
            int a = tree[x];
            adj[start[x] + fill[x]++] = a;
            adj[start[a] + fill[a]++] = x;
        }
    // ids in the new tree: a root of two descendants disappears (they are joined),
    // a root of more keeps its polytomy as an internal node numbered top
    int spare = deg[n] >= 3 ? top : -1;
    if (deg[n] == 2) {
        int a = adj[start[n]], b = adj[start[n] + 1];
        for (int k = start[a]; k < start[a] + fill[a]; ++k)
            if (adj[k] == n) adj[k] = b;
        for (int k = start[b]; k < start[b] + fill[b]; ++k)
            if (adj[k] == n) adj[k] = a;
    }
    auto id = [&](int x) { return x == n ? spare : x; };
    int up = tree[node];
    if (up == n && deg[n] == 2) up = adj[start[n]] == node ? adj[start[n] + 1] : adj[start[n]];
    short* fresh = zlo_alloc<short>(static_cast<uint32_t>(top + 2));
    int* stack = lo_alloc<int>(static_cast<uint32_t>(2 * top + 4));
    int sp = 0;
    // orient every edge away from the new root (number n) on the branch node-up
    stack[sp++] = node;
    stack[sp++] = n;
    stack[sp++] = up;
    stack[sp++] = n;
    while (sp) {
        int parent = stack[--sp];
        int x = stack[--sp];
        fresh[id(x)] = static_cast<short>(parent);
        for (int k = start[x]; k < start[x] + fill[x]; ++k) {
            int y = adj[k];
            if ((x == node && y == up) || (x == up && y == node)) continue;
            if (id(y) == parent) continue;
            stack[sp++] = y;
            stack[sp++] = id(x);
        }
    }
    int newtop = spare >= 0 ? top + 1 : top;
    fresh[n] = static_cast<short>(newtop);
    memcpy(tree, fresh, static_cast<size_t>(newtop) * sizeof(short));
    loset(mark);
    reset_nodz(tree, nullptr);
}
