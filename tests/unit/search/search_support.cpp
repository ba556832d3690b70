/*
 * Puts small data sets straight into the program's global arrays and supplies slow, plain
 * reference results to hold the search code against. Cells come from parse_cell or random_matrix,
 * build turns them into matrix and charcodes, and pack goes on to do_full_pack. Trees are ancestor
 * arrays in data numbering: terminals are 0 to nt-1, nt is the root, and the root's own entry
 * holds the number one past the last node used. The tree helpers size their arrays from nt and
 * nodz, so build has to run first; to_search also reads gotopack, so it belongs after packing.
 */
#include "search_support.h"
#include "optim/passes.h"
#include "optim/weights.h"
#include "search/pack/search_state.h"
#include "search/pack/schdata.h"
#include "optim/collapse.h"
#include "optim/weights.h"
#include "search/strategy/sectors.h"
#include "search/swap/memtrees.h"
#include "search/swap/swappers.h"
#include "data/data.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include "shell/progress.h"
#include "shell/arena.h"
#include "shell/util.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

void SearchTest::SetUp()
{
    ShellTest::SetUp();
    make_bit_tables();
}

// Lowest and highest state of a cell, so 0110 in binary gives 1 and 2. The argument must not be
// zero, because both builtins are undefined there.
static int lowb(uint32_t s) { return __builtin_ctz(s); }
static int highb(uint32_t s) { return 31 - __builtin_clz(s); }

// A continuous cell keeps its lower end in the low 16 bits and its upper end in the high 16. An
// upper end of 0xffff marks missing data, which is how random_matrix writes it.
static bool cont_missing_cell(uint32_t v) { return (v >> 16) == 0xffff; }

// Exact minimum of a non-additive character: the smallest set of states that
// meets every cell, less one.
static int nonadditive_min(const std::vector<uint32_t>& cells, uint32_t present)
{
    (void)present;
    // A cell with a single state can only be met by that state, so these states belong to every
    // solution and need no search.
    uint32_t forced = 0;
    for (uint32_t c : cells)
        if (__builtin_popcount(c) == 1) forced |= c;
    std::vector<uint32_t> rest;
    uint32_t pool = 0;
    // Only cells that no forced state meets are left to solve, and only their states are worth
    // trying. This keeps the subset search below small, as it doubles with each state in the pool.
    for (uint32_t c : cells)
        if (!(c & forced)) {
            rest.push_back(c);
            pool |= c;
        }
    std::vector<int> states;
    for (int s = 0; s < 32; ++s)
        if (pool >> s & 1) states.push_back(s);
    int best = 64;
    // Subset 0 picks nothing and succeeds when no cell is left over, giving best = 0. The full
    // pool meets every remaining cell, so best always drops from its starting 64.
    for (uint32_t m = 0; m < (1u << states.size()); ++m) {
        uint32_t pick = 0;
        for (size_t i = 0; i < states.size(); ++i)
            if (m >> i & 1) pick |= 1u << states[i];
        int k = __builtin_popcount(pick);
        if (k >= best) continue;
        bool hits = true;
        for (uint32_t c : rest)
            if (!(c & pick)) hits = false;
        if (hits) best = k;
    }
    // With cells {0}, {1}, {2,3} and {3,4}, two states are forced and state 3 alone meets the
    // other two cells: 2 + 1 states, hence 2 steps.
    int total = __builtin_popcount(forced) + best;
    return total > 0 ? total - 1 : 0;
}

// Exact minimum of a symmetric step matrix on monomorphic cells: the cheapest
// Steiner tree of the present states in the metric closure (minimum spanning
// trees over every set of added states); 0 (a lower bound) otherwise.
static int sankoff_min(const charcode_rec& r, const std::vector<uint32_t>& known)
{
    int n = r.nstates;
    uint32_t present = 0;
    for (uint32_t v : known) {
        // A cell with several states leaves open which one the tree must reach, so the function
        // gives up exactness and returns the bound 0.
        if (__builtin_popcount(v) != 1) return 0;
        present |= v;
    }
    // Symmetry is tested on the costs themselves and not on r.asym, since random_matrix can set
    // that flag on a matrix whose costs are all equal.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (r.costs[i][j] != r.costs[j][i]) return 0;
    std::vector<std::vector<int>> d(static_cast<size_t>(n), std::vector<int>(static_cast<size_t>(n)));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) d[static_cast<size_t>(i)][static_cast<size_t>(j)] = r.costs[i][j];
    // Shortest paths between all pairs of states. The intermediate state k has to be the outer
    // loop, or paths through several states could be missed.
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                d[static_cast<size_t>(i)][static_cast<size_t>(j)] =
                    std::min(d[static_cast<size_t>(i)][static_cast<size_t>(j)],
                             d[static_cast<size_t>(i)][static_cast<size_t>(k)] + d[static_cast<size_t>(k)][static_cast<size_t>(j)]);
    int best = 1 << 30;
    uint32_t others = ((n >= 32 ? 0 : (1u << n)) - 1) & ~present;
    // Walks every subset of the absent states in descending order, ending with the empty one: for
    // others = 101 in binary it visits 101, 100, 001, 000. An added state can pay off: three
    // states 2 apart from each other cost 4, but 3 through a hub at distance 1 from each.
    for (uint32_t add = others;; add = (add - 1) & others) {
        uint32_t set = present | add;
        std::vector<int> in;
        for (int i = 0; i < n; ++i)
            if (set >> i & 1) in.push_back(i);
        // Prim's algorithm from the first state of the set. The set is never empty, because the
        // caller skips characters without any known cell.
        std::vector<int> dist(in.size(), 1 << 30);
        std::vector<bool> done(in.size(), false);
        dist[0] = 0;
        int total = 0;
        for (size_t step = 0; step < in.size(); ++step) {
            size_t u = in.size();
            for (size_t i = 0; i < in.size(); ++i)
                if (!done[i] && (u == in.size() || dist[i] < dist[u])) u = i;
            done[u] = true;
            total += dist[u];
            for (size_t i = 0; i < in.size(); ++i)
                dist[i] = std::min(dist[i], d[static_cast<size_t>(in[u])][static_cast<size_t>(in[i])]);
        }
        best = std::min(best, total);
        // The empty subset must be evaluated before leaving, and stepping on from it would wrap
        // round to the full mask and never end.
        if (!add) break;
    }
    return best;
}

// Replaces the current data set with the given cells and settings, one row per taxon and one
// setting per column, and works out each character's bounds from scratch. It only fills the data
// side; packing for the search is a separate step.
void SearchTest::build(const std::vector<std::vector<uint32_t>>& cells, const std::vector<test_char>& chars)
{
    data = cells;
    settings = chars;
    wipetag(&datonlytag);
    opttag = schtag = 0;
    nt = static_cast<int>(cells.size());
    nc = static_cast<int>(chars.size());
    // Room for a fully binary rooted tree: nt terminals and nt - 1 internal nodes. With 10 taxa
    // that is 19, terminals 0 to 9 and internal nodes 10 to 18.
    nodz = 2 * nt - 1;
    celldim = 4;
    maxstate = 32;
    MISSING = 0xffffffffu;
    realnt = realntax = ntax = nt;
    outgroup = 0;
    datatag = 1;
    matrix1 = zlo_alloc<uint8_t*>(static_cast<uint32_t>(nodz));
    matrix = zlo_alloc<uint16_t*>(static_cast<uint32_t>(nodz));
    matrix4 = zlo_alloc<uint32_t*>(static_cast<uint32_t>(nodz));
    for (int t = 0; t < nt; ++t) {
        matrix4[t] = zlo_alloc<uint32_t>(static_cast<uint32_t>(nc + 1));
        // The 16-bit and 8-bit rows are views of the same memory as the 32-bit row, so a write
        // through one shows in the others.
        matrix[t] = reinterpret_cast<uint16_t*>(matrix4[t]);
        matrix1[t] = reinterpret_cast<uint8_t*>(matrix4[t]);
        for (int c = 0; c < nc; ++c) matrix4[t][c] = cells[t][c];
    }
    // Taxon 0 doubles as the ancestor, in line with outgroup = 0; reference_char_steps reads the
    // same row when it limits the root states.
    ancstates4 = matrix4[0];
    ancstates = matrix[0];
    ancstates1 = matrix1[0];
    set_chardownup();
    taxname = zlo_alloc<char*>(static_cast<uint32_t>(nodz + 1));
    for (int t = 0; t < nt; ++t) {
        taxname[t] = zlo_alloc<char>(32);
        snprintf(taxname[t], 32, "T%i", t);
    }
    taxact = zlo_alloc<unsigned char>(static_cast<uint32_t>(nodz + 1));
    for (int t = 0; t < nt; ++t) taxact[t] = 1;
    int16_t** arrays[] = {&lef,  &rig,    &anx,    &sis,   &nodfork,  &waglist, &nodlist,   &ladd,
                          &htulist, &issupp, &taxnum, &tmpspace, &doat, &bufprvtree, &backfrompack};
    for (int16_t** a : arrays) *a = zlo_alloc<int16_t>(static_cast<uint32_t>(nodz + 2));
    uninf_states = zlo_alloc<uint32_t>(static_cast<uint32_t>(nc + 1));
    charcodes = zlo_alloc<charcode_rec>(static_cast<uint32_t>(nc + 1));
    maxtrees = 100;
    mem_tree = zlo_alloc<short*>(static_cast<uint32_t>(maxtrees));
    treechk = zlo_alloc<treechk_rec>(static_cast<uint32_t>(maxtrees + 1));
    treechklist = zlo_alloc<treechk_rec>(TREECHK_BUCKETS);
    for (int k = 0; k < maxtrees; ++k) {
        mem_tree[k] = zlo_alloc<short>(static_cast<uint32_t>(nodz + 1));
        // The check record points at the tree buffer itself, so both refer to one array and not to
        // two copies.
        treechk[k].tree = mem_tree[k];
    }
    trees_in_mem = 0;
    ccodetag = 0;
    for (int c = 0; c < nc; ++c) {
        const test_char& tc = chars[c];
        charcode_rec& r = charcodes[c];
        r.weight = tc.weight;
        r.active = tc.active;
        r.additive = tc.additive;
        r.cont = tc.cont;
        r.type = tc.cont ? 8 : 1;
        r.extra = tc.extra;
        r.asym = tc.asym;
        r.ancfixed = tc.ancfixed;
        r.cstree = tc.cstree;
        r.sankoff = !tc.costs.empty();
        r.costs = zlo_alloc<int16_t*>(32);
        for (int i = 0; i < 32; ++i) {
            r.costs[i] = zlo_alloc<int16_t>(32);
            // Without a step matrix every change costs 1. With one, pairs beyond its size keep 99,
            // and the loop below overwrites the pairs it does cover.
            for (int j = 0; j < 32; ++j) r.costs[i][j] = i == j ? 0 : (tc.costs.empty() ? 1 : 99);
        }
        for (size_t i = 0; i < tc.costs.size(); ++i)
            for (size_t j = 0; j < tc.costs[i].size(); ++j) r.costs[i][j] = static_cast<int16_t>(tc.costs[i][j]);
        r.mincost = 0xffffffffu;
        for (size_t i = 0; i < tc.costs.size(); ++i)
            for (size_t j = 0; j < tc.costs.size(); ++j)
                if (i != j && static_cast<uint32_t>(tc.costs[i][j]) < r.mincost) r.mincost = tc.costs[i][j];
        if (tc.costs.empty()) r.mincost = 1;
        std::vector<uint32_t> col;
        for (int t = 0; t < nt; ++t)
            if (taxact[t]) col.push_back(cells[t][c]);
        if (tc.cont) {
            std::vector<uint32_t> present;
            for (uint32_t v : col)
                if (!cont_missing_cell(v)) present.push_back(v);
            // The smallest possible length is the gap between the highest lower end and the lowest
            // upper end. Ranges 1000-2000 and 3500-4000 give 3500 - 2000 = 1500, stored as 1.5; if
            // all ranges share a point it is 0.
            uint32_t maxlo = 0, minhi = 0xffff;
            for (uint32_t v : present) {
                maxlo = std::max(maxlo, v & 0xffff);
                minhi = std::min(minhi, v >> 16);
            }
            r.contmin = present.empty() || maxlo <= minhi ? 0 : (maxlo - minhi) / 1000.0;
            double best = 1e18;
            // The largest length is that of a star tree with the best single value at its centre.
            // The summed distance is convex and bends only at range ends, so trying those ends is
            // enough.
            for (uint32_t x0 : present)
                for (uint32_t x : {x0 & 0xffff, x0 >> 16}) {
                    double sum = 0;
                    for (uint32_t v : present) {
                        uint32_t lo = v & 0xffff, hi = v >> 16;
                        if (x < lo) sum += lo - x;
                        else if (x > hi) sum += x - hi;
                    }
                    best = std::min(best, sum);
                }
            r.contmax = present.empty() ? 0 : best / 1000.0;
            continue;
        }
        uint32_t present = 0, shared = 0;
        std::vector<uint32_t> known;
        for (uint32_t v : col) {
            if (v == TMISS) continue;
            known.push_back(v);
            // Collects the states found in more than one cell, so it has to come before the cell
            // joins present; the other way round every state would count as shared.
            shared |= present & v;
            present |= v;
        }
        r.present = present;
        r.shared = shared;
        // Counts up to the highest state present and not the number of distinct ones: states 0 and
        // 4 alone give 5. Loops over states 0 to nstates - 1 therefore cover every known cell.
        r.nstates = static_cast<int16_t>(present ? highb(present) + 1 : 0);
        if (!present) {
            r.minsteps = r.maxsteps = 0;
            continue;
        }
        if (r.sankoff) {
            // Star tree again: one state at the centre, a change from it to each taxon, and the
            // cheapest centre wins. A cell with several states is charged for its cheapest one.
            int best = 1 << 30;
            for (int rootnode = 0; rootnode < r.nstates; ++rootnode) {
                int sum = 0;
                for (uint32_t v : known) {
                    int m = 1 << 20;
                    for (uint32_t s = v; s; s &= s - 1) m = std::min(m, static_cast<int>(r.costs[rootnode][lowb(s)]));
                    sum += m;
                }
                best = std::min(best, sum);
            }
            r.maxsteps = best;
            r.minsteps = sankoff_min(r, known);
        } else if (r.additive) {
            // Same reasoning as for continuous characters, on state numbers. Cells 0, 0, 3, 3 give
            // a minimum of 3 - 0 = 3 and a maximum of 6, whichever centre from 0 to 3 is taken.
            int maxlo = 0, minhi = 31;
            for (uint32_t v : known) {
                maxlo = std::max(maxlo, lowb(v));
                minhi = std::min(minhi, highb(v));
            }
            r.minsteps = std::max(0, maxlo - minhi);
            int best = 1 << 30;
            for (int rootnode = lowb(present); rootnode <= highb(present); ++rootnode) {
                int sum = 0;
                for (uint32_t v : known) {
                    if (rootnode < lowb(v)) sum += lowb(v) - rootnode;
                    else if (rootnode > highb(v)) sum += rootnode - highb(v);
                }
                best = std::min(best, sum);
            }
            r.maxsteps = best;
        } else {
            // The maximum puts the state found in most cells at the centre and charges one step
            // for every known cell lacking it: cells 0, 0, 1, 1 give 4 - 2 = 2 against a minimum
            // of 1.
            r.minsteps = nonadditive_min(known, present);
            int best = 0;
            for (uint32_t s = present; s; s &= s - 1) {
                int st = lowb(s), count = 0;
                for (uint32_t v : known)
                    if (v >> st & 1) ++count;
                best = std::max(best, count);
            }
            r.maxsteps = static_cast<int>(known.size()) - best;
        }
        // A character whose length is the same on every tree cannot tell trees apart. Where
        // sankoff_min fell back to 0, the character counts as informative unless its maximum is 0
        // too.
        r.informative = r.minsteps != r.maxsteps;
    }
    weighting_data_arrays();
    lockram(&datonlytag);
}

// Reads one cell at position i and moves i past it. Digits are states 0 to 9 and lower-case
// letters go on from a = 10 up to v = 31; "[02]" becomes 101 in binary. An opening bracket needs
// its closing one, which is what ends the loop.
static uint32_t parse_cell(const std::string& row, size_t& i)
{
    char ch = row[i++];
    if (ch == '?') return TMISS;
    if (ch == '[') {
        uint32_t v = 0;
        while (row[i] != ']') {
            char s = row[i++];
            v |= 1u << (s <= '9' ? s - '0' : s - 'a' + 10);
        }
        ++i;
        return v;
    }
    return 1u << (ch <= '9' ? ch - '0' : ch - 'a' + 10);
}

// Blanks in a row only separate cells. The first row sets the number of characters, so there must
// be at least one row and all should be equally long; characters without a setting get the default
// test_char.
void SearchTest::build_text(const std::vector<std::string>& rows, const std::vector<test_char>& chars)
{
    std::vector<std::vector<uint32_t>> cells;
    for (const std::string& row : rows) {
        std::vector<uint32_t> r;
        for (size_t i = 0; i < row.size();) {
            if (row[i] == ' ') {
                ++i;
                continue;
            }
            r.push_back(parse_cell(row, i));
        }
        cells.push_back(r);
    }
    std::vector<test_char> specs = chars;
    specs.resize(cells[0].size());
    build(cells, specs);
}

// One call from seed to packed random data. A negative exact follows iw, so weighted runs leave
// step matrices out; 0 or a positive value overrides that. The weighting settings are in place
// before do_full_pack runs.
void SearchTest::pack(unsigned seed, int taxa, int chars, bool weights, bool kinds, bool iw, int exact, double k)
{
    std::vector<std::vector<uint32_t>> cells;
    std::vector<test_char> specs;
    random_matrix(seed, taxa, chars, cells, specs, weights, kinds, exact < 0 ? iw : exact != 0);
    build(cells, specs);
    dozolf = iw;
    konk = k;
    do_full_pack(0, 1);
    empty_hash_chains();
}

// Grows a binary tree by adding each further taxon on a randomly chosen branch; at least three
// taxa are needed. The first one stays a child of the root, since it never enters the list of
// branches to split. Drawing with a plain modulus keeps the tree of a given seed the same with
// every standard library.
std::vector<short> random_tree(unsigned seed, const std::vector<int>& taxa)
{
    std::mt19937 rng(seed);
    std::vector<short> tree(static_cast<size_t>(nodz + 1), 0);
    int rootnode = nt, next = nt + 1;
    tree[static_cast<size_t>(taxa[0])] = static_cast<short>(rootnode);
    tree[static_cast<size_t>(next)] = static_cast<short>(rootnode);
    tree[static_cast<size_t>(taxa[1])] = tree[static_cast<size_t>(taxa[2])] = static_cast<short>(next);
    std::vector<int> nodes = {next, taxa[1], taxa[2]};
    ++next;
    for (size_t i = 3; i < taxa.size(); ++i) {
        int x = nodes[rng() % nodes.size()];
        int a = tree[static_cast<size_t>(x)];
        // Splits the branch above x: the new node takes over x's ancestor, then x and the new
        // taxon hang from it. The old ancestor was read beforehand, because x's entry is
        // overwritten here.
        tree[static_cast<size_t>(next)] = static_cast<short>(a);
        tree[static_cast<size_t>(x)] = static_cast<short>(next);
        tree[static_cast<size_t>(taxa[i])] = static_cast<short>(next);
        nodes.push_back(next);
        nodes.push_back(taxa[i]);
        ++next;
    }
    // The root has no ancestor, so its entry records where the used nodes end; children_of and
    // to_search stop there. With 5 taxa the root is 5, nodes 6 to 8 are used and the entry is 9.
    tree[static_cast<size_t>(rootnode)] = static_cast<short>(next);
    return tree;
}

std::vector<short> random_tree(unsigned seed)
{
    std::vector<int> taxa;
    for (int t = 0; t < nt; ++t) taxa.push_back(t);
    return random_tree(seed, taxa);
}

// Children of each node of a tree in data numbering.
static std::vector<std::vector<int>> children_of(const std::vector<short>& tree)
{
    std::vector<std::vector<int>> kids(static_cast<size_t>(nodz + 1));
    int top = tree[static_cast<size_t>(nt)];
    for (int x = 0; x < top; ++x) {
        if (x == nt) continue;
        // An entry of 0 means the taxon is not in the tree, as node 0 is a terminal and can never
        // be an ancestor.
        if (x < nt && !tree[static_cast<size_t>(x)]) continue;
        kids[static_cast<size_t>(tree[static_cast<size_t>(x)])].push_back(x);
    }
    return kids;
}

// Steps of the interval down pass (binary trees): a terminal's interval is
// leaf(v); disjoint intervals cost their gap and join into it.
static long interval_steps(const std::vector<std::vector<int>>& kids,
                           const std::function<std::pair<long, long>(int)>& leaf)
{
    // Intervals 2-3 and 6-8 cost 6 - 3 = 3 and pass on the gap 3-6, while 2-5 and 4-8 overlap,
    // cost nothing and pass on 4-5.
    long steps = 0;
    std::function<std::pair<long, long>(int)> down = [&](int v) -> std::pair<long, long> {
        if (v < nt) return leaf(v);
        auto a = down(kids[static_cast<size_t>(v)][0]);
        auto b = down(kids[static_cast<size_t>(v)][1]);
        if (b.second < a.first) {
            steps += a.first - b.second;
            return {b.second, a.first};
        }
        if (a.second < b.first) {
            steps += b.first - a.second;
            return {a.second, b.first};
        }
        return {std::max(a.first, b.first), std::min(a.second, b.second)};
    };
    down(nt);
    return steps;
}

// Unweighted length of one character, taken from the unpacked cells with a down pass suited to its
// kind. Continuous characters come back in thousandths, step matrices as summed cost and the
// others as steps. Every internal node needs two children, except under step matrices, where any
// number will do.
long reference_char_steps(const std::vector<short>& tree, int c)
{
    const charcode_rec& r = charcodes[c];
    auto kids = children_of(tree);
    long steps = 0;
    if (r.cont)
        return interval_steps(kids, [&](int v) -> std::pair<long, long> {
            // A missing cell reads as the range 0 to 65535, which overlaps every other range and
            // so never adds length.
            uint32_t cell = matrix4[v][c];
            return {cell & 0xffff, cell >> 16};
        });
    if (r.sankoff) {
        int n = r.nstates;
        const long INF = 1L << 40;
        std::function<std::vector<long>(int)> down = [&](int v) -> std::vector<long> {
            std::vector<long> cost(static_cast<size_t>(n), INF);
            if (v < nt) {
                uint32_t cell = matrix4[v][c];
                for (int s = 0; s < n; ++s)
                    if (cell == TMISS || (cell >> s & 1)) cost[static_cast<size_t>(s)] = 0;
                return cost;
            }
            std::fill(cost.begin(), cost.end(), 0);
            for (int k : kids[static_cast<size_t>(v)]) {
                auto ck = down(k);
                for (int s = 0; s < n; ++s) {
                    long best = INF;
                    // The cost is read from the ancestor's state s to the descendant's state t;
                    // the order of the indices matters for asymmetric matrices. States a terminal
                    // lacks stay at INF and are passed over.
                    for (int t = 0; t < n; ++t)
                        if (ck[static_cast<size_t>(t)] < INF)
                            best = std::min(best, r.costs[s][t] + ck[static_cast<size_t>(t)]);
                    cost[static_cast<size_t>(s)] += best;
                }
            }
            return cost;
        };
        auto rootnode = down(nt);
        long best = INF;
        uint32_t E = matrix4[0][c];
        for (int s = 0; s < r.nstates; ++s) {
            // A fixed ancestor limits the root to the states of taxon 0, but only for asymmetric
            // matrices and only when that cell is known.
            if (r.ancfixed && r.asym && E != TMISS && !(E >> s & 1)) continue;
            best = std::min(best, rootnode[static_cast<size_t>(s)]);
        }
        return best;
    }
    if (r.additive)
        return interval_steps(kids, [&](int v) -> std::pair<long, long> {
            uint32_t cell = matrix4[v][c];
            // Missing data spans all 32 states, so it meets any interval without cost.
            if (cell == TMISS) return {0, 31};
            return {lowb(cell), highb(cell)};
        });
    std::function<uint32_t(int)> down = [&](int v) -> uint32_t {
        if (v < nt) return matrix4[v][c];
        uint32_t a = down(kids[static_cast<size_t>(v)][0]);
        uint32_t b = down(kids[static_cast<size_t>(v)][1]);
        if (a & b) return a & b;
        ++steps;
        return a | b;
    };
    down(nt);
    return steps;
}

// Sum over active characters under plain weights; implied weighting is not applied even if dozolf
// is set. A continuous length of 1500 with weight 2 adds 3.0.
double reference_length(const std::vector<short>& tree)
{
    double total = 0;
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        if (!r.active) continue;
        long s = reference_char_steps(tree, c);
        total += r.cont ? s / 1000.0 * r.weight : static_cast<double>(s) * r.weight;
    }
    return total;
}

// Renumbers a tree from data to search numbering, moving both the node and its ancestor through
// gotopack. Taxa outside the tree (entry 0) and nodes with a negative gotopack are left out, and
// unused entries of the result stay 0.
std::vector<short> to_search(const std::vector<short>& tree)
{
    std::vector<short> out(static_cast<size_t>(nodz + 1), 0);
    int top = tree[static_cast<size_t>(nt)];
    for (int d = top - 1; d >= 0; --d) {
        int a = tree[static_cast<size_t>(d)];
        if (!a || gotopack[d] < 0) continue;
        out[static_cast<size_t>(gotopack[d])] = gotopack[a];
    }
    return out;
}

// Random cells and settings, the same for the same arguments. All choices come from one generator
// in sequence, so adding, dropping or moving a single draw changes everything after it, and with
// it the data behind each seed used in the tests.
void random_matrix(unsigned seed, int taxa, int chars, std::vector<std::vector<uint32_t>>& cells,
                   std::vector<test_char>& specs, bool weights, bool kinds, bool exact)
{
    std::mt19937 rng(seed);
    cells.assign(static_cast<size_t>(taxa), std::vector<uint32_t>(static_cast<size_t>(chars), 0));
    specs.assign(static_cast<size_t>(chars), test_char{});
    for (int c = 0; c < chars; ++c) {
        test_char& tc = specs[static_cast<size_t>(c)];
        if (weights) tc.weight = 1 + static_cast<int>(rng() % 4);
        // Out of ten kinds, 4 is continuous, 5 and 6 are additive, 7 and 8 have step matrices, and
        // 9 is a plain character with 2 to 21 states where the others get 2 to 7. With exact set,
        // 7 and 8 turn into plain characters.
        int kind = kinds ? static_cast<int>(rng() % 10) : 0;
        int states = 2 + static_cast<int>(rng() % (kind == 9 ? 20 : 6));
        if (kind == 5 || kind == 6) tc.additive = true;
        if ((kind == 7 || kind == 8) && !exact) {
            int n = 2 + static_cast<int>(rng() % 4);
            states = n;
            tc.costs.assign(static_cast<size_t>(n), std::vector<int>(static_cast<size_t>(n), 0));
            bool asym = rng() % 3 == 0;
            bool fitch = rng() % 3 == 0;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    if (i == j) continue;
                    int v = fitch ? 2 : 1 + static_cast<int>(rng() % 4);
                    tc.costs[static_cast<size_t>(i)][static_cast<size_t>(j)] = v;
                    // Copies the value from above the diagonal, which is ready because row j comes
                    // before row i. The draw for v is still made, and simply discarded.
                    if (!asym && j < i)
                        tc.costs[static_cast<size_t>(i)][static_cast<size_t>(j)] =
                            tc.costs[static_cast<size_t>(j)][static_cast<size_t>(i)];
                }
            // step matrices obey the triangle inequality, as the data set repairs them to
            for (int k = 0; k < n; ++k)
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j < n; ++j) {
                        // If 0 to 2 costs 4 but 0 to 1 and 1 to 2 cost 1 each, the direct cost
                        // drops to 2. A symmetric matrix stays symmetric.
                        auto& cij = tc.costs[static_cast<size_t>(i)][static_cast<size_t>(j)];
                        int via = tc.costs[static_cast<size_t>(i)][static_cast<size_t>(k)] +
                                  tc.costs[static_cast<size_t>(k)][static_cast<size_t>(j)];
                        if (via < cij) cij = via;
                    }
            tc.asym = asym;
            tc.ancfixed = asym && rng() % 2;
        }
        bool cont = kinds && kind == 4;
        tc.cont = cont;
        for (int t = 0; t < taxa; ++t) {
            uint32_t& v = cells[static_cast<size_t>(t)][static_cast<size_t>(c)];
            int r = static_cast<int>(rng() % 20);
            if (cont) {
                if (r == 0) v = 0xffff0000u;
                else {
                    // The upper end is at most 4999 + 1999 = 6998, so it fits its 16 bits and
                    // cannot be mistaken for the missing mark. Only r from 1 to 4 can give a real
                    // range; otherwise both ends are equal.
                    uint32_t lo = rng() % 5000, hi = lo + (r < 5 ? rng() % 2000 : 0);
                    v = lo | hi << 16;
                }
                continue;
            }
            if (r == 0) v = TMISS;
            else {
                int s = static_cast<int>(rng() % static_cast<unsigned>(states));
                v = 1u << s;
                // The second state may repeat the first, leaving a single-state cell. Additive
                // characters get the next state up instead, so that their cells are unbroken
                // ranges, as the interval passes assume.
                if (r == 1 && !tc.additive) v |= 1u << (rng() % static_cast<unsigned>(states));
                if (r == 1 && tc.additive && s + 1 < states) v |= 1u << (s + 1);
            }
        }
    }
}

std::vector<short> text_tree(const char* text) { return tree_from_text(text, static_cast<size_t>(nodz + 1)); }
