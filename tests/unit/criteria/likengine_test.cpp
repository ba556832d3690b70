// The partial-likelihood engine against a plain Felsenstein pruning written
// here: full k x k transition matrices, one recursion per character, no up
// vectors. Random binary trees of 5 to 12 taxa with random branch lengths.
#include "criteria/lik.h"
#include "criteria/lik_state.h"
#include "criteria/likengine.h"
#include "criteria/likset.h"
#include "optim/optim_support.h"
#include "optim/optmem.h"
#include "shell/arena.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

namespace {

// The likelihood vector of each node for one character, k states, given the
// terminal vector of each taxon; each internal vector is divided by its
// largest entry and the logarithms of the divisors summed, so that large
// trees stay in range.
struct pruning {
    const std::vector<short>& tree;
    const std::vector<double>& len;
    int k;
    std::function<std::vector<double>(int taxon)> leaf;
    mutable double logscale = 0;

    double p(int i, int j, double t) const
    {
        double e = std::exp(-t);
        return i == j ? 1.0 / k + (k - 1.0) / k * e : 1.0 / k - e / k;
    }
    std::vector<double> below(int n) const
    {
        if (n < nt) return leaf(n);
        std::vector<double> v(static_cast<size_t>(k), 1.0);
        for (int x = 0; x < tree[static_cast<size_t>(nt)]; ++x) {
            if (x == nt || parent_of(tree.data(), x) != n) continue;
            std::vector<double> kid = below(x);
            for (int j = 0; j < k; ++j) {
                double s = 0;
                for (int i = 0; i < k; ++i) s += p(j, i, len[static_cast<size_t>(x)]) * kid[static_cast<size_t>(i)];
                v[static_cast<size_t>(j)] *= s;
            }
        }
        double high = *std::max_element(v.begin(), v.end());
        if (high > 0) {
            for (double& x : v) x /= high;
            logscale += std::log(high);
        }
        return v;
    }
    double neglog() const
    {
        logscale = 0;
        std::vector<double> r = below(nt);
        double s = 0;
        for (double x : r) s += x / k;
        return -std::log(s) - logscale;
    }
};

std::vector<double> bits_vector(uint32_t cell, int k)
{
    std::vector<double> v(static_cast<size_t>(k));
    for (int s = 0; s < k; ++s) v[static_cast<size_t>(s)] = cell == MISSING || (cell >> s & 1) ? 1.0 : 0.0;
    return v;
}

// The positions of the states of character c with a state space of its own:
// states present first, in increasing order, the absent ones from the top.
std::vector<int> own_positions(int c, int top)
{
    uint32_t present = 0;
    for (int t = 0; t < nt; ++t)
        if (get_cell(t, c) != MISSING) present |= get_cell(t, c);
    std::vector<int> pos(static_cast<size_t>(top));
    int lo = 0, hi = top - 1;
    for (int s = 0; s < top; ++s) pos[static_cast<size_t>(s)] = (present >> s & 1) ? lo++ : hi--;
    return pos;
}

struct LikEngine : OptimTest {
    void SetUp() override
    {
        OptimTest::SetUp();
        global_morphospace = 1;
    }
    void TearDown() override
    {
        global_morphospace = 1;
        gtotsmax = 0;
        lik_constadd = 0;
        OptimTest::TearDown();
    }

    // Random lengths on the tree's branches; the engine's vectors made.
    void lengths(lik_space& L, std::mt19937& rng, std::vector<double>& len)
    {
        len.assign(static_cast<size_t>(nodz + 1), 0.0);
        std::uniform_real_distribution<double> u(0.01, 1.5);
        for (int x = 0; x < L.tbas; ++x)
            if (x != nt) len[static_cast<size_t>(x)] = L.blen[x] = u(rng);
    }
};

// The reference value over all characters of the calculation.
double reference(const lik_space& L, const std::vector<short>& tree, const std::vector<double>& len, bool jc)
{
    double total = 0;
    std::vector<int> pos;
    for (int i = 0; i < L.nchars; ++i) {
        int c = L.charno[i];
        int k = jc ? 4 : L.kof[i];
        if (!jc && !global_morphospace) pos = own_positions(c, gtotsmax);
        pruning pr{tree, len, k, [&](int t) {
                       uint32_t cell = get_cell(t, c);
                       if (jc || global_morphospace) return bits_vector(cell, k);
                       std::vector<double> v(static_cast<size_t>(k), cell == MISSING ? 1.0 : 0.0);
                       for (int s = 0; s < gtotsmax; ++s)
                           if (cell != MISSING && (cell >> s & 1) && pos[static_cast<size_t>(s)] < k)
                               v[static_cast<size_t>(pos[static_cast<size_t>(s)])] = 1.0;
                       return v;
                   }};
        total += pr.neglog();
    }
    return total;
}

// The calculation of one random tree on the data in memory: buffers,
// terminal vectors and the tree prepared (Jukes-Cantor or Mk).
std::vector<short> prepared(lik_space& L, std::mt19937& rng, bool jc)
{
    std::vector<short> tree = random_tree(rng, 0);
    if (jc) jc_initlikspace(L, nullptr);
    else {
        set_global_statespace();
        mk_initlikspace(L);
    }
    lik_random_order(L, tree[static_cast<size_t>(nt)]);
    lik_prepare_tree(L, tree.data(), 0);
    if (!jc) lik_set_constadd(L);
    return tree;
}

void expect_close(double got, double want, const std::string& what)
{
    EXPECT_NEAR(got, want, 1e-9 * std::fabs(want) + 1e-12) << what;
}

// Every value the engine gives for one tree: the full pass, the down pass,
// and each branch changed alone (one-branch evaluation or rebuilt root).
void check_tree(lik_space& L, const std::vector<short>& tree, std::vector<double>& len, bool jc, std::mt19937& rng)
{
    expect_close(lik_full_pass(L), reference(L, tree, len, jc), "full pass");
    std::uniform_real_distribution<double> u(0.001, 2.0);
    for (int x = 0; x < L.tbas; ++x) {
        if (x == nt) continue;
        double old = len[static_cast<size_t>(x)];
        len[static_cast<size_t>(x)] = L.blen[x] = u(rng);
        expect_close(lik_branch(L, x), reference(L, tree, len, jc), "branch " + std::to_string(x));
        len[static_cast<size_t>(x)] = L.blen[x] = old;
    }
    expect_close(lik_down_pass(L), reference(L, tree, len, jc), "down pass");
}

TEST_F(LikEngine, JukesCantorEqualsPlainPruning)
{
    std::mt19937 rng(55);
    for (int rep = 0; rep < 12; ++rep) {
        int ntaxa = std::uniform_int_distribution<int>(5, 12)(rng);
        int nchar = std::uniform_int_distribution<int>(1, 9)(rng);
        make_data(ntaxa, nchar, rep % 2 ? 2 : 1);
        std::uniform_real_distribution<double> u(0, 1);
        for (int t = 0; t < nt; ++t)
            for (int c = 0; c < nc; ++c) {
                uint32_t v = u(rng) < 0.1 ? MISSING : 1u << std::uniform_int_distribution<int>(0, 3)(rng);
                if (v != MISSING && u(rng) < 0.15) v |= 1u << std::uniform_int_distribution<int>(0, 3)(rng);
                set_cell(t, c, v);
            }
        finish_chars();
        optmem();
        low_mark mark;
        lik_space L;
        std::vector<short> tree = prepared(L, rng, true);
        std::vector<double> len;
        lengths(L, rng, len);
        SCOPED_TRACE("rep " + std::to_string(rep));
        check_tree(L, tree, len, true, rng);
    }
    EXPECT_STREQ(ram_check(), "");
}

TEST_F(LikEngine, MkEqualsPlainPruningForBothStateSpaces)
{
    std::mt19937 rng(113);
    for (int rep = 0; rep < 16; ++rep) {
        int ntaxa = std::uniform_int_distribution<int>(5, 12)(rng);
        int nchar = std::uniform_int_distribution<int>(1, 8)(rng);
        make_data(ntaxa, nchar, 2);
        std::uniform_real_distribution<double> u(0, 1);
        for (int c = 0; c < nc; ++c) {
            int ns = std::uniform_int_distribution<int>(2, 6)(rng);
            for (int t = 0; t < nt; ++t) {
                uint32_t v = u(rng) < 0.1 ? MISSING : 1u << std::uniform_int_distribution<int>(0, ns - 1)(rng);
                if (v != MISSING && u(rng) < 0.1) v |= 1u << std::uniform_int_distribution<int>(0, ns - 1)(rng);
                set_cell(t, c, v);
            }
        }
        finish_chars();
        optmem();
        low_mark mark;
        global_morphospace = rep % 2;
        lik_space L;
        std::vector<short> tree = prepared(L, rng, false);
        std::vector<double> len;
        lengths(L, rng, len);
        SCOPED_TRACE("rep " + std::to_string(rep) + (global_morphospace ? " global" : " own"));
        check_tree(L, tree, len, false, rng);
        // each character's -ln L in its fit field
        lik_full_pass(L);
        double sum = 0;
        for (int c = 0; c < nc; ++c) sum += charcodes[c].fit;
        expect_close(sum, reference(L, tree, len, false), "fit fields");
    }
    EXPECT_STREQ(ram_check(), "");
}

// Above 50 taxa every terminal entry is scaled by e^0.2 and the values take
// the factor back: the totals are those of the unscaled pruning.
TEST_F(LikEngine, MkScalingAboveFiftyTaxaCancels)
{
    std::mt19937 rng(7);
    make_data(57, 3, 1);
    for (int t = 0; t < nt; ++t)
        for (int c = 0; c < nc; ++c) set_cell(t, c, 1u << std::uniform_int_distribution<int>(0, 2)(rng));
    finish_chars();
    optmem();
    low_mark mark;
    lik_space L;
    std::vector<short> tree = prepared(L, rng, false);
    std::vector<double> len;
    lengths(L, rng, len);
    EXPECT_NEAR(lik_constadd, 0.2 * 57, 1e-12);
    EXPECT_NEAR(lik_full_pass(L), reference(L, tree, len, false), 1e-8);
}

// On trees of thousands of taxa the likelihood of a site is far below the
// smallest double: the engine scales its vectors, and every value (full pass,
// down pass, single branches) stays finite and equal to the scaled reference,
// under both models; and so do the uniform-length likelihoods.
TEST_F(LikEngine, LargeTreesStayFinite)
{
    std::mt19937 rng(1604);
    for (int taxa : {700, 3000}) {
        make_data(taxa, 3, 1);
        for (int t = 0; t < nt; ++t)
            for (int c = 0; c < nc; ++c) set_cell(t, c, 1u << std::uniform_int_distribution<int>(0, 3)(rng));
        finish_chars();
        optmem();
        for (bool jc : {true, false}) {
            low_mark mark;
            lik_space L;
            std::vector<short> tree = prepared(L, rng, jc);
            std::vector<double> len;
            lengths(L, rng, len);
            SCOPED_TRACE(std::to_string(taxa) + (jc ? " taxa, Jukes-Cantor" : " taxa, Mk"));
            double full = lik_full_pass(L);
            ASSERT_TRUE(std::isfinite(full));
            EXPECT_GT(full, 700.0 * nc);
            expect_close(full, reference(L, tree, len, jc), "full pass");
            for (int x : {0, nt - 1, nt + 1, L.tbas - 1}) {
                double old = len[static_cast<size_t>(x)];
                len[static_cast<size_t>(x)] = L.blen[x] = 0.3;
                expect_close(lik_branch(L, x), reference(L, tree, len, jc), "branch " + std::to_string(x));
                len[static_cast<size_t>(x)] = L.blen[x] = old;
            }
            expect_close(lik_down_pass(L), full, "down pass");
        }
        // The uniform-length likelihoods: summed over all paths at their best
        // probability, never below the single most parsimonious path at the
        // parsimony probability, and finite.
        std::vector<short> whole = random_tree(rng, 0);
        mem_tree = lo_alloc<short*>(1);
        mem_tree[0] = lo_alloc<short>(static_cast<uint32_t>(nodz));
        for (int j = 0; j < nodz; ++j) mem_tree[0][j] = whole[static_cast<size_t>(j)];
        trees_in_mem = 1;
        const double all_one = mplik(0), path_one = smplik(0), all_each = implik(0), path_each = simplik(0);
        SCOPED_TRACE(std::to_string(taxa) + " taxa, uniform lengths");
        for (double v : {all_one, path_one, all_each, path_each}) EXPECT_TRUE(std::isfinite(v)) << v;
        EXPECT_LE(all_one, path_one + 1e-9);
        EXPECT_LE(all_each, path_each + 1e-9);
        EXPECT_GT(all_each, 100.0 * nc);
    }
    EXPECT_STREQ(ram_check(), "");
}

// With a state space per character, states 0 and 3 of a space of 5 take the
// positions 0 and 1; 1, 2 and 4 the positions 4, 3 and 2.
TEST_F(LikEngine, StateMapPutsPresentStatesFirst)
{
    make_data(5, 1, 2);
    for (int t = 0; t < nt; ++t) set_cell(t, 0, t % 2 ? 1u : 8u);
    set_cell(4, 0, MISSING);
    finish_chars();
    global_morphospace = 0;
    gtotsmax = 5;
    int place[64];
    EXPECT_EQ(make_state_map(0, place), 2);
    EXPECT_EQ(place[0], 0);
    EXPECT_EQ(place[3], 1);
    EXPECT_EQ(place[1], 4);
    EXPECT_EQ(place[2], 3);
    EXPECT_EQ(place[4], 2);
    global_morphospace = 1;
    EXPECT_EQ(make_state_map(0, place), 5);
    for (int s = 0; s < 5; ++s) EXPECT_EQ(place[s], s);
}

} // namespace
