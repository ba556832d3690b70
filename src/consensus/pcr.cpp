// PCR values and leaf stability ("tcomp !"). The trees taken are reduced to
// the taxa taken (units), and every triplet of units is resolved in every
// tree: for each pair i < j the paths of i and j are tagged once per tree and
// each third unit k > j climbs only to the first tagged node, tags carrying a
// generation base so that nothing is cleared between pairs. The PCR value of a
// unit is the share of its triplets that every tree resolves alike; the leaf
// stability index averages how far the commonest resolution of each triplet
// leads the next. The table of shared triplets, and values recounted from it
// over the units not yet pruned, serve "pcrprune" (pcrprune.cpp).
#include "consensus/pcr.h"
#include "consensus/consensus_state.h"
#include "data/data.h"
#include "data/scopes.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// The answers of one triplet i < j < k in one tree: the unit that stands
// outside the other two, or none.
enum triplet_answer : short { unresolved = 0, i_outside = 1, j_outside = 2, k_outside = 3 };

// Node tags of the walks over the reduced trees (2n-1 nodes).
struct triplet_tags {
    int* tag = nullptr;
    int base = 0;
    int n = 0;
    void start(int units)
    {
        n = units;
        tag = lo_alloc<int>(static_cast<uint32_t>(2 * n));
        for (int v = 0; v < 2 * n; ++v) tag[v] = -1;
        base = 0;
    }
    // A new generation: every tag written before counts as untagged.
    void advance()
    {
        base += n + 2;
        if (base <= 1499999999 - (n + 2)) return;
        for (int v = 0; v < 2 * n; ++v) tag[v] = -1;
        base = 0;
    }
    bool tagged(int v) const { return tag[v] >= base; }
};

// The resolution of the triplets i, j, k (every k > j) in reduced tree t, into ans[k].
void resolve_pair(triplet_tags& g, const short* t, int i, int j, short* ans)
{
    int n = g.n, top = n;
    g.advance();
    for (int v = i;; v = t[v]) {
        g.tag[v] = g.base + i;
        if (v == top) break;
    }
    int lca = j;
    while (!g.tagged(lca)) {
        g.tag[lca] = g.base + j;
        lca = t[lca];
    }
    for (int v = lca; v != top;) {
        v = t[v];
        g.tag[v] = g.base + n;
    }
    for (int k = j + 1; k < n; ++k) {
        int v = k;
        while (!g.tagged(v)) {
            g.tag[v] = g.base + k;
            v = t[v];
        }
        int who = g.tag[v] - g.base;
        if (v == lca) ans[k] = unresolved;
        else if (who == i) ans[k] = j_outside;
        else if (who == j) ans[k] = i_outside;
        else if (who == n) ans[k] = k_outside;
        else ans[k] = ans[who];
    }
}

// Counts of the three answers of the triplets i, j, k over the trees, in
// cnt[4k + a]. With need > 0 the trees stop once every triplet has an answer
// given by need trees or can no longer get one; closed (per k, may be null)
// marks triplets left out from the start.
void count_answers(triplet_tags& g, int i, int j, int need, const unsigned char* closed, int* cnt, short* ans,
                   unsigned char* open)
{
    int n = pcr_ntax;
    int left = 0;
    for (int k = j + 1; k < n; ++k) {
        cnt[4 * k + 1] = cnt[4 * k + 2] = cnt[4 * k + 3] = 0;
        open[k] = !closed || !closed[k];
        left += open[k];
    }
    if (!left) return;
    for (int t = 0; t < pcr_ntrees; ++t) {
        resolve_pair(g, pcr_redtrees[t], i, j, ans);
        int after = pcr_ntrees - t - 1;
        for (int k = j + 1; k < n; ++k) {
            if (!open[k]) continue;
            if (ans[k]) ++cnt[4 * k + ans[k]];
            if (need <= 0) continue;
            int most = std::max(cnt[4 * k + 1], std::max(cnt[4 * k + 2], cnt[4 * k + 3]));
            if (most >= need || most + after < need) {
                open[k] = 0;
                --left;
            }
        }
        if (need > 0 && !left) break;
    }
}

// The answer given by need trees, or unresolved.
int shared_answer(const int* c, int need)
{
    for (int a = 1; a <= 3; ++a)
        if (c[a] >= need) return a;
    return unresolved;
}

uint32_t* pair_array(int i, int j) { return pcr_triplets + pcr_pair_at[i * pcr_units + j]; }

int get_field(int i, int j, int k)
{
    int bit = (k - j - 1) * pcr_tripbits;
    return static_cast<int>(pair_array(i, j)[bit / 32] >> (bit % 32)) & ((1 << pcr_tripbits) - 1);
}

void set_field(int i, int j, int k, int value)
{
    int bit = (k - j - 1) * pcr_tripbits;
    uint32_t& w = pair_array(i, j)[bit / 32];
    uint32_t mask = static_cast<uint32_t>((1 << pcr_tripbits) - 1) << (bit % 32);
    w = (w & ~mask) | (static_cast<uint32_t>(value) << (bit % 32) & mask);
}

// Inferred outside unit of i, x, k from that of i, j, x (o1) and of i, j, k
// (o2), as codes 1 = i, 2 = x, 3 = k; 0 when nothing follows.
const int inferred[4][4] = {{0, 0, 0, 0}, {0, 1, 2, 3}, {0, 3, 0, 3}, {0, 2, 2, 0}};

// Values from per-unit sums over the (n-1)(n-2)/2 triplets of each unit.
void values_from_sums(const double* sums, int n)
{
    double per = (n - 1) * (n - 2) / 2.0;
    for (int u = 0; u < n; ++u) {
        int t = pcr_redtotax[u];
        pcr_values[t] = untouchable && untouchable[t] ? 1.0 : sums[u] / per;
    }
}

struct pair_scratch {
    triplet_tags tags;
    int* cnt;
    short* ans;
    unsigned char* open;
    double* sums;
    explicit pair_scratch(int n)
    {
        tags.start(n);
        cnt = lo_alloc<int>(static_cast<uint32_t>(4 * n + 4));
        ans = lo_alloc<short>(static_cast<uint32_t>(n + 1));
        open = lo_alloc<unsigned char>(static_cast<uint32_t>(n + 1));
        sums = zlo_alloc<double>(static_cast<uint32_t>(n + 1));
    }
};

void progress(int i, int n, bool shown)
{
    int end = 3 * n / 5;
    if (shown && i < end) dildit(i, end, "Pre-processing");
}

enum class measure { pcr, lsi };

void check_values(measure m)
{
    int n = pcr_ntax;
    low_mark mark;
    pair_scratch s(n);
    for (int i = 0; i + 2 < n; ++i) {
        progress(i, n, true);
        for (int j = i + 1; j + 1 < n; ++j) {
            count_answers(s.tags, i, j, m == measure::pcr ? pcr_ntrees : 0, nullptr, s.cnt, s.ans, s.open);
            for (int k = j + 1; k < n; ++k) {
                const int* c = s.cnt + 4 * k;
                double add;
                if (m == measure::pcr) add = shared_answer(c, pcr_ntrees) ? 1 : 0;
                else {
                    int v[3] = {c[1], c[2], c[3]};
                    std::sort(v, v + 3);
                    add = v[2] == pcr_ntrees ? 1.0 : static_cast<double>(v[2] - v[1]) / pcr_ntrees;
                }
                s.sums[i] += add;
                s.sums[j] += add;
                s.sums[k] += add;
            }
        }
    }
    erdil();
    values_from_sums(s.sums, n);
    pcr_worst_filter();
}

bool in_list(const double* list, int n, double v)
{
    for (int i = 0; i < n; ++i)
        if (list[i] == v) return true;
    return false;
}

// The worst-N filter over the values of the units that the flags (may be null) keep.
void worst_filter(double* values, int n, const short* index, const unsigned char* skip)
{
    int N = pcr_worstn;
    if (N <= 0) return;
    low_mark mark;
    // the list holds at most N+1 distinct values, and never more than there
    // are units: a limit beyond them (up to the largest int) reports everybody
    double* list = lo_alloc<double>(static_cast<uint32_t>(std::min(N, n)) + 2);
    int len = 0;
    double t = 1.0;
    auto value = [&](int u) -> double& { return values[index ? index[u] : u]; };
    for (int u = 0; u < n; ++u) {
        if (skip && skip[u]) continue;
        double v = value(u);
        if (v < 0 || v >= t || in_list(list, len, v)) continue;
        list[len++] = v;
        if (len <= N) continue;
        int hi = static_cast<int>(std::max_element(list, list + len) - list);
        list[hi] = list[--len];
        t = *std::max_element(list, list + len);
    }
    for (int u = 0; u < n; ++u) {
        if (skip && skip[u]) continue;
        if (value(u) > t) value(u) = -1;
    }
}

void recount(int n)
{
    int units = pcr_ntax;
    low_mark mark;
    int* counts = zlo_alloc<int>(static_cast<uint32_t>(units + 1));
    for (int i = 0; i + 2 < units; ++i) {
        if (pcr_pruned[i]) continue;
        for (int j = i + 1; j + 1 < units; ++j) {
            if (pcr_pruned[j]) continue;
            for (int k = j + 1; k < units; ++k) {
                if (pcr_pruned[k] || !get_field(i, j, k)) continue;
                ++counts[i];
                ++counts[j];
                ++counts[k];
            }
        }
    }
    double per = (n - 1) * (n - 2) / 2.0;
    for (int u = 0; u < units; ++u) {
        if (pcr_pruned[u]) pcr_values[u] = -1;
        else if (untouchable && untouchable[pcr_unitmap[u]]) pcr_values[u] = 1.0;
        else pcr_values[u] = per > 0 ? counts[u] / per : 0;
    }
    pcr_worst_filter_reduced();
}

}  // namespace

void pcr_alloc_tables(int n, int plain, int inferring)
{
    pcr_units = n;
    uint32_t nodes = static_cast<uint32_t>(2 * n);
    pcr_redtrees = lo_alloc<short*>(static_cast<uint32_t>(pcr_ntrees + 1));
    for (int t = 0; t < pcr_ntrees; ++t) pcr_redtrees[t] = zlo_alloc<short>(nodes);
    pcr_redtotax = zlo_alloc<short>(static_cast<uint32_t>(n + 1));
    pcr_pruned = zlo_alloc<unsigned char>(static_cast<uint32_t>(n + 1));
    pcr_unitmap = zlo_alloc<short>(static_cast<uint32_t>(n + 1));
    int values = std::max(nt, n) + 1;
    pcr_values = lo_alloc<double>(static_cast<uint32_t>(values));
    for (int t = 0; t < values; ++t) pcr_values[t] = -1;
    pcr_triplets = nullptr;
    pcr_pair_at = nullptr;
    pcr_tripbits = 0;
    if (!plain && !inferring) return;
    pcr_tripbits = inferring ? 2 : 1;
    pcr_pair_at = lo_alloc<int32_t>(static_cast<uint32_t>(n) * static_cast<uint32_t>(n) + 1);
    uint64_t words = 0;
    for (int i = 0; i + 2 < n; ++i)
        for (int j = i + 1; j + 1 < n; ++j) {
            pcr_pair_at[i * n + j] = static_cast<int32_t>(words);
            words += (static_cast<uint64_t>(n - 1 - j) * pcr_tripbits + 31) / 32 + 1;
        }
    if (words * 4 >= 0xfffffff0ull) out_of_ram();
    pcr_triplets = zlo_alloc<uint32_t>(static_cast<uint32_t>(words + 1));
}

void pcr_reduce_into(short** dest, short* totax, const signed char* taxsel, int n)
{
    low_mark mark;
    uint32_t slots = static_cast<uint32_t>(nodz + 1);
    short* seen = lo_alloc<short>(slots);
    unsigned char* istrunod = lo_alloc<unsigned char>(slots);
    short* fresh = lo_alloc<short>(slots);
    int u = 0;
    for (int t = 0; t < nt; ++t)
        if (taxsel[t] > 0) totax[u++] = static_cast<short>(t);
    int r = 0;
    for (int k = 0; k < trees_in_mem; ++k) {
        if (pcr_treesel[k] <= 0) continue;
        const short* tree = mem_tree[k];
        short* red = dest[r++];
        for (int v = 0; v < nodz; ++v) {
            seen[v] = -1;
            istrunod[v] = 0;
            fresh[v] = -1;
        }
        for (int x = 0; x < n; ++x)
            for (int v = tree[totax[x]];; v = tree[v]) {
                if (seen[v] >= 0) {
                    istrunod[v] = 1;
                    break;
                }
                seen[v] = static_cast<short>(x);
                if (v == nt) break;
            }
        int top = nt;
        for (int v = tree[totax[0]];; v = tree[v]) {
            if (istrunod[v]) top = v;
            if (v == nt) break;
        }
        fresh[top] = static_cast<short>(n);
        int next = n + 1;
        for (int x = 0; x < n; ++x) {
            int prev = x;
            for (int v = tree[totax[x]];; v = tree[v]) {
                if (!istrunod[v]) continue;
                if (fresh[v] >= 0) {
                    red[prev] = fresh[v];
                    break;
                }
                fresh[v] = static_cast<short>(next++);
                red[prev] = fresh[v];
                prev = fresh[v];
            }
        }
        red[n] = static_cast<short>(next);
    }
}

void pcr_reduce_trees() { pcr_reduce_into(pcr_redtrees, pcr_redtotax, pcr_taxsel, pcr_ntax); }

void pcr_clear_table()
{
    if (!pcr_triplets) return;
    int n = pcr_units;
    uint64_t words = 0;
    if (n > 2) {
        int i = n - 3, j = n - 2;
        words = static_cast<uint64_t>(pcr_pair_at[i * n + j]) + (static_cast<uint64_t>(n - 1 - j) * pcr_tripbits + 31) / 32 + 1;
    }
    memset(pcr_triplets, 0, static_cast<size_t>(words + 1) * 4);
}

void pcr_check_triplets(int tableonly, int percent)
{
    pcr_mintrees = percent >= 100 ? pcr_ntrees : pcr_ntrees * percent / 100 + 1;
    if (!tableonly) {
        check_values(measure::pcr);
        return;
    }
    int n = pcr_ntax;
    low_mark mark;
    pair_scratch s(n);
    for (int i = 0; i + 2 < n; ++i)
        for (int j = i + 1; j + 1 < n; ++j) {
            count_answers(s.tags, i, j, pcr_mintrees, nullptr, s.cnt, s.ans, s.open);
            for (int k = j + 1; k < n; ++k)
                if (shared_answer(s.cnt + 4 * k, pcr_mintrees)) set_field(i, j, k, 1);
        }
}

void pcr_check_triplets_inferring(int tableonly)
{
    pcr_mintrees = pcr_ntrees;
    int n = pcr_ntax;
    low_mark mark;
    pair_scratch s(n);
    unsigned char* coded = lo_alloc<unsigned char>(static_cast<uint32_t>(n + 1));
    for (int i = 0; i + 2 < n; ++i) {
        progress(i, n, !tableonly);
        for (int j = i + 1; j + 1 < n; ++j) {
            for (int k = j + 1; k < n; ++k) coded[k] = get_field(i, j, k) != 0;
            count_answers(s.tags, i, j, pcr_ntrees, coded, s.cnt, s.ans, s.open);
            for (int k = j + 1; k < n; ++k) {
                if (!coded[k]) {
                    int a = shared_answer(s.cnt + 4 * k, pcr_ntrees);
                    if (!a) continue;
                    set_field(i, j, k, a);
                    for (int x = j + 1; x < k; ++x) {
                        int o1 = get_field(i, j, x);
                        if (!o1 || get_field(i, x, k)) continue;
                        if (int code = inferred[o1][a]) set_field(i, x, k, code);
                    }
                }
                s.sums[i] += 1;
                s.sums[j] += 1;
                s.sums[k] += 1;
            }
        }
    }
    erdil();
    if (tableonly) return;
    values_from_sums(s.sums, n);
    pcr_worst_filter();
}

void pcr_check_stability() { check_values(measure::lsi); }

void pcr_vals_short_list(int n) { recount(n); }

void pcr_vals_short_list_with_identity(int n) { recount(n); }

void pcr_worst_filter() { worst_filter(pcr_values, pcr_ntax, pcr_redtotax, nullptr); }

void pcr_worst_filter_reduced() { worst_filter(pcr_values, pcr_ntax, nullptr, pcr_pruned); }

int read_pcr_group(int* add)
{
    int c = peep();
    if (c != '>' && c != '<') return -1;
    gtnb();
    int g = gtnu();
    if (g < 0 || g > 31) errmsg("Only taxon groups 0-31 can be defined");
    *add = c == '>';
    return g;
}

void show_pcrvals()
{
    int lsi = 0, infer = 0;
    pcr_worstn = 0;
    for (;;) {
        int c = peep();
        if (c == '!') lsi = 1;
        else if (c == '&') infer = 1;
        else if (c != '=') break;
        gtnb();
        if (c == '=') pcr_worstn = std::max(0, gtnu());
    }
    if (infer && lsi) errmsg("Triplet inference in advance can be used only for PC, not LSI");
    pcr_treesel = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    if (!read_scope(pcr_treesel, 0, trees_in_mem, "tree", nullptr))
        for (int i = 0; i < trees_in_mem; ++i) pcr_treesel[i] = 1;
    pcr_taxsel = zlo_alloc<signed char>(static_cast<uint32_t>(nodz + 1));
    bool named = false;
    if (peep() == '/') {
        gtnb();
        named = read_scope(pcr_taxsel, 0, nt, "taxon", taxname) != 0;
    }
    if (!named)
        for (int t = 0; t < nt; ++t) pcr_taxsel[t] = 1;
    int add = 0;
    int group = read_pcr_group(&add);
    refuse_words_left();
    untouchable = nullptr;
    pcr_ntrees = 0;
    bool warned = false;
    for (int k = 0; k < trees_in_mem; ++k) {
        if (pcr_treesel[k] <= 0) continue;
        ++pcr_ntrees;
        for (int t = 0; t < nt; ++t)
            if (pcr_taxsel[t] > 0 && !mem_tree[k][t]) {
                pcr_taxsel[t] = 0;
                if (!warned) warnem("some taxa to compare are absent from some tree(s) --they'll be ignored");
                warned = true;
            }
    }
    pcr_ntax = 0;
    for (int t = 0; t < nt; ++t) pcr_ntax += pcr_taxsel[t] > 0;
    if (pcr_ntax < 3 || !pcr_ntrees) errmsg("Must specify 3 or more taxa");
    pcr_alloc_tables(pcr_ntax, 0, infer);
    pcr_reduce_trees();
    if (infer) pcr_check_triplets_inferring(0);
    else if (lsi) pcr_check_stability();
    else pcr_check_triplets(0, 100);
    snprintf(tabletitle, sizeof tabletitle, "%s", lsi ? "Leaf Stability Indices" : "PCR values");
    if (pcr_worstn) {
        size_t at = strlen(tabletitle);
        snprintf(tabletitle + at, sizeof tabletitle - at, " (worst %i values only)", pcr_worstn);
    }
    istaxtable = 1;
    printable_floats(0, nt, pcr_values);
    istaxtable = 0;
    if (group >= 0) taxgroupdef |= 1u << group;
    if (group >= 0)
        for (int t = 0; t < nt; ++t) {
            if (pcr_values[t] < 0) continue;
            if (add) taxgroup[t] |= 1u << group;
            else taxgroup[t] &= ~(1u << group);
        }
    newln();
}
