// The command "kleex": the largest cliques of pairwise compatible two-state
// characters, by branch and bound with pivoting over the unique splits of the
// characters, and one tree per largest clique in place of the trees in memory.
// Everything it builds lives in the low arena for the length of the command.
#include "criteria/kleex.h"
#include "data/data.h"
#include "search/swap/memtrees.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/util.h"
#include "trees/reroot.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

constexpr int MIN_CHARS = 2, MAX_CHARS = 10240, MIN_TAXA = 4, MAX_TAXA_CLIQUE = 1024;

struct clique_rec {
    clique_rec* next;
    int members;
    int* split;   // member split numbers in the order they were added
};

// The splits and the state of one search.
struct clique_search {
    int ntax = 0, words = 0, m = 0;
    uint64_t* bits = nullptr;        // m x words, canonical form
    int* size = nullptr;
    int* weight = nullptr;
    unsigned char* compat = nullptr; // m x m
    int* stack = nullptr;            // the candidate lists of all levels
    long stack_end = 0;
    int* R = nullptr;                // the current clique
    int r = 0, wR = 0, best = 0;
    clique_rec* stored = nullptr;
    char* store_base = nullptr;      // the arena's low end when the search began
    int level = 0;

    bool ok(int a, int b) const { return compat[static_cast<long>(a) * m + b] != 0; }
    const uint64_t* set(int s) const { return bits + static_cast<long>(s) * words; }

    void record()
    {
        if (wR > best) {
            best = wR;
            stored = nullptr;
            loset(store_base);
        }
        clique_rec* c = lo_alloc<clique_rec>(1);
        c->split = lo_alloc<int>(static_cast<uint32_t>(r > 0 ? r : 1));
        c->members = r;
        memcpy(c->split, R, sizeof(int) * static_cast<size_t>(r));
        c->next = stored;
        stored = c;
    }

    // list: n splits at stack + at; avail: the sum of their weights.
    void search(long at, int n, int avail)
    {
        const int* list = stack + at;
        int* cand = stack + at;
        const long next_at = at + n;
        if (next_at >= stack_end) errmsg("setstack overflow");
        const int u = list[n - 1];
        int ncand = n - 1;
        int v = u, place = n - 1;
        ++level;
        while (true) {
            if (level == 2) dildit(0, 1, "Finding cliques");
            R[r++] = v;
            wR += weight[v];
            avail -= weight[v];
            if (ncand) {
                int* next = stack + next_at;
                int nn = 0, h = avail;
                bool cut = false;
                for (int i = 0; i < ncand; ++i) {
                    int s = cand[i];
                    if (ok(v, s)) next[nn++] = s;
                    else if ((h -= weight[s]) < best - wR) {
                        cut = true;
                        break;
                    }
                }
                if (!cut && h >= best - wR) {
                    if (!nn) record();
                    else search(next_at, nn, h);
                }
            } else if (avail >= best - wR) record();
            wR -= weight[v];
            --r;
            // the next branch: from the back, a candidate that conflicts with the pivot
            int p = place - 1;
            if (p >= ncand) p = ncand - 1;
            while (p >= 0 && ok(u, cand[p])) --p;
            if (p < 0) break;
            v = cand[p];
            cand[p] = cand[--ncand];
            place = p;
        }
        --level;
    }
};

// Selection from the back: for each position from the last down to the
// second, the smallest key among the positions up to it (the highest such
// position on ties) goes there; keys end in decreasing order.
void sort_decreasing(int* items, const long* key, int n)
{
    for (int last = n - 1; last > 0; --last) {
        int low = last;
        for (int i = last - 1; i >= 0; --i)
            if (key[items[i]] < key[items[low]]) low = i;
        std::swap(items[low], items[last]);
    }
}

void count_check(int n, const char* what, int low, int high)
{
    if (n < low) myerr("%d is too few %s -- at least %d required", n, what, low);
    if (n > high) myerr("%d is too many %s -- at most %d allowed", n, what, high);
}

// Reads the active cells into splits, merges equal ones; returns m.
void make_splits(clique_search& S, const int* taxa, const int* chars, int nchars)
{
    const int ntax = S.ntax, words = S.words;
    S.bits = zlo_alloc<uint64_t>(static_cast<uint32_t>(static_cast<long>(nchars) * words));
    S.size = lo_alloc<int>(static_cast<uint32_t>(nchars));
    S.weight = lo_alloc<int>(static_cast<uint32_t>(nchars));
    std::vector<uint64_t> cur(static_cast<size_t>(words));
    for (int i = 0; i < ntax; ++i)
        for (int j = 0; j < nchars; ++j) {
            uint32_t cell = cellof(taxa[i], chars[j]);
            if (__builtin_popcount(cell) != 1)
                errmsg("Sorry, cliques can be done only for data with no missing entries");
            if (cell > 2)
                myerr("Bad state for %s (taxon %i), position %i", taxname[taxa[i]], taxa[i], chars[j]);
        }
    // equal bit sets of the same size are one split; the lookup keys on a hash
    // of the words, the order of the splits is the order of the characters
    std::unordered_multimap<uint64_t, int> seen;
    uint64_t top_mask = ntax % 64 ? (uint64_t{1} << (ntax % 64)) - 1 : ~uint64_t{0};
    for (int j = 0; j < nchars; ++j) {
        int sz = 0;
        std::fill(cur.begin(), cur.end(), 0);
        for (int i = 0; i < ntax; ++i)
            if (cellof(taxa[i], chars[j]) == 2) {
                cur[static_cast<size_t>(i / 64)] |= uint64_t{1} << (i % 64);
                ++sz;
            }
        if (sz < 2 || sz > ntax - 2) continue;
        // held by the smaller side; a split of exactly half by the side without taxon 0
        if (2 * sz > ntax || (2 * sz == ntax && (cur[0] & 1))) {
            for (int w = 0; w < words; ++w) cur[static_cast<size_t>(w)] = ~cur[static_cast<size_t>(w)];
            cur[static_cast<size_t>(words - 1)] &= top_mask;
            sz = ntax - sz;
        }
        uint64_t h = static_cast<uint64_t>(sz);
        for (uint64_t w : cur) h = (h ^ w) * 0x9e3779b97f4a7c15ull;
        int found = -1;
        auto range = seen.equal_range(h);
        for (auto it = range.first; it != range.second && found < 0; ++it)
            if (S.size[it->second] == sz && !memcmp(S.set(it->second), cur.data(), sizeof(uint64_t) * cur.size()))
                found = it->second;
        if (found >= 0) {
            ++S.weight[found];
            continue;
        }
        int s = S.m++;
        memcpy(S.bits + static_cast<long>(s) * words, cur.data(), sizeof(uint64_t) * cur.size());
        S.size[s] = sz;
        S.weight[s] = 1;
        seen.emplace(h, s);
    }
}

bool compatible(const uint64_t* a, const uint64_t* b, int words)
{
    bool both = false, a_only = false, b_only = false;
    for (int w = 0; w < words; ++w) {
        both |= (a[w] & b[w]) != 0;
        a_only |= (a[w] & ~b[w]) != 0;
        b_only |= (b[w] & ~a[w]) != 0;
        if (both && a_only && b_only) return false;
    }
    return true;
}

// The tree of one clique in data numbering (taxa not in it absent), rerooted
// on the outgroup.
void clique_tree(const clique_search& S, const clique_rec& c, const int* taxa, short* tree)
{
    const int w = c.members, ntax = S.ntax;
    std::vector<int> mem(c.split, c.split + w);
    std::vector<long> key(static_cast<size_t>(S.m > 0 ? S.m : 1));
    for (int s = 0; s < S.m; ++s) key[static_cast<size_t>(s)] = S.size[s];
    sort_decreasing(mem.data(), key.data(), w);
    // active numbering: member mem[w-1-j] (the (j+1)-th smallest) is node ntax + 1 + j
    std::vector<int> anc(static_cast<size_t>(ntax + w + 1), -1);
    for (int t = 0; t < ntax; ++t) {
        int link = t;
        for (int j = 0; j < w; ++j) {
            int s = mem[static_cast<size_t>(w - 1 - j)];
            if (!(S.set(s)[t / 64] >> (t % 64) & 1)) continue;
            int node = ntax + 1 + j;
            anc[static_cast<size_t>(link)] = node;
            link = node;
            if (anc[static_cast<size_t>(node)] >= 0) break;
        }
        if (anc[static_cast<size_t>(link)] < 0) anc[static_cast<size_t>(link)] = ntax;
    }
    for (int x = 0; x < nodz; ++x) tree[x] = 0;
    auto data_node = [&](int a) { return a < ntax ? taxa[a] : nt + (a - ntax); };
    for (int x = 0; x < ntax + w + 1; ++x)
        if (x != ntax) tree[data_node(x)] = static_cast<short>(data_node(anc[static_cast<size_t>(x)]));
    tree[nt] = static_cast<short>(nt + w + 1);
    reset_nodz(tree, nullptr);
    reroot_on(tree, outgroup);
}

} // namespace

void kleexcom()
{
    // no arguments: a word after the command refuses it before the trees go
    refuse_words_left();
    if (trees_in_mem) warnem("Existing memory trees will be replaced by clique trees");
    wipetag(&opttag);
    wipetag(&schtag);
    for (int c = 0; c < nc; ++c)
        if (charcodes[c].cont || charcodes[c].type == LANDMARK_TYPE)
            errmsg("Cannot do cliques for continuous/landmark data");
    int* chars = lo_alloc<int>(static_cast<uint32_t>(nc > 0 ? nc : 1));
    int* taxa = lo_alloc<int>(static_cast<uint32_t>(nt > 0 ? nt : 1));
    int nchars = 0, nactive = 0;
    for (int c = 0; c < nc; ++c)
        if (charcodes[c].active) chars[nchars++] = c;
    for (int t = 0; t < nt; ++t)
        if (taxact[t]) taxa[nactive++] = t;
    count_check(nchars, "active characters", MIN_CHARS, MAX_CHARS);
    count_check(nactive, "active taxa", MIN_TAXA, MAX_TAXA_CLIQUE);
    myp("Calculating clique(s) for %i taxa and %i active chars.\n", nactive, nchars);

    clique_search S;
    S.ntax = nactive;
    S.words = (ntax + 63) / 64;
    make_splits(S, taxa, chars, nchars);
    const int m = S.m;
    int total = 0;
    for (int s = 0; s < m; ++s) total += S.weight[s];

    // compatibilities and degrees
    S.compat = lo_alloc<unsigned char>(static_cast<uint32_t>(static_cast<long>(m > 0 ? m : 1) * (m > 0 ? m : 1)));
    std::vector<long> degree(static_cast<size_t>(m > 0 ? m : 1));
    for (int a = 0; a < m; ++a) {
        dildit(a, m, "Compatibilities");
        S.compat[static_cast<long>(a) * m + a] = 1;
        degree[static_cast<size_t>(a)] += S.weight[a];
        for (int b = a + 1; b < m; ++b) {
            unsigned char k = compatible(S.set(a), S.set(b), S.words);
            S.compat[static_cast<long>(a) * m + b] = S.compat[static_cast<long>(b) * m + a] = k;
            if (k) {
                degree[static_cast<size_t>(a)] += S.weight[b];
                degree[static_cast<size_t>(b)] += S.weight[a];
            }
        }
    }
    erdil();

    const long levels = (nactive < m ? nactive : m) + 4;
    S.stack_end = levels * (m + 4);
    if (S.stack_end > static_cast<long>(UINT32_MAX / sizeof(int))) out_of_ram();
    S.stack = lo_alloc<int>(static_cast<uint32_t>(S.stack_end));
    S.R = lo_alloc<int>(static_cast<uint32_t>(m > 0 ? m : 1));
    for (int s = 0; s < m; ++s) S.stack[s] = s;
    sort_decreasing(S.stack, degree.data(), m);

    // the first bound: a greedy clique down the order
    {
        std::vector<int> kept(S.stack, S.stack + m);
        while (!kept.empty()) {
            int v = kept.front();
            S.best += S.weight[v];
            std::vector<int> rest;
            for (size_t i = 1; i < kept.size(); ++i)
                if (S.ok(v, kept[i])) rest.push_back(kept[i]);
            kept.swap(rest);
        }
    }
    S.store_base = losegis();
    if (m) S.search(0, m, total);
    else S.record();   // no informative character: the empty clique, a bush
    erdil();

    trees_in_mem = 0;
    for (clique_rec* c = S.stored; c && trees_in_mem < maxtrees; c = c->next) {
        dildit(trees_in_mem, maxtrees, "Creating trees");
        clique_tree(S, *c, taxa, mem_tree[trees_in_mem]);
        trinc(nullptr, 0);
    }
    erdil();
    put_in_autotreegroups(0, trees_in_mem, "Cliques");
    joinem("Saved ", intvert(trees_in_mem), " clique trees");
    if (trees_in_mem >= maxtrees) joinem(" (overflow)");
    newln();
}
