// Rooting trees on a taxonomic outgroup: the root is placed so that the
// category is separated from the rest as well as each tree allows, and the
// guess of a taxonomic outgroup from the taxonomy.
#include "data/data.h"
#include "shell/arena.h"
#include "shell/output.h"
#include "trees/reroot.h"
#include "trees/taxonomy.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstring>

static bool in_category(int x, int cat)
{
    for (int v = taxonomy_tree[x]; v; v = v == nt ? 0 : taxonomy_tree[v])
        if (v == cat) return true;
    return false;
}

// Distance in branches from the root of every node of tree.
static void dodistoroot(const short* tree, short* d)
{
    mksis(tree);
    short* queue = nodlist;
    int n = 0;
    queue[n++] = static_cast<short>(nt);
    d[nt] = 0;
    for (int i = 0; i < n; ++i)
        for (int c = lef[queue[i]]; c >= 0; c = sis[c]) {
            d[c] = static_cast<short>(d[queue[i]] + 1);
            if (c >= nt) queue[n++] = static_cast<short>(c);
        }
}

// Roots tree (a copy first, so a tree that cannot be rooted stays as it was):
// 0 skipped, 1 rooted exactly, 2 rooted with taxa added or removed.
static int root_on_category(short* tree, short* work, short* dist, int cat)
{
    size_t bytes = sizeof(short) * static_cast<size_t>(nodz);
    int v = find_similar_group(taxonomy_tree, cat, tree, 1);
    if (v > nt && !taxadded && !taxsubtr) {
        reroot_on(tree, v);
        return 1;
    }
    int w = 0;
    for (int j = 0; j < nt && !w; ++j) {
        if (!taxact[j] || !tree[j] || in_category(j, cat)) continue;
        memcpy(work, tree, bytes);
        if (!reroot_on(work, j)) continue;
        w = find_similar_group(taxonomy_tree, cat, work, 1);
    }
    if (!w) return 0;
    reroot_on(work, w);
    dodistoroot(work, dist);
    int far = -1;
    for (int t = 0; t < nt; ++t)
        if (work[t] && (far < 0 || dist[t] > dist[far])) far = t;
    reroot_on(work, far);
    int u = find_similar_group(taxonomy_tree, cat, work, 1);
    if (!u) return 0;
    reroot_on(work, u);
    memcpy(tree, work, bytes);
    return taxadded || taxsubtr ? 2 : 1;
}

void rearrange_trees_to_fit_taxonomy(const signed char* flags)
{
    if (!have_taxonomy() || taxonomic_outgroup <= nt) return;
    char* mark = losegis();
    short* work = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    short* dist = lo_alloc<short>(static_cast<uint32_t>(nodz + 1));
    int done = 0, approximate = 0, skipped = 0;
    for (int k = 0; k < trees_in_mem; ++k) {
        if (flags && flags[k] <= 0) continue;
        int r = root_on_category(mem_tree[k], work, dist, taxonomic_outgroup);
        if (!r) ++skipped;
        else ++done;
        if (r == 2) ++approximate;
    }
    loset(mark);
    recalctree = 1;
    myp("Re-rooted %i trees so as to fit taxonomic outgroup\n", done);
    if (!approximate && !skipped) return;
    taxo_print("Note: ");
    if (approximate) taxo_print("in %i trees, in-group monophyly is only approximmate", approximate);
    if (approximate && skipped) taxo_print("\n      ");
    if (skipped) taxo_print("skipped %i trees where outgroup could not be identified", skipped);
    joinem("\n");
}

int find_taxonomic_outgroup()
{
    char* mark = losegis();
    short* size = lo_alloc<short>(static_cast<uint32_t>(nodz));
    nodsizes(taxonomy_tree, size);
    mksis(taxonomy_tree);
    int best = -1;
    for (int d = lef[nt]; d >= 0; d = sis[d]) {
        if (!taxonomy_names[d][0] || (d < nt && !taxact[d])) continue;
        if (best < 0 || size[d] < size[best]) best = d;
    }
    loset(mark);
    return best < 0 ? outgroup : best;
}
