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
#include <functional>
#include <random>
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
};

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
