// The tree model: ancestor arrays in canonical numbering and the primitives on
// them (traversal arrays, sizes, removal of nodes and taxa, buffer slots, random
// lists, the binary working tree). Scratch space comes from the low end of the
// arena and is released before each primitive returns. The buffer's layout and
// resizing belong to treebuf.cpp.
#include "trees/treemodel.h"
#include "data/data.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/settings.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include <cmath>
#include <cstring>

// --- canonical renumbering -----------------------------------------------------------------

// Builds map[old] = new over the nodes below the old root entry; unreached
// internal slots stay -1. Returns one past the highest new number.
static int canonical_map(const short* tree, int* map)
{
    int top = tree[nt];
    for (int j = 0; j < top; ++j) map[j] = j < nt ? j : -1;
    map[nt] = nt;
    int next = nt;
    for (int t = 0; t < nt; ++t) {
        if (!tree[t]) continue;
        for (int v = tree[t]; map[v] < 0; v = tree[v]) map[v] = ++next;
    }
    return next + 1;
}

template <class V> static void renumber(short* tree, V* values)
{
    low_mark mark;
    int top = tree[nt];
    int* map = lo_alloc<int>(static_cast<uint32_t>(top + 1));
    short* fresh = lo_alloc<short>(static_cast<uint32_t>(top + 1));
    int newtop = canonical_map(tree, map);
    for (int j = 0; j < top; ++j)
        if (map[j] >= 0 && j != nt) fresh[map[j]] = static_cast<short>(tree[j] ? map[tree[j]] : 0);
    fresh[nt] = static_cast<short>(newtop);
    memcpy(tree, fresh, sizeof(short) * static_cast<size_t>(newtop));
    if (values) {
        V* moved = static_cast<V*>(loram(static_cast<uint32_t>(sizeof(V) * static_cast<size_t>(top + 1))));
        for (int j = 0; j < top; ++j)
            if (map[j] >= 0) moved[map[j]] = values[j];
        for (int j = 0; j < newtop; ++j) values[j] = moved[j];
    }
}

void reset_nodz(short* tree, int32_t* values) { renumber(tree, values); }
void reset_nodz_doublep(short* tree, double* values) { renumber(tree, values); }
void reset_nodz_keep_ptrs(short* tree, char** values) { renumber(tree, values); }

void reset_nodz_restoring(short* tree) noexcept
{
    cleanup_ram reserve;
    uint64_t need = 6 * static_cast<uint64_t>(tree[nt] + 1) + 16;   // the map and the new tree, aligned
    if (vailram() >= need) reset_nodz(tree, nullptr);
}

void hang_absent_at_base(short* tree, int base)
{
    for (int j = 0; j < base; ++j)
        if (j != nt && tree[j] == nt && (j >= nt || tree[j])) tree[j] = static_cast<short>(base);
    tree[base] = static_cast<short>(nt);
    for (int t = 0; t < nt; ++t)
        if (!tree[t]) tree[t] = static_cast<short>(nt);
}

// --- sister chains -----------------------------------------------------------------------------

// Chains the descendants of every node, walking up from the taxa in decreasing
// order, so each chain runs in decreasing order of the highest taxon of its
// clades. last[] receives the last descendant; forks (when given) counts them.
static void build_chains(const short* tree, short* first, short* next, short* last, short* forks)
{
    for (int j = 0; j < nodz; ++j) first[j] = next[j] = last[j] = -1;
    if (forks)
        for (int j = 0; j < nodz; ++j) forks[j] = 0;
    for (int t = nt - 1; t >= 0; --t) {
        if (!tree[t]) continue;
        int child = t, v = tree[t];
        while (v != nt && first[v] < 0) {
            first[v] = last[v] = static_cast<short>(child);
            if (forks) ++forks[v];
            child = v;
            v = tree[v];
        }
        if (first[v] < 0) first[v] = static_cast<short>(child);
        if (last[v] >= 0) next[last[v]] = static_cast<short>(child);
        last[v] = static_cast<short>(child);
        if (forks) ++forks[v];
    }
}

// Lists the root, then breadth-first through the chains every internal node
// below it; the number listed.
static int list_internal(short* list, const short* first, const short* next)
{
    int n = 0;
    list[n++] = static_cast<short>(nt);
    for (int i = 0; i < n; ++i)
        for (int d = first[list[i]]; d >= 0; d = next[d])
            if (d >= nt) list[n++] = static_cast<short>(d);
    return n;
}

void mksis(const short* tree)
{
    low_mark mark;
    short* last = lo_alloc<short>(static_cast<uint32_t>(nodz));
    build_chains(tree, lef, sis, last, nullptr);
}

int mkoptlist(short* list, const short* tree)
{
    build_chains(tree, lef, sis, list, nodfork);
    for (int j = 0; j < nodz; ++j) list[j] = -1;
    return list_internal(list, lef, sis);
}

int mklist(short* list, const short* tree, int lowest, int start)
{
    low_mark mark;
    short* first = lo_alloc<short>(static_cast<uint32_t>(nodz));
    short* next = lo_alloc<short>(static_cast<uint32_t>(nodz));
    short* last = lo_alloc<short>(static_cast<uint32_t>(nodz));
    build_chains(tree, first, next, last, nullptr);
    int n = 0;
    list[n++] = static_cast<short>(start);
    for (int i = 0; i < n; ++i) {
        if (list[i] < nt) continue;
        for (int d = first[list[i]]; d >= 0; d = next[d])
            if (d >= lowest) list[n++] = static_cast<short>(d);
    }
    return n;
}

int slow_mklist(short* list, const short* tree, int lowest, int start)
{
    int top = tree[nt];
    int n = 0;
    list[n++] = static_cast<short>(start);
    for (int i = 0; i < n; ++i) {
        int v = list[i];
        if (v < nt) continue;
        for (int j = lowest; j < top; ++j)
            if (j != nt && tree[j] == v) list[n++] = static_cast<short>(j);
    }
    return n;
}

int nodzbelow(const short* tree, int node)
{
    if (node < nt) return 0;
    low_mark mark;
    short* list = lo_alloc<short>(static_cast<uint32_t>(nodz));
    int top = tree[nt];
    int n = 0;
    list[n++] = static_cast<short>(node);
    for (int i = 0; i < n; ++i)
        for (int j = top - 1; j > nt; --j)
            if (tree[j] == list[i]) list[n++] = static_cast<short>(j);
    return n - 1;
}

// --- sizes and counts -----------------------------------------------------------------------------

// Taxa below each node, counted by climbing from every taxon in the tree; the
// node entries from nt up to end start at 0.
static void climb_sizes(const short* tree, short* sizes, int end)
{
    for (int j = nt; j < end; ++j) sizes[j] = 0;
    for (int t = nt - 1; t >= 0; --t) {
        sizes[t] = 1;
        if (!tree[t]) continue;
        for (int v = tree[t];; v = tree[v]) {
            ++sizes[v];
            if (v == nt) break;
        }
    }
}

void nodsizes(const short* tree, short* sizes)
{
    if (nt > 10000) {
        big_nodsizes(tree, sizes);
        return;
    }
    climb_sizes(tree, sizes, tree[nt]);
}

void big_nodsizes(const short* tree, short* sizes)
{
    low_mark mark;
    short* first = lo_alloc<short>(static_cast<uint32_t>(nodz));
    short* next = lo_alloc<short>(static_cast<uint32_t>(nodz));
    short* list = lo_alloc<short>(static_cast<uint32_t>(nodz));
    build_chains(tree, first, next, list, nullptr);
    int n = list_internal(list, first, next);
    for (int i = n - 1; i >= 0; --i) {
        int v = list[i], sum = 0;
        for (int d = first[v]; d >= 0; d = next[d]) sum += d < nt ? 1 : sizes[d];
        sizes[v] = static_cast<short>(sum);
    }
    for (int t = 0; t < nt; ++t) sizes[t] = 1;
}

void getnodfork(const short* tree, short* counts)
{
    int top = tree[nt];
    for (int v = nt; v < top; ++v) counts[v] = 0;
    for (int j = 0; j < top; ++j)
        if (j != nt && tree[j] >= nt && tree[j] < top) ++counts[tree[j]];
}

int assertree(const short* tree)
{
    int top = tree[nt];
    if (top <= nt || top > nodz) return 0;
    low_mark mark;
    int* count = zlo_alloc<int>(static_cast<uint32_t>(nodz + 1));
    for (int j = 0; j < top; ++j) {
        if (j == nt) continue;
        int a = tree[j];
        if (j < nt) {
            if (a < 0 || a >= top) return 0;
            ++count[a];
        } else if (a) {
            if (a < 0 || a >= top) return 0;
            ++count[a];
        }
    }
    for (int v = top - 1; v > nt; --v)
        if (!tree[v] || count[v] < 2) return 0;
    return 1;
}

int comnod(int a, int b)
{
    low_mark mark;
    char* onpath = static_cast<char*>(zloram(static_cast<uint32_t>(nodz)));
    for (int v = a;; v = anx[v]) {
        onpath[v] = 1;
        if (v == nt) break;
    }
    int v = b;
    while (!onpath[v]) v = anx[v];
    return v;
}

// --- removing nodes and taxa ------------------------------------------------------------------------

void delnodz(short* tree, const short* marks)
{
    low_mark mark;
    int* map = lo_alloc<int>(static_cast<uint32_t>(nodz));
    short* fresh = lo_alloc<short>(static_cast<uint32_t>(nodz));
    for (int j = 0; j < nodz; ++j) {
        map[j] = j < nt ? j : -1;
        fresh[j] = 0;
    }
    map[nt] = nt;
    int next = nt + 1;
    for (int t = nt - 1; t >= 0; --t) {
        if (!tree[t]) continue;
        int child = t, v = tree[t];
        for (;;) {
            if (map[v] >= 0) {
                fresh[map[child]] = static_cast<short>(map[v]);
                break;
            }
            if (v != nt && marks[v]) {
                v = tree[v];
                continue;
            }
            map[v] = next++;
            fresh[map[child]] = static_cast<short>(map[v]);
            child = v;
            v = tree[v];
        }
    }
    fresh[nt] = static_cast<short>(next);
    memcpy(tree, fresh, sizeof(short) * static_cast<size_t>(nodz));
}

void pruntaxa(short* tree, const char* flags)
{
    int kept = 0;
    for (int t = 0; t < nt; ++t)
        if (tree[t] && !flags[t]) ++kept;
    if (!kept) errmsg("Cannot delete all terminals from a tree");
    if (kept < 2) errmsg("Cannot leave a single terminal in a tree");
    low_mark mark;
    int top = tree[nt];
    short* count = lo_alloc<short>(static_cast<uint32_t>(nodz));
    short* fresh = lo_alloc<short>(static_cast<uint32_t>(nodz));
    getnodfork(tree, count);
    for (int t = 0; t < nt; ++t) {
        if (!tree[t] || !flags[t]) continue;
        int v = tree[t];
        while (--count[v] == 0 && v != nt) v = tree[v];
    }
    auto kept_node = [&](int v) { return v == nt || count[v] >= 2; };
    auto stays = [&](int j) { return j < nt ? tree[j] && !flags[j] : count[j] >= 2; };
    for (int j = 0; j < top; ++j) fresh[j] = 0;
    int below_root = 0, only = -1;
    for (int j = 0; j < top; ++j) {
        if (j == nt || !stays(j)) continue;
        int a = tree[j];
        while (!kept_node(a)) a = tree[a];
        fresh[j] = static_cast<short>(a);
        if (a == nt) {
            ++below_root;
            only = j;
        }
    }
    if (below_root == 1 && only >= nt) {
        for (int j = 0; j < top; ++j)
            if (fresh[j] == only) fresh[j] = static_cast<short>(nt);
        fresh[only] = 0;
    }
    fresh[nt] = static_cast<short>(top);
    // removed nodes are never reached by the walks up from the taxa, so the
    // renumbering drops their slots
    memcpy(tree, fresh, sizeof(short) * static_cast<size_t>(top));
    reset_nodz(tree, nullptr);
}

void mkbush(short* tree)
{
    for (int t = 0; t < nt; ++t) tree[t] = static_cast<short>(nt);
    tree[nt] = static_cast<short>(nt + 1);
}

// --- trees in the buffer --------------------------------------------------------------------------------

int equal_tree(const short* a, const short* b)
{
    if (a[nt] != b[nt]) return 0;
    return !memcmp(a, b, sizeof(short) * static_cast<size_t>(a[nt]));
}

short* gettre(int index)
{
    if (index < 0 || index >= trees_in_mem) errmsg("Tree-buffer has", intvert(trees_in_mem), "trees");
    return mem_tree[index];
}

void stortree(const short* tree)
{
    if (tree[nt]) memcpy(mem_tree[trees_in_mem], tree, sizeof(short) * static_cast<size_t>(tree[nt]));
    clear_tree_groups(trees_in_mem);
    ++trees_in_mem;
}

void deletree(int index)
{
    for (int i = index; i + 1 < trees_in_mem; ++i) {
        memcpy(mem_tree[i], mem_tree[i + 1], sizeof(short) * static_cast<size_t>(nodz));
        memcpy(treegroup_of(i), treegroup_of(i + 1), sizeof(uint32_t) * static_cast<size_t>(treegroupcells));
    }
    --trees_in_mem;
    clear_tree_groups(trees_in_mem);
}

// --- binary working tree ---------------------------------------------------------------------------------------

void initnet(int a, int b, int c)
{
    anx[a] = static_cast<short>(nt);
    anx[nt + 1] = static_cast<short>(nt);
    anx[b] = anx[c] = static_cast<short>(nt + 1);
    anx[nt] = static_cast<short>(nt + 2);
    lef[nt] = static_cast<short>(a);
    rig[nt] = static_cast<short>(nt + 1);
    lef[nt + 1] = static_cast<short>(b);
    rig[nt + 1] = static_cast<short>(c);
    sis[a] = static_cast<short>(nt + 1);
    sis[nt + 1] = static_cast<short>(a);
    sis[b] = static_cast<short>(c);
    sis[c] = static_cast<short>(b);
}

// --- small helpers ----------------------------------------------------------------------------------------------

double combinatorial(int k, int n)
{
    if (k < 0 || n < 0 || k > n) return 0;
    if (k > n - k) k = n - k;
    // exact while the value is an integer a double holds: each step is the
    // whole number C(n-k+i, i), and they only grow, so the loop stops within
    // a few dozen steps once they pass 2^53, whatever n is
    constexpr unsigned __int128 exact_limit = static_cast<unsigned __int128>(1) << 53;
    unsigned __int128 c = 1;
    int i = 1;
    for (; i <= k && c <= exact_limit; ++i) c = c * static_cast<unsigned>(n - k + i) / static_cast<unsigned>(i);
    if (c <= exact_limit) return static_cast<double>(c);
    // beyond, the running product in extended precision while k is small
    // enough for the value to be finite (C(2k, k) passes the largest double
    // before k = 520), else through logarithms, which give infinity there
    if (k <= 1000) {
        long double product = 1;
        for (i = 1; i <= k; ++i) product = product * (n - k + i) / i;
        return static_cast<double>(product);
    }
    return std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0));
}

uint64_t* node_taxon_sets(const short* tree, int words, const unsigned char* skip)
{
    int top = tree[nt];
    uint64_t* sets = zlo_alloc<uint64_t>(static_cast<uint32_t>(top * words + 1));
    for (int t = 0; t < nt; ++t) {
        if (!tree[t] || (skip && skip[t])) continue;
        for (int v = t;; v = tree[v]) {
            sets[v * words + t / 64] |= 1ull << (t % 64);
            if (v == nt) break;
        }
    }
    return sets;
}

void lowest_taxa(const short* tree, short* lowest)
{
    int top = tree[nt];
    for (int j = nt; j < top; ++j) lowest[j] = -1;
    for (int t = nt - 1; t >= 0; --t) {
        lowest[t] = static_cast<short>(t);
        if (!tree[t]) continue;
        for (int v = tree[t];; v = tree[v]) {
            lowest[v] = static_cast<short>(t);
            if (v == nt) break;
        }
    }
}
