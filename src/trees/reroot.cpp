// Rerooting a tree in data numbering on the branch of a node: the tree is
// taken as unrooted (a root of two descendants joins them), the new root is
// put on the node's branch, and the tree is renumbered canonically.
#include "trees/reroot.h"
#include "data/data.h"
#include "shell/arena.h"
#include "data/scopes.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "trees/taxonomy.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cctype>
#include <cstdio>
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

// --- "reroot" and "outgroup" ------------------------------------------------------------------

// Reroots tree on node x the way the commands count it: false when x is not
// in the tree (absent taxon, node not below the root entry); a node already
// hanging from the root leaves the tree as it is.
bool reroot_on(short* tree, int x)
{
    if (x == nt || x < 0 || x >= tree[nt] || !tree[x]) return false;
    if (tree[x] == nt) return true;
    reroot(tree, x, nt);
    return true;
}

static int find_set(const uint64_t* sets, int top, int words, const uint64_t* want)
{
    for (int v = nt; v < top; ++v)
        if (!memcmp(sets + v * words, want, sizeof(uint64_t) * static_cast<size_t>(words))) return v;
    return -1;
}

void reroot_tags(int x)
{
    if (!txtdatin) {
        joinem("No tags to reroot...");
        newln();
        return;
    }
    if (x == nt) return;
    if (x < nt && !txtr[x]) {
        snprintf(aprinbuf, sizeof aprinbuf, "Tag-tree does not include taxon %s and can't be rerooted", taxname[x]);
        errmsg(aprinbuf);
    }
    if (x > nt && (x >= txtr[nt] || !txtr[x])) {
        snprintf(aprinbuf, sizeof aprinbuf, "Tag-tree does not have a node %i and can't be rerooted", x);
        errmsg(aprinbuf);
    }
    char* mark = losegis();
    int words = (nt + 63) / 64;
    int oldtop = txtr[nt];
    uint64_t* before = node_taxon_sets(txtr, words);
    // the root's descendant on the path to x
    int onpath = x;
    while (txtr[onpath] != nt) onpath = txtr[onpath];
    char** texts = lo_alloc<char*>(static_cast<uint32_t>(oldtop + 1));
    for (int v = nt; v < oldtop; ++v) {
        texts[v] = lo_alloc<char>(static_cast<uint32_t>(maxtxtsz));
        memcpy(texts[v], txtrmsg[v], static_cast<size_t>(maxtxtsz));
    }
    bool changed = reroot_on(txtr, x) && onpath != x;
    if (changed) {
        int newtop = txtr[nt];
        uint64_t* after = node_taxon_sets(txtr, words);
        uint64_t* want = lo_alloc<uint64_t>(static_cast<uint32_t>(words));
        for (int v = nt + 1; v < nodz; ++v) txtrmsg[v][0] = 0;
        const uint64_t* all = before + nt * words;
        bool xin = false;
        for (int v = nt + 1; v < oldtop; ++v) {
            if (!texts[v][0]) continue;
            const uint64_t* s = before + v * words;
            int target;
            if (v == onpath) {
                target = -1;
                for (int w = nt + 1; w < newtop; ++w)
                    if (txtr[w] == nt && w != x) target = w;
            } else {
                xin = x < nt ? (s[x / 64] >> (x % 64)) & 1 : false;
                if (x >= nt) {
                    // an internal x: v lies on the path when it holds x's taxa
                    const uint64_t* sx = before + x * words;
                    xin = true;
                    for (int k = 0; k < words; ++k)
                        if ((s[k] & sx[k]) != sx[k]) xin = false;
                    if (v == x) xin = false;
                }
                for (int k = 0; k < words; ++k) want[k] = xin ? all[k] & ~s[k] : s[k];
                target = find_set(after, newtop, words, want);
            }
            if (target > nt) memcpy(txtrmsg[target], texts[v], static_cast<size_t>(maxtxtsz));
        }
    }
    loset(mark);
    if (x < nt) myp("Re-rooted tag-tree on %s\n", taxname[x]);
    else myp("Re-rooted tag-tree on node %i\n", x);
}

void rerootcom()
{
    notreeerror();
    bool tags = false, taxonomic = false;
    int on = outgroup;
    for (;;) {
        int c = peep();
        if (c == '*') {
            gtnb();
            tags = true;
        } else if (c == '[') {
            gtnb();
            taxonomic = true;
        } else if (c == '=') {
            gtnb();
            if (isdigit(peep())) {
                on = gtnu();
            } else {
                gtnb();
                on = rdtax();
                if (on < 0) errmsg("Expected taxon name");
            }
        } else {
            break;
        }
    }
    if (tags && taxonomic)
        errmsg("Sorry, cannot reroot tree-tags according to taxonomic outgroup\nNote: you may try to calculate the tags "
               "on already rooted trees.");
    char* mark = losegis();
    signed char* flags = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    if (!read_scope(flags, 0, trees_in_mem, "tree", nullptr))
        for (int t = 0; t < trees_in_mem; ++t) flags[t] = 1;
    // a word left after the list refuses the command before a tree changes
    refuse_words_left();
    if (taxonomic && have_taxonomy() && taxonomic_outgroup > nt) {
        rearrange_trees_to_fit_taxonomy(flags);
        loset(mark);
        recalctree = 1;
        return;
    }
    if (tags) reroot_tags(on);
    int done = 0, skipped = 0;
    for (int t = 0; t < trees_in_mem; ++t) {
        if (flags[t] <= 0) continue;
        if (reroot_on(mem_tree[t], on)) ++done;
        else ++skipped;
    }
    loset(mark);
    recalctree = 1;
    if (on < nt) {
        spewem(intvert(done), "trees re-rooted on", taxname[on]);
        if (skipped) myp("(%i trees skipped - couldn't reroot on %s)\n", skipped, taxname[on]);
    } else {
        spewem(intvert(done), "trees re-rooted on node", intvert(on));
        if (skipped) myp("(%i trees skipped - couldn't reroot on node %i)\n", skipped, on);
    }
}

static void report_taxonomic_outgroup()
{
    int g = taxonomic_outgroup;
    if (taxonomy_names[g][0]) spewem("Taxonomic outgroup is", taxonomy_names[g]);
    else spewem("Taxonomic outgroup is taxon", intvert(g), ":", taxname[g]);
}

static void report_outgroup()
{
    spewem("Outgroup is taxon", intvert(outgroup), "-", taxname[outgroup]);
    if (taxonomic_outgroup >= 0 && have_taxonomy()) report_taxonomic_outgroup();
}

static void set_outgroup(int t)
{
    if (t == outgroup) return;
    outgroup = t;
    wipetag(&schtag);
}

// "outgroup [": a category (or a taxon) of the taxonomy as outgroup; the
// regular outgroup becomes its first active taxon.
static void taxonomic_outgroupcom()
{
    if (!have_taxonomy()) errmsg("The \"[\" option is valid only when taxonomic categories have been defined");
    bool automate = false;
    if (peep() == '!') {
        gtnb();
        automate = true;
    }
    int chosen;
    if (peep() == ';') {
        chosen = find_taxonomic_outgroup();
    } else {
        char* mark = losegis();
        unsigned char* sel = lo_alloc<unsigned char>(static_cast<uint32_t>(nodz));
        get_list_of_categories(sel);
        chosen = -1;
        int n = 0;
        for (int j = 0; j < taxonomy_tree[nt]; ++j)
            if (sel[j] == 1) ++n, chosen = j;
        loset(mark);
        if (n != 1) errmsg("The \"[\" option requires a single taxonomic category as outgroup");
    }
    refuse_words_left();
    // the outgroup taxon is found before anything changes: a category with no
    // active taxon refuses the command and leaves both outgroups as they were
    int t = -1;
    if (chosen < nt) {
        t = chosen;
    } else {
        for (int x = 0; x < nt && t < 0; ++x) {
            if (!taxact[x]) continue;
            for (int v = taxonomy_tree[x]; v; v = v == nt ? 0 : taxonomy_tree[v])
                if (v == chosen) {
                    t = x;
                    break;
                }
        }
    }
    if (t < 0 || !taxact[t]) errmsg("No currently active taxa belong to taxonomic outgroup!");
    taxonomic_outgroup = chosen;
    if (automate) automate_taxonomic_rooting = 1;
    report_taxonomic_outgroup();
    if (chosen < nt) taxonomic_outgroup = -1;
    set_outgroup(t);
    myp("Outgroup (%s) established from taxonomic outgroup\n", taxname[outgroup]);
}

void outgroupcom()
{
    int c = gtnb();
    if (c == ';') {
        ungtch();
        report_outgroup();
        return;
    }
    if (c == ']') {
        refuse_words_left();
        taxonomic_outgroup = -1;
        automate_taxonomic_rooting = 0;
        return;
    }
    if (c == '[') {
        taxonomic_outgroupcom();
        return;
    }
    int t;
    if (isdigit(c)) {
        ungtch();
        t = gtnu();
    } else {
        t = rdtax();
    }
    if (t < 0 || t >= nt) errmsg("Outgroup taxon must be 0 -", intvert(nt - 1));
    if (!taxact[t]) errmsg("Cannot use an inactive taxon as outgroup -", taxname[t]);
    refuse_words_left();
    taxonomic_outgroup = -1;
    automate_taxonomic_rooting = 0;
    set_outgroup(t);
    report_outgroup();
}
