/*
 * Builds data sets, trees and reference lengths for the optimization tests by writing directly to
 * the program's global matrices and character records. The order of calls matters: make_data lays
 * out the cells, set_kind and the cell setters fill them, finish_chars derives the state counts
 * and step limits from them, and only then can optmem pack the characters. random_matrix goes
 * through the middle steps itself. The reference length reads the same cells and records but
 * shares no code with the passes, so agreement between the two means something.
 */
#include "optim_support.h"
#include "memory_data.h"
#include "optim/optmem.h"
#include "optim/passes.h"
#include "optim/weights.h"
#include "shell/arena.h"
#include <algorithm>
#include <functional>

static int data_tag = 0;

void OptimTest::SetUp()
{
    ShellTest::SetUp();
    // No data block of an earlier test is left for the first make_data to wipe.
    data_tag = 0;
    dozolf = 0;
    // With this constant one extra step has a fit of 1 / (1 + 3) = 0.25, a value that tests rely
    // on.
    konk = 3.0;
    xdozolf_stat = 0;
    userdef_weighting_func = 0;
}

void make_data(int ntaxa, int nchar, int cdim)
{
    // The optimization memory is derived from the data and built after it, so it goes first.
    // Wiping both lets one test call make_data repeatedly.
    wipetag(&opttag);
    wipetag(&data_tag);
    memory_data_set(ntaxa, nchar, cdim, true);
    lockram(&data_tag);
}

void set_cell(int t, int c, uint32_t v)
{
    // The cell width chosen in make_data decides which matrix is live; wider values are cut to
    // that width.
    switch (celldim) {
    case 1: matrix1[t][c] = static_cast<uint8_t>(v); break;
    case 4: matrix4[t][c] = v; break;
    default: matrix[t][c] = static_cast<uint16_t>(v); break;
    }
}

uint32_t get_cell(int node, int c)
{
    switch (celldim) {
    case 1: return matrix1[node][c];
    case 4: return matrix4[node][c];
    default: return matrix[node][c];
    }
}

// The low end sits in the lower 16 bits and the high end in the upper 16, so both must lie in 0 to
// 65535 and cells must be four bytes wide.
void set_cont(int t, int c, int lo, int hi) { matrix4[t][c] = static_cast<uint32_t>(lo) | static_cast<uint32_t>(hi) << 16; }

// Kinds overlap in the flags: a continuous character is also additive, and a state tree is also a
// step matrix character. Code that tells them apart has to test the narrower flag first.
void set_kind(int c, ck kind)
{
    charcode_rec& r = charcodes[c];
    r.additive = kind == ck::additive || kind == ck::cont;
    r.sankoff = kind == ck::sankoff || kind == ck::cstree;
    r.cstree = kind == ck::cstree;
    r.cont = kind == ck::cont;
    if (r.cont) r.type = 8;
    if (r.sankoff) have_sankoff = 1;
    // This is the highest continuous index plus one, which equals their number when the continuous
    // characters come first.
    if (r.cont && c + 1 > num_continuous_chars) num_continuous_chars = c + 1;
}

void finish_chars()
{
    for (int c = 0; c < nc; ++c) {
        charcode_rec& r = charcodes[c];
        // Continuous cells hold ranges, not state bits, so no states are counted. A maximum above
        // the minimum keeps the character informative.
        if (r.cont) {
            r.present = 0;
            r.minsteps = 0;
            r.maxsteps = 1;
            continue;
        }
        uint32_t present = 0;
        for (int t = 0; t < nt; ++t) {
            uint32_t v = get_cell(t, c);
            // A missing cell would otherwise add all its bits as observed states.
            if (v != MISSING) present |= v;
        }
        r.present = present;
        int np = __builtin_popcount(present);
        // The highest state plus one, not the number of states seen: {0 3} gives 4, since cost
        // tables are indexed by state. The zero test is needed because the bit-scan builtins are
        // undefined for 0.
        r.nstates = static_cast<int16_t>(present ? 32 - __builtin_clz(present) : 0);
        r.fewstates = np > 0 && np < 3;
        int lo = present ? __builtin_ctz(present) : 0, hi = present ? 31 - __builtin_clz(present) : 0;
        // For states 0 and 3 this gives 3 when additive and 1 when not.
        r.minsteps = r.additive || r.cstree ? hi - lo : np > 0 ? np - 1 : 0;
        // For a free step matrix zero is used as a lower bound, as the number of states says
        // nothing about cost.
        if (r.sankoff && !r.cstree) r.minsteps = 0;
        if (r.sankoff) {
            // Finds the cheapest change between two different states; it stays 99 when there is
            // only one state.
            r.mincost = 99;
            for (int a = 0; a < r.nstates; ++a)
                for (int b = 0; b < r.nstates; ++b)
                    if (a != b && static_cast<uint32_t>(r.costs[a][b]) < r.mincost)
                        r.mincost = static_cast<uint32_t>(r.costs[a][b]);
        }
        r.maxsteps = r.minsteps + nt;
        // With fewer than two states no tree can need a step, and equal limits mark the character
        // as uninformative.
        if (np < 2) r.maxsteps = r.minsteps;
    }
}

std::vector<short> parse_tree(const char* text) { return tree_from_text(text, static_cast<size_t>(nodz)); }

std::vector<short> random_tree(std::mt19937& rng, double polytomy_odds)
{
    std::vector<short> tree(static_cast<size_t>(nodz), 0);
    std::vector<int> items;
    for (int t = 0; t < nt; ++t) items.push_back(t);
    // Number nt is kept for the root, so other internal nodes start one above it.
    int next = nt + 1;
    std::uniform_real_distribution<double> u(0, 1);
    while (items.size() > 1) {
        int k = 2;
        while (u(rng) < polytomy_odds && k < static_cast<int>(items.size())) ++k;
        // Joining all remaining items makes the root. With four taxa and no polytomies the joins
        // create nodes 5, 6 and then 4.
        int parent = k == static_cast<int>(items.size()) ? nt : next++;
        for (int i = 0; i < k; ++i) {
            size_t j = std::uniform_int_distribution<size_t>(0, items.size() - 1)(rng);
            tree[static_cast<size_t>(items[j])] = static_cast<short>(parent);
            items.erase(items.begin() + static_cast<long>(j));
        }
        if (parent == nt) break;
        items.push_back(parent);
    }
    // The root has no ancestor, so its entry stores the first unused node number, 7 in that
    // example.
    tree[static_cast<size_t>(nt)] = static_cast<short>(next);
    reset_nodz(tree.data(), nullptr);
    return tree;
}

void random_matrix(std::mt19937& rng, const std::vector<ck>& kinds, double missing, double poly)
{
    std::uniform_real_distribution<double> u(0, 1);
    int cont_first = 0;
    for (int c = 0; c < nc; ++c) {
        ck kind = kinds[static_cast<size_t>(c)];
        set_kind(c, kind);
        if (kind == ck::cont) ++cont_first;
        int ns;
        switch (kind) {
        case ck::nonadd: ns = std::uniform_int_distribution<int>(2, std::min(7, maxstate))(rng); break;
        case ck::additive: ns = std::uniform_int_distribution<int>(2, 6)(rng); break;
        default: ns = std::uniform_int_distribution<int>(2, 4)(rng); break;
        }
        charcode_rec& r = charcodes[c];
        // Costs are drawn independently, so the matrix may be asymmetric and a detour through a
        // third state may be cheaper than the direct change.
        if (kind == ck::sankoff)
            for (int a = 0; a < maxstate; ++a)
                for (int b = 0; b < maxstate; ++b)
                    r.costs[a][b] =
                        static_cast<int16_t>(a == b ? 0 : std::uniform_int_distribution<int>(1, 5)(rng));
        if (kind == ck::cstree) {
            // a tree of states: state s hangs from a random lower state
            std::vector<int> parent(static_cast<size_t>(ns), -1);
            for (int s = 1; s < ns; ++s) parent[static_cast<size_t>(s)] = std::uniform_int_distribution<int>(0, s - 1)(rng);
            auto depth_path = [&](int s) {
                std::vector<int> p;
                for (; s >= 0; s = parent[static_cast<size_t>(s)]) p.push_back(s);
                return p;
            };
            for (int a = 0; a < maxstate; ++a)
                for (int b = 0; b < maxstate; ++b) {
                    int cost = a == b ? 0 : 99;
                    if (a < ns && b < ns && a != b) {
                        auto pa = depth_path(a), pb = depth_path(b);
                        int common = 0;
                        // Both paths end at the root state, so they are compared from the back. If
                        // states 1 and 2 both hang from 0, the paths 1 0 and 2 0 share one state
                        // and the cost is 2 + 2 - 2 = 4 - 2 = 2.
                        while (common < static_cast<int>(std::min(pa.size(), pb.size())) &&
                               pa[pa.size() - 1 - static_cast<size_t>(common)] ==
                                   pb[pb.size() - 1 - static_cast<size_t>(common)])
                            ++common;
                        cost = static_cast<int>(pa.size() + pb.size()) - 2 * common;
                    }
                    r.costs[a][b] = static_cast<int16_t>(cost);
                }
        }
        for (int t = 0; t < nt; ++t) {
            if (kind == ck::cont) {
                // The full range contains every value, so a missing cell never adds length.
                if (u(rng) < missing) set_cont(t, c, 0, 0xffff);
                else {
                    int lo = std::uniform_int_distribution<int>(0, 9000)(rng);
                    int hi = u(rng) < poly ? lo + std::uniform_int_distribution<int>(0, 3000)(rng) : lo;
                    set_cont(t, c, lo, hi);
                }
                continue;
            }
            if (u(rng) < missing) {
                set_cell(t, c, MISSING);
                continue;
            }
            int s = std::uniform_int_distribution<int>(0, ns - 1)(rng);
            uint32_t v = 1u << s;
            // A state tree is packed as binary edge variables, exact only for
            // cells that hold one state; its polymorphic cells are left out.
            if (u(rng) < poly && kind != ck::cstree) {
                // The second state may equal the first, leaving a single state. Additive cells are
                // filled in between, so 1 and 4 become 1 2 3 4, an unbroken interval.
                int s2 = std::uniform_int_distribution<int>(0, ns - 1)(rng);
                if (kind == ck::additive)
                    for (int x = std::min(s, s2); x <= std::max(s, s2); ++x) v |= 1u << x;
                else v |= 1u << s2;
            }
            set_cell(t, c, v);
        }
        if (kind == ck::cstree)  // every state of the tree is seen, so lo..hi spans it
            for (int s = 0; s < ns && s < nt; ++s) set_cell(s, c, 1u << s);
    }
    (void)cont_first;
    finish_chars();
}

namespace {

// Far above any real length, yet small enough that adding costs to it cannot overflow.
constexpr long long INF = 1LL << 40;

long long ref_cost(const charcode_rec& r, int a, int b)
{
    if (r.sankoff) return r.costs[a][b];
    if (r.additive) return a > b ? a - b : b - a;
    return a != b;
}

} // namespace

long long reference_cost(int c, int from, int to) { return ref_cost(charcodes[c], from, to); }

long long reference_length(const std::vector<short>& tree, int c)
{
    const charcode_rec& r = charcodes[c];
    int top = tree[static_cast<size_t>(nt)];
    std::vector<std::vector<int>> kids(static_cast<size_t>(top));
    // Turns the ancestor table into lists of descendants. A taxon whose entry is 0 is not in the
    // tree, and the root is skipped because its entry is not an ancestor.
    for (int j = 0; j < top; ++j)
        if (j != nt && (j >= nt || tree[static_cast<size_t>(j)]))
            kids[static_cast<size_t>(tree[static_cast<size_t>(j)])].push_back(j);
    std::vector<long long> vals;
    int ns;
    // The range ends of the terminals suffice as candidate values: length is piecewise linear in
    // each node's value and bends only there, so some optimum uses them.
    if (r.cont) {
        for (int t = 0; t < nt; ++t)
            if (tree[static_cast<size_t>(t)]) {
                vals.push_back(matrix4[t][c] & 0xffff);
                vals.push_back(matrix4[t][c] >> 16);
            }
        std::sort(vals.begin(), vals.end());
        vals.erase(std::unique(vals.begin(), vals.end()), vals.end());
        ns = static_cast<int>(vals.size());
    } else
        ns = r.nstates > 0 ? r.nstates : 1;
    // Returns, for each state s, the least cost of the subtree of v when v itself has s.
    std::function<std::vector<long long>(int)> g = [&](int v) {
        std::vector<long long> out(static_cast<size_t>(ns), 0);
        if (v < nt) {
            for (int s = 0; s < ns; ++s) {
                if (r.cont) {
                    long long lo = matrix4[v][c] & 0xffff, hi = matrix4[v][c] >> 16, x = vals[static_cast<size_t>(s)];
                    out[static_cast<size_t>(s)] = x < lo ? lo - x : x > hi ? x - hi : 0;
                } else {
                    uint32_t cell = get_cell(v, c);
                    out[static_cast<size_t>(s)] = cell >> s & 1 ? 0 : INF;
                }
            }
            return out;
        }
        for (int k : kids[static_cast<size_t>(v)]) {
            std::vector<long long> gc = g(k);
            for (int s = 0; s < ns; ++s) {
                long long best = INF;
                for (int t = 0; t < ns; ++t) {
                    // The change runs from the node's state s to the descendant's t, which matters
                    // for asymmetric costs.
                    long long cost = r.cont ? std::llabs(vals[static_cast<size_t>(s)] - vals[static_cast<size_t>(t)])
                                            : ref_cost(r, s, t);
                    best = std::min(best, cost + gc[static_cast<size_t>(t)]);
                }
                out[static_cast<size_t>(s)] = std::min(INF, out[static_cast<size_t>(s)] + best);
            }
        }
        return out;
    };
    // The root's own state is free of charge, so the length is the smallest entry.
    std::vector<long long> top_costs = g(nt);
    return *std::min_element(top_costs.begin(), top_costs.end());
}
