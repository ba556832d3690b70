// Searches under implied weighting against an exhaustive search over every
// unrooted binary tree, the fit of each tree computed here: Fitch steps,
// minimum steps from the states present, and the fit h / (h + K) of h extra
// steps (or a
// user table), additive characters fitted per two-state variable. Every tree a search keeps must have the fit it reports, and
// that fit must be the best there is.
#include "strategy/strategy_support.h"
#include "data/data.h"
#include "optim/optim_state.h"
#include "search/strategy/mult.h"
#include "search/swap/swappers.h"
#include "shell/loop.h"
#include "trees/treebuf.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

struct iw_matrix {
    matrix_t m;
    std::vector<bool> additive;
    std::vector<double> table;            // fit of h extra steps; empty: h / (h + K)
    double K = 3;

    double fit_of(int h) const
    {
        if (h <= 0) return 0;
        if (table.empty()) return h / (h + K);
        return h < static_cast<int>(table.size()) ? table[static_cast<size_t>(h)] : table.back();
    }
};

uint32_t present_states(const iw_matrix& d, int c)
{
    uint32_t all = 0;
    for (int t = 0; t < d.m.taxa; ++t) {
        uint32_t s = d.m.sets[static_cast<size_t>(t)][static_cast<size_t>(c)];
        if (s != 0xf) all |= s;
    }
    return all;
}

int min_steps(const iw_matrix& d, int c)
{
    uint32_t all = present_states(d, c);
    if (!all) return 0;
    if (d.additive[static_cast<size_t>(c)]) return 31 - __builtin_clz(all) - __builtin_ctz(all);
    return __builtin_popcount(all) - 1;
}

// Fitch steps of one column of state sets on a tree given by parents.
int fitch_steps(const std::vector<uint32_t>& cells, const tree_walk& walk)
{
    size_t n = walk.kids.size();
    int steps = 0;
    std::vector<uint32_t> set(n);
    for (auto it = walk.order.rbegin(); it != walk.order.rend(); ++it) {
        size_t v = static_cast<size_t>(*it);
        bool leaf = v < cells.size();
        if (leaf) {
            set[v] = cells[v];
            if (walk.kids[v].empty()) continue;
        }
        uint32_t acc = leaf ? set[v] : 0xffffffffu;
        for (int k : walk.kids[v]) {
            uint32_t both = acc & set[static_cast<size_t>(k)];
            if (both) acc = both;
            else {
                acc |= set[static_cast<size_t>(k)];
                ++steps;
            }
        }
        set[v] = acc;
    }
    return steps;
}

std::vector<uint32_t> column(const iw_matrix& d, int c)
{
    std::vector<uint32_t> cells;
    for (int t = 0; t < d.m.taxa; ++t) cells.push_back(d.m.sets[static_cast<size_t>(t)][static_cast<size_t>(c)]);
    return cells;
}

// Fit of character c. Under implied weighting an additive character is split
// into its two-state variables (state above each threshold or not), each
// fitted on its own with one step as its minimum.
double char_fit(const iw_matrix& d, int c, const tree_walk& walk)
{
    std::vector<uint32_t> cells = column(d, c);
    if (!d.additive[static_cast<size_t>(c)]) return d.fit_of(fitch_steps(cells, walk) - min_steps(d, c));
    uint32_t all = present_states(d, c);
    if (!all) return 0;
    double fit = 0;
    for (int j = __builtin_ctz(all); j < 31 - __builtin_clz(all); ++j) {
        std::vector<uint32_t> binary;
        for (uint32_t v : cells)
            binary.push_back(v == 0xf ? 3u : (__builtin_ctz(v) > j ? 2u : 1u));
        fit += d.fit_of(fitch_steps(binary, walk) - 1);
    }
    return fit;
}

double tree_fit(const iw_matrix& d, const std::vector<int>& parent)
{
    tree_walk walk(parent);
    double sum = 0;
    for (int c = 0; c < d.m.chars; ++c) sum += char_fit(d, c, walk);
    return sum;
}

// The best fit among the trees one subtree prune and regraft away (rooted
// moves over parents; a tree's fit does not depend on its root).
double best_spr_neighbour(const std::function<double(const std::vector<int>&)>& fit, std::vector<int> parent)
{
    double best = 1e300;
    size_t n = parent.size();
    auto inside = [&](int x, int v) {
        for (; x >= 0; x = parent[static_cast<size_t>(x)])
            if (x == v) return true;
        return false;
    };
    for (size_t v = 0; v < n; ++v) {
        int p = parent[v];
        if (p < 0) continue;
        int g = parent[static_cast<size_t>(p)];
        int sib = -1;
        for (size_t u = 0; u < n; ++u)
            if (parent[u] == p && u != v) sib = static_cast<int>(u);
        // detach v with its parent node p; the sibling takes p's place
        parent[static_cast<size_t>(sib)] = g;
        parent[static_cast<size_t>(p)] = -2;
        for (size_t u = 0; u < n; ++u) {
            if (parent[u] == -2 || u == static_cast<size_t>(p) || inside(static_cast<int>(u), static_cast<int>(v)))
                continue;
            int above = parent[u];
            parent[static_cast<size_t>(p)] = above;
            parent[u] = p;
            best = std::min(best, fit(parent));
            parent[u] = above;
            parent[static_cast<size_t>(p)] = -2;
        }
        parent[static_cast<size_t>(p)] = g;
        parent[static_cast<size_t>(sib)] = p;
    }
    return best;
}

constexpr double SCALE = 1e6;             // exhaustive search counts in whole units

double best_fit(const iw_matrix& d)
{
    exhaustive e(d.m.taxa, [&d](const std::vector<int>& p) { return static_cast<int>(llround(tree_fit(d, p) * SCALE)); });
    return e.run() / SCALE;
}

std::string commands(const iw_matrix& d)
{
    std::string text = xread_text(d.m);
    std::string plus;
    for (int c = 0; c < d.m.chars; ++c)
        if (d.additive[static_cast<size_t>(c)]) {
            plus += ' ';
            plus += std::to_string(c);
        }
    text += "ccode -.;\n";
    if (!plus.empty()) {
        text += "ccode +";
        text += plus;
        text += ";\n";
    }
    return text;
}

double reported_fit(const std::string& out)
{
    size_t at = out.rfind("\nBest score");
    if (at == std::string::npos) return -1;
    return atof(out.c_str() + out.find(':', at) + 1);
}

struct ZolfSearchTest : ShellTest {
    std::string run(const std::string& text)
    {
        return captured([&] { vukpivot(text.c_str()); });
    }
    void TearDown() override
    {
        mult_replications = mult_hold = 10;
        mult_swapper = tbrswap;
        ShellTest::TearDown();
    }
    void check_trees(const iw_matrix& d, double best, const std::string& context)
    {
        ASSERT_GT(trees_in_mem, 0) << context;
        for (int i = 0; i < trees_in_mem; ++i)
            EXPECT_NEAR(best, tree_fit(d, parents_of(mem_tree[i])), 1e-5) << context << "tree " << i;
    }
};

iw_matrix random_iw_matrix(std::mt19937& rng, int taxa)
{
    iw_matrix d;
    d.m = random_fitch_matrix(rng, taxa, 8 + static_cast<int>(rng() % 6));
    for (int c = 0; c < d.m.chars; ++c) d.additive.push_back(rng() % 3 == 0);
    return d;
}

} // namespace

TEST_F(ZolfSearchTest, MultFindsTheBestFit)
{
    std::mt19937 rng(424);
    const char* settings[] = {"mult;", "mult = replications 10 hold 20 spr;", "mult = replications 10 hold 10 tbr;"};
    for (int round = 0; round < 12; ++round) {
        iw_matrix d = random_iw_matrix(rng, 8 + round % 2);
        d.K = round % 2 ? 12 : 3;
        double best = best_fit(d);
        char zolf[32];
        snprintf(zolf, sizeof zolf, "zolf =%g;\n", d.K);
        std::string script = commands(d);
        script += zolf;
        script += "hold 100;";
        script += settings[round % 3];
        std::string context = script + "\n";
        std::string out = run(script);
        EXPECT_NEAR(best, reported_fit(out), 1e-5) << "round " << round << "\n" << context << out;
        check_trees(d, best, context);
        TearDown();
        SetUp();
    }
}

// Swapping from a random addition tree ("bbreak" after a Wagner tree) ends
// on trees that no subtree move improves, and mostly at the best fit.
TEST_F(ZolfSearchTest, BbreakEndsOnTreesNoMoveImproves)
{
    std::mt19937 rng(99);
    int reached = 0, stuck = 0;
    for (int round = 0; round < 12; ++round) {
        iw_matrix d = random_iw_matrix(rng, 8 + round % 2);
        double best = best_fit(d);
        std::string script = commands(d);
        script += "zolf =;\nhold 100; rseed ";
        script += std::to_string(round + 1);
        script += "; mult = replications 1 hold 1 wagner; bbreak = tbr;";
        std::string out = run(script);
        double reported = reported_fit(out);
        ASSERT_GT(trees_in_mem, 0) << script << out;
        for (int i = 0; i < trees_in_mem; ++i) {
            std::vector<int> parent = parents_of(mem_tree[i]);
            EXPECT_NEAR(reported, tree_fit(d, parent), 1e-5) << "round " << round << " tree " << i << "\n" << script;
            EXPECT_GE(best_spr_neighbour([&d](const std::vector<int>& p) { return tree_fit(d, p); }, parent), reported - 1e-5) << "round " << round << " tree " << i << "\n" << script;
        }
        ++(std::fabs(best - reported) < 1e-5 ? reached : stuck);
        TearDown();
        SetUp();
    }
}

// A user weighting function: the fit of h extra steps is the running sum of
// the typed step costs over the first one.
TEST_F(ZolfSearchTest, MultFindsTheBestFitUnderAUserFunction)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 6; ++round) {
        iw_matrix d = random_iw_matrix(rng, 8);
        std::vector<double> w = {1, 0.6, 0.5, 0.2, 0.1};
        d.table = {0};
        double sum = 0;
        for (int h = 1; h < 40; ++h) {
            sum += w[static_cast<size_t>(std::min(h, 5) - 1)];
            d.table.push_back(sum / w[0]);
        }
        double best = best_fit(d);
        std::string script = "zolf =;\n";
        script += commands(d);
        script += "warn -; zolf [1 0.6 0.5 0.2 0.1;\nhold 100; mult = replications 10 hold 10 tbr;";
        std::string out = run(script);
        EXPECT_NEAR(best, reported_fit(out), 1e-5) << "round " << round << "\n" << script << "\n" << out;
        check_trees(d, best, script);
        TearDown();
        SetUp();
    }
}

namespace {

// Extended implied weighting over non-additive characters: characters 0-2
// and 3-5 form two sets scored by their summed homoplasy, character 6 costs
// F times the step at E extra steps for each step, characters 7 and 8 have
// their own concavity k (scaled by (k + 1) / (K + 1)).
struct xw_matrix {
    iw_matrix d;
    double E = 2, F = 1.5, k = 5;

    double fit(const std::vector<int>& parent) const
    {
        tree_walk walk(parent);
        double K = d.K, sum = 0, H[2] = {0, 0};
        for (int c = 0; c < d.m.chars; ++c) {
            int h = fitch_steps(column(d, c), walk) - min_steps(d, c);
            if (h < 0) h = 0;
            if (c < 6) H[c / 3] += h;
            else if (c == 6) sum += h * F * ((E + 1) / (E + 1 + K) - E / (E + K));
            else if (c < 9) sum += (k + 1) / (K + 1) * h / (h + k);
            else sum += d.fit_of(h);
        }
        for (double h : H) sum += 3 * (h / 3) / (h / 3 + K);
        return sum;
    }

    // What each character is worth on the tree: its fit, or for a member of a
    // set its share of the set's score (the score times its part of the set's
    // homoplasy).
    std::vector<double> worth(const std::vector<int>& parent) const
    {
        tree_walk walk(parent);
        double K = d.K, H[2] = {0, 0};
        std::vector<double> value, h;
        for (int c = 0; c < d.m.chars; ++c) {
            h.push_back(std::max(0, fitch_steps(column(d, c), walk) - min_steps(d, c)));
            double x = h.back();
            if (c < 6) H[c / 3] += x;
            value.push_back(c < 6 ? 0 : c == 6 ? x * F * ((E + 1) / (E + 1 + K) - E / (E + K))
                                   : c < 9 ? (k + 1) / (K + 1) * x / (x + k) : d.fit_of(static_cast<int>(x)));
        }
        for (int c = 0; c < 6; ++c) {
            double set = H[c / 3];
            if (set > 0) value[static_cast<size_t>(c)] = 3 * (set / 3) / (set / 3 + K) * h[static_cast<size_t>(c)] / set;
        }
        return value;
    }
};

// The relative fit difference of going from one tree to another, from what
// each character is worth on the two.
double relative_difference(const std::vector<double>& from, const std::vector<double>& to)
{
    double W = 0, B = 0;
    for (size_t c = 0; c < from.size(); ++c) {
        double d = to[c] - from[c];
        if (d > 1e-12) W += d;
        if (d < -1e-12) B -= d;
    }
    if (W > B) return (W - B) / W;
    return B > 0 ? -(B - W) / B : 0;
}

// Unrooted trees as node adjacencies: taxa 0 .. n-1, internal nodes above.
using adjacency = std::vector<std::vector<int>>;

adjacency adjacency_of(const std::vector<int>& parent, int taxa)
{
    adjacency adj(static_cast<size_t>(2 * taxa));
    for (size_t v = 0; v < parent.size(); ++v)
        if (parent[v] >= 0) {
            adj[v].push_back(parent[v]);
            adj[static_cast<size_t>(parent[v])].push_back(static_cast<int>(v));
        }
    for (size_t v = static_cast<size_t>(taxa); v < adj.size(); ++v)
        if (adj[v].size() == 2) {
            int a = adj[v][0], b = adj[v][1];
            std::replace(adj[static_cast<size_t>(a)].begin(), adj[static_cast<size_t>(a)].end(), static_cast<int>(v), b);
            std::replace(adj[static_cast<size_t>(b)].begin(), adj[static_cast<size_t>(b)].end(), static_cast<int>(v), a);
            adj[v].clear();
        }
    return adj;
}

// Parents of an unrooted tree, rooted at the node beside taxon 0.
std::vector<int> parents_from(const adjacency& adj)
{
    std::vector<int> parent(adj.size(), -2);
    int root = adj[0][0];
    parent[static_cast<size_t>(root)] = -1;
    std::vector<int> queue = {root};
    for (size_t i = 0; i < queue.size(); ++i)
        for (int w : adj[static_cast<size_t>(queue[i])])
            if (parent[static_cast<size_t>(w)] == -2 && w != root) {
                parent[static_cast<size_t>(w)] = queue[i];
                queue.push_back(w);
            }
    return parent;
}

// The non-trivial splits of a tree, each as the taxa on the side without
// taxon 0, sorted: the identity of an unrooted tree.
std::vector<uint32_t> split_sets_of(const std::vector<int>& parent, int taxa)
{
    std::vector<uint32_t> below(parent.size(), 0), out;
    for (int t = 0; t < taxa; ++t)
        for (int v = t; v >= 0; v = parent[static_cast<size_t>(v)]) below[static_cast<size_t>(v)] |= 1u << t;
    uint32_t all = (1u << taxa) - 1;
    for (size_t v = 0; v < parent.size(); ++v) {
        if (parent[v] < 0) continue;
        uint32_t m = below[v] & 1 ? all ^ below[v] : below[v];
        int n = __builtin_popcount(m);
        if (n >= 2 && n <= taxa - 2) out.push_back(m);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Every tree one bisection and reconnection away (the tree itself included).
std::vector<std::vector<int>> tbr_neighbours(const std::vector<int>& parent, int taxa)
{
    adjacency tree = adjacency_of(parent, taxa);
    std::vector<std::vector<int>> out;
    auto edges_from = [](const adjacency& adj, int start) {
        std::vector<std::pair<int, int>> edges;
        std::vector<int> seen = {start}, queue = {start};
        for (size_t i = 0; i < queue.size(); ++i)
            for (int w : adj[static_cast<size_t>(queue[i])]) {
                if (std::find(seen.begin(), seen.end(), w) != seen.end()) continue;
                seen.push_back(w);
                queue.push_back(w);
                edges.emplace_back(queue[i], w);
            }
        return edges;
    };
    auto unlink = [](adjacency& adj, int a, int b) {
        auto& x = adj[static_cast<size_t>(a)];
        x.erase(std::find(x.begin(), x.end(), b));
        auto& y = adj[static_cast<size_t>(b)];
        y.erase(std::find(y.begin(), y.end(), a));
    };
    auto link = [](adjacency& adj, int a, int b) {
        adj[static_cast<size_t>(a)].push_back(b);
        adj[static_cast<size_t>(b)].push_back(a);
    };
    // a node of degree 2 left by the bisection joins its two neighbours
    auto suppress = [&](adjacency& adj, int v) {
        if (v < taxa || adj[static_cast<size_t>(v)].size() != 2) return v;
        int a = adj[static_cast<size_t>(v)][0], b = adj[static_cast<size_t>(v)][1];
        unlink(adj, v, a);
        unlink(adj, v, b);
        link(adj, a, b);
        return a;
    };
    for (auto [a, b] : edges_from(tree, 0)) {
        adjacency cut = tree;
        unlink(cut, a, b);
        int ra = suppress(cut, a), rb = suppress(cut, b);
        auto ea = edges_from(cut, ra), eb = edges_from(cut, rb);
        if (ea.empty()) ea.emplace_back(ra, -1);
        if (eb.empty()) eb.emplace_back(rb, -1);
        for (auto x : ea)
            for (auto y : eb) {
                adjacency joined = cut;
                int next = taxa;
                auto attach = [&](std::pair<int, int> e) {
                    if (e.second < 0) return e.first;
                    while (!joined[static_cast<size_t>(next)].empty()) ++next;
                    int m = next;
                    unlink(joined, e.first, e.second);
                    link(joined, e.first, m);
                    link(joined, m, e.second);
                    return m;
                };
                int p = attach(x), q = attach(y);
                link(joined, p, q);
                out.push_back(parents_from(joined));
            }
    }
    return out;
}

} // namespace

// Sets make the fit of a tree less smooth and swapping stops more often on
// trees that no subtree move improves: every kept tree must be such a tree,
// and enough replications reach the best.
TEST_F(ZolfSearchTest, MultFindsTheBestFitUnderExtendedImpliedWeighting)
{
    std::mt19937 rng(31);
    for (int round = 0; round < 8; ++round) {
        xw_matrix x;
        x.d.m = random_fitch_matrix(rng, 8, 11);
        x.d.additive.assign(11, false);
        exhaustive e(8, [&x](const std::vector<int>& p) { return static_cast<int>(llround(x.fit(p) * SCALE)); });
        double best = e.run() / SCALE;
        std::string script = "zolf =;\n";
        script += commands(x.d);
        script += "xzolf [0 1 2; xzolf [3 4 5; xzolf /2 x 1.5 6; xzolf ( 7 8 / 5; xzolf =;\n";
        script += round % 2 ? "hold 100; mult = replications 50 hold 10 tbr;" : "hold 100; mult = replications 50 hold 10 spr;";
        std::string out = run(script);
        EXPECT_NEAR(best, reported_fit(out), 1e-5) << "round " << round << "\n" << script << "\n" << out;
        ASSERT_GT(trees_in_mem, 0) << out;
        for (int i = 0; i < trees_in_mem; ++i) {
            std::vector<int> parent = parents_of(mem_tree[i]);
            double here = x.fit(parent);
            EXPECT_NEAR(reported_fit(out), here, 1e-5) << "round " << round << " tree " << i << "\n" << script;
            EXPECT_GE(best_spr_neighbour([&x](const std::vector<int>& p) { return x.fit(p); }, parent), here - 1e-5)
                << "round " << round << " tree " << i << "\n" << script;
        }
        TearDown();
        SetUp();
    }
}

// "bbreak" from an optimal tree keeping suboptimal trees under a relative
// limit: a tree found by a move is kept only when its fit is within the
// absolute limit of the best and the relative fit difference of the move
// from the swapped tree is within the relative limit. Every tree kept must be
// reached so from the first one through trees kept, and the moves that pass
// the absolute limit but not the relative one must leave trees out.
TEST_F(ZolfSearchTest, BbreakKeepsOnlyTheTreesWithinTheRelativeLimit)
{
    std::mt19937 rng(57);
    int refused = 0;
    for (int round = 0; round < 6; ++round) {
        xw_matrix x;
        x.d.m = random_fitch_matrix(rng, 7, 11);
        x.d.additive.assign(11, false);
        double absolute = round % 2 ? 0.4 : 0.8, relative = round % 3 == 0 ? 0.3 : 0.6;
        std::string script = "zolf =;\n";
        script += commands(x.d);
        script += "xzolf [0 1 2; xzolf [3 4 5; xzolf /2 x 1.5 6; xzolf ( 7 8 / 5; xzolf =; collapse 0;\n";
        script += "hold 5000; mult = replications 30 hold 1 tbr; tchoose 0;\n";
        char line[80];
        snprintf(line, sizeof line, "subopt %g x %g; bbreak = tbr;", absolute, relative);
        script += line;
        std::string out = run(script);
        ASSERT_GT(trees_in_mem, 0) << script << out;
        exhaustive e(7, [&x](const std::vector<int>& p) { return static_cast<int>(llround(x.fit(p) * SCALE)); });
        double best = e.run() / SCALE;
        std::set<std::vector<uint32_t>> kept;
        for (int i = 0; i < trees_in_mem; ++i) kept.insert(split_sets_of(parents_of(mem_tree[i]), 7));
        std::vector<int> first = parents_of(mem_tree[0]);
        ASSERT_NEAR(x.fit(first), best, 1e-6) << script << out;
        // the trees kept reached by passing moves through trees kept; the
        // neighbours of trees kept that only the relative limit turns away
        std::set<std::vector<uint32_t>> reached = {split_sets_of(first, 7)};
        std::vector<std::vector<int>> queue = {first};
        for (size_t i = 0; i < queue.size(); ++i) {
            std::vector<double> from = x.worth(queue[i]);
            for (const std::vector<int>& next : tbr_neighbours(queue[i], 7)) {
                std::vector<uint32_t> key = split_sets_of(next, 7);
                if (reached.count(key) || x.fit(next) > best + absolute + 0.001) continue;
                bool passes = relative_difference(from, x.worth(next)) <= relative;
                if (!kept.count(key)) {
                    refused += !passes;
                    continue;
                }
                if (!passes) continue;
                reached.insert(key);
                queue.push_back(next);
            }
        }
        EXPECT_EQ(kept, reached) << "round " << round << "\n" << script << "\n" << out;
        TearDown();
        SetUp();
    }
    EXPECT_GT(refused, 10);
}

// "bbreak" from an optimal tree with an absolute suboptimal limit keeps every
// tree within the limit that moves through trees within the limit reach: the
// swap of a suboptimal tree that meets a better one must still examine all
// its own neighbours, and a tree exactly at the limit must not be lost to the
// rounding of fits. The set is computed here by walking the neighbours.
TEST_F(ZolfSearchTest, BbreakKeepsEveryTreeWithinTheAbsoluteLimit)
{
    std::mt19937 rng(4646);
    for (int round = 0; round < 12; ++round) {
        iw_matrix d = random_iw_matrix(rng, 7);
        d.K = round % 3 ? 3 : 8;
        double absolute = round % 2 ? 0.3 : 0.7;
        char zolf[32];
        snprintf(zolf, sizeof zolf, "zolf =%g;\n", d.K);
        std::string script = commands(d) + zolf + "collapse 0; hold 5000; mult = replications 30 hold 1 tbr; tchoose 0;\n";
        script += "subopt " + std::to_string(absolute) + "; bbreak = tbr;";
        std::string out = run(script);
        ASSERT_GT(trees_in_mem, 0) << script << out;
        auto fit = [&d](const std::vector<int>& p) { return tree_fit(d, p); };
        double best = best_fit(d);
        std::vector<int> first = parents_of(mem_tree[0]);
        ASSERT_NEAR(fit(first), best, 1e-6) << script << out;
        std::set<std::vector<uint32_t>> kept;
        for (int i = 0; i < trees_in_mem; ++i) kept.insert(split_sets_of(parents_of(mem_tree[i]), 7));
        std::set<std::vector<uint32_t>> reached = {split_sets_of(first, 7)};
        std::vector<std::vector<int>> queue = {first};
        for (size_t i = 0; i < queue.size(); ++i)
            for (const std::vector<int>& next : tbr_neighbours(queue[i], 7)) {
                if (fit(next) > best + absolute + 1e-6 || !reached.insert(split_sets_of(next, 7)).second) continue;
                queue.push_back(next);
            }
        EXPECT_EQ(reached, kept) << "round " << round << "\n" << script << "\n" << out;
        TearDown();
        SetUp();
    }
}

namespace {

// Every unrooted binary tree of the taxa, as parents rooted at taxon 0: the
// taxa joined in turn on every branch.
void each_tree(int taxa, const std::function<void(const std::vector<int>&)>& visit)
{
    std::vector<int> parent(static_cast<size_t>(2 * taxa - 2), -2);
    std::function<void(int, int)> add = [&](int k, int next) {
        if (k == taxa) return visit(parent);
        for (int v = 1; v < next; ++v) {
            if (parent[static_cast<size_t>(v)] < 0) continue;
            int above = parent[static_cast<size_t>(v)];
            parent[static_cast<size_t>(next)] = above;
            parent[static_cast<size_t>(v)] = parent[static_cast<size_t>(k)] = next;
            add(k + 1, next + 1);
            parent[static_cast<size_t>(v)] = above;
            parent[static_cast<size_t>(next)] = parent[static_cast<size_t>(k)] = -2;
        }
    };
    parent[0] = -1;
    parent[static_cast<size_t>(taxa)] = 0;
    parent[1] = parent[2] = taxa;
    add(3, taxa + 1);
}

// The splits of a binary tree collapsed by rule 1: an internal branch stays
// when some character has no state in common at its two ends among the
// states that most parsimonious reconstructions give them. Those states come
// from the costs of each state below and above every node (non-additive
// characters of up to four states).
std::vector<uint32_t> rule1_splits(const iw_matrix& d, const std::vector<int>& binary)
{
    const size_t taxa = static_cast<size_t>(d.m.taxa);
    const int BIG = 1 << 20;
    std::vector<int> parent = parents_from(adjacency_of(binary, d.m.taxa));
    auto at = [](int v) { return static_cast<size_t>(v); };
    tree_walk walk(parent);
    size_t n = parent.size();
    using costs = std::array<int, 4>;
    // the cost of a part of the tree seen across a branch from a node in state t
    auto across = [](const costs& a, size_t t) {
        int m = INT_MAX;
        for (size_t u = 0; u < 4; ++u) m = std::min(m, a[u] + (u != t));
        return m;
    };
    std::vector<uint32_t> below(n, 0);
    for (size_t t = 0; t < taxa; ++t)
        for (int v = parent[t]; v >= 0; v = parent[at(v)]) below[at(v)] |= 1u << t;
    std::vector<bool> kept(n, false);
    for (size_t c = 0; c < static_cast<size_t>(d.m.chars); ++c) {
        std::vector<costs> down(n), up(n);
        for (auto it = walk.order.rbegin(); it != walk.order.rend(); ++it) {
            size_t v = at(*it);
            uint32_t set = v < taxa ? d.m.sets[v][c] : 0xf;
            for (size_t s = 0; s < 4; ++s) down[v][s] = set >> s & 1 ? 0 : BIG;
            for (int k : walk.kids[v])
                for (size_t s = 0; s < 4; ++s) down[v][s] += across(down[at(k)], s);
        }
        up[at(walk.root)] = {0, 0, 0, 0};
        for (int v : walk.order)
            for (int k : walk.kids[at(v)]) {
                costs rest;
                for (size_t t = 0; t < 4; ++t) rest[t] = up[at(v)][t] + down[at(v)][t] - across(down[at(k)], t);
                for (size_t s = 0; s < 4; ++s) up[at(k)][s] = across(rest, s);
            }
        auto states = [&](size_t v) {
            int least = INT_MAX;
            for (size_t s = 0; s < 4; ++s) least = std::min(least, down[v][s] + up[v][s]);
            uint32_t set = 0;
            for (size_t s = 0; s < 4; ++s)
                if (down[v][s] + up[v][s] == least) set |= 1u << s;
            return set;
        };
        for (size_t v = taxa; v < n; ++v)
            if (parent[v] >= 0 && !(states(v) & states(at(parent[v])))) kept[v] = true;
    }
    std::vector<uint32_t> out;
    for (size_t v = taxa; v < n; ++v)
        if (parent[v] >= 0 && kept[v]) out.push_back(below[v]);
    std::sort(out.begin(), out.end());
    return out;
}

using tree_set = std::set<std::vector<uint32_t>>;

}  // namespace

// Fits are sums of doubles whose last bits depend on the order of their
// terms, so trees of the same fit may be scored one unit in the last place
// apart: every search must take them as trees of the same fit, neither as a
// better tree that drops the others nor as a worse one. On random matrices,
// under several concavities, with and without collapsing, the trees of best
// fit that "ienum" keeps, that "bbreak" keeps when swapping them, and that
// "bbreak" reaches from one of them (without collapsing) or from the trees of
// "mult" are checked against every tree scored here (collapsed by rule 1 when
// collapsing, moves into collapsed regions checked quickly as by default).
TEST_F(ZolfSearchTest, SearchesKeepEveryTreeOfTheBestFit)
{
    std::mt19937 rng(8101);
    const double concavities[] = {2, 3, 7.5};
    for (int round = 0; round < 90; ++round) {
        int taxa = 6 + round % 3;
        bool collapsing = round / 3 % 2;
        iw_matrix d;
        d.m = random_fitch_matrix(rng, taxa, 6 + static_cast<int>(rng() % 9));
        for (int c = 0; c < d.m.chars; ++c) d.additive.push_back(!collapsing && rng() % 3 == 0);
        d.K = concavities[round % 3];
        double best = 1e300;
        std::vector<std::vector<int>> best_trees;
        each_tree(taxa, [&](const std::vector<int>& p) {
            double f = tree_fit(d, p);
            if (f < best - 1e-9) best = f, best_trees.clear();
            if (f <= best + 1e-9) best_trees.push_back(p);
        });
        auto key = [&](const std::vector<int>& p) { return collapsing ? rule1_splits(d, p) : split_sets_of(p, taxa); };
        tree_set expect, binary;
        for (const auto& p : best_trees) {
            expect.insert(key(p));
            binary.insert(split_sets_of(p, taxa));
        }
        char zolf[64];
        snprintf(zolf, sizeof zolf, "zolf =%g; hold 20000; collapse %s;\n", d.K, collapsing ? "rule 1" : "none");
        std::string script = commands(d) + zolf;
        // the trees in memory stay binary: each counts as its collapsed
        // form, and two of the same form are one tree kept twice
        auto kept = [&] {
            tree_set s;
            for (int i = 0; i < trees_in_mem; ++i) s.insert(key(parents_of(mem_tree[i])));
            EXPECT_EQ(s.size(), static_cast<size_t>(trees_in_mem));
            return s;
        };
        std::string context = "round " + std::to_string(round) + "\n" + script;
        std::string out = run(script + "ienum;");
        EXPECT_EQ(expect, kept()) << context << "ienum;\n" << out;
        out = run("ienum; bbreak = tbr;");
        EXPECT_EQ(expect, kept()) << context << "ienum; bbreak = tbr;\n" << out;
        out = run("ienum; bbreak = spr;");
        EXPECT_EQ(expect, kept()) << context << "ienum; bbreak = spr;\n" << out;
        if (!collapsing) {
            // from one tree of best fit: the trees of best fit that TBR moves
            // through trees of best fit reach
            out = run("ienum; tchoose 0; bbreak = tbr;");
            std::vector<int> first = parents_of(mem_tree[0]);
            tree_set reached = {split_sets_of(first, taxa)};
            std::vector<std::vector<int>> queue = {first};
            for (size_t i = 0; i < queue.size(); ++i)
                for (const std::vector<int>& next : tbr_neighbours(queue[i], taxa)) {
                    std::vector<uint32_t> k = split_sets_of(next, taxa);
                    if (binary.count(k) && reached.insert(k).second) queue.push_back(next);
                }
            EXPECT_EQ(reached, kept()) << context << "ienum; tchoose 0; bbreak = tbr;\n" << out;
        }
        // from the trees of a few replications: every tree of the fit they
        // end on one TBR move away from a tree kept is kept too (collapsed,
        // when collapsing: the swapper checks the moves into collapsed
        // regions against the swapped tree alone)
        out = run("rseed " + std::to_string(round + 1) + "; mult = replications 3 hold 1 tbr; bbreak = tbr;");
        tree_set all = kept();
        ASSERT_GT(trees_in_mem, 0) << context << out;
        double fit = tree_fit(d, parents_of(mem_tree[0]));
        for (int i = 0; i < trees_in_mem; ++i) {
            std::vector<int> p = parents_of(mem_tree[i]);
            EXPECT_NEAR(fit, tree_fit(d, p), 1e-9) << context << out;
            for (const std::vector<int>& next : tbr_neighbours(p, taxa)) {
                if (std::fabs(tree_fit(d, next) - fit) > 1e-9) continue;
                EXPECT_TRUE(all.count(key(next))) << context << "mult; bbreak = tbr;\n" << out;
            }
        }
        TearDown();
        SetUp();
    }
}
