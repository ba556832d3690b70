// Group mapping of two labelled trees: the cost kept up by label switches,
// subtree exchanges and the pairs of label matching equals a full recount
// after every move, equals a plain count of extra steps (Fitch on any number
// of children) of every group of each tree on the other, and is 0 exactly
// when the trees hold the same groups; every move undone by repeating it.
// Shape comparison reaches the least cost of all labellings on small trees.
#include "oracle.h"
#include "consensus/consensus_state.h"
#include "consensus/shapemap.h"
#include "consensus/shpcomp.h"
#include "data/data.h"
#include "shell/keep.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <numeric>

namespace {

// Steps of a binary character (members of group g of x) on tree y: at each
// node, the children lacking the state the node takes, the cheaper state.
int steps_on(const tree_t& x, int g, const tree_t& y)
{
    std::vector<int> in(static_cast<size_t>(nodz), -1);
    for (int t = 0; t < nt; ++t) {
        if (!x[static_cast<size_t>(t)]) continue;
        bool member = false;
        for (int v = x[static_cast<size_t>(t)]; v != nt; v = x[static_cast<size_t>(v)]) member = member || v == g;
        in[static_cast<size_t>(t)] = member;
    }
    // sets per node: bit 0 state 0, bit 1 state 1, bottom-up by depth
    std::vector<int> set(static_cast<size_t>(nodz), 0), depth(static_cast<size_t>(nodz), 0);
    int top = y[static_cast<size_t>(nt)];
    for (int v = 0; v < top; ++v) {
        if (v == nt || (v < nt && !y[static_cast<size_t>(v)])) continue;
        for (int u = v; u != nt; u = y[static_cast<size_t>(u)]) ++depth[static_cast<size_t>(v)];
    }
    int steps = 0;
    for (int d = nodz; d >= 0; --d)
        for (int v = 0; v < top; ++v) {
            if (v == nt ? d != 0 : depth[static_cast<size_t>(v)] != d || (v < nt && !y[static_cast<size_t>(v)])) continue;
            if (v < nt) {
                int m = in[static_cast<size_t>(v)];
                set[static_cast<size_t>(v)] = m < 0 ? 3 : m ? 2 : 1;
                continue;
            }
            int k = 0, n = 0;
            for (int c = 0; c < top; ++c)
                if (c != nt && (c >= nt || y[static_cast<size_t>(c)]) && y[static_cast<size_t>(c)] == v) {
                    k += !(set[static_cast<size_t>(c)] & 2);
                    n += !(set[static_cast<size_t>(c)] & 1);
                }
            steps += k < n ? k : n;
            set[static_cast<size_t>(v)] = k < n ? 2 : k > n ? 1 : 3;
        }
    return steps;
}

int plain_cost(const tree_t& x, const tree_t& y)
{
    int cost = 0;
    for (const auto* p : {&x, &y}) {
        const tree_t& a = *p;
        const tree_t& b = p == &x ? y : x;
        for (int g = nt + 1; g < a[static_cast<size_t>(nt)]; ++g) {
            int s = steps_on(a, g, b);
            if (s >= 2) cost += s - 1;
        }
    }
    return cost;
}

tree_t as_tree(const short* t) { return tree_t(t, t + nodz); }

}  // namespace

TEST_F(ConsensusTest, ShapeMappingCostsAgainstAFullRecount)
{
    for (int round = 0; round < 30; ++round) {
        TearDown();
        SetUp();
        make_data(5 + static_cast<int>(rng() % 12));
        tree_t x = canonical_random(round % 3 ? 0.25 : 0.0, 1.0);
        tree_t y = round % 5 == 0 ? x : canonical_random(round % 2 ? 0.25 : 0.0, 1.0);
        struct release {
            ~release() { shape_map = nullptr; }
        } unset;
        start_shape_map(x.data(), y.data());
        int cost = shape_full_cost();
        EXPECT_EQ(plain_cost(x, y), cost) << "round " << round;
        EXPECT_EQ(cost == 0, calc_RF() == 0);
        for (int move = 0; move < 60; ++move) {
            int a = static_cast<int>(rng() % static_cast<unsigned>(nodz));
            int b = static_cast<int>(rng() % static_cast<unsigned>(nodz));
            if (a == nt || b == nt || (a < nt && !shape_map->b.wktr[a]) || (b < nt && !shape_map->b.wktr[b])) continue;
            tree_t before_b = as_tree(shape_map->b.wktr);
            int d = nodxchg(a, b);
            if (d == 1 && as_tree(shape_map->b.wktr) == before_b) continue;
            cost += d;
            ASSERT_EQ(plain_cost(as_tree(shape_map->a.wktr), as_tree(shape_map->b.wktr)), cost)
                << "round " << round << " move " << move;
            if (move % 3 == 0) {
                cost += nodxchg(a, b);
                EXPECT_EQ(before_b, as_tree(shape_map->b.wktr));
                ASSERT_EQ(plain_cost(as_tree(shape_map->a.wktr), as_tree(shape_map->b.wktr)), cost);
            }
            if (move % 10 == 9) {
                ASSERT_EQ(shape_full_cost(), cost);
            }
            if (move % 7 == 0) switch_all_pointers();
        }
    }
}

// The least cost over every labelling of y (the outgroup keeps its label) is
// what the relabelling search reports, and without saving the trees stay.
TEST_F(ConsensusTest, ShapeComparisonReachesTheLeastCostOfAllLabellings)
{
    for (int round = 0; round < 8; ++round) {
        TearDown();
        SetUp();
        make_data(5 + round % 3);
        tree_t x = canonical_random(round % 4 == 3 ? 0.3 : 0.0, 1.0);
        tree_t y = canonical_random(round % 4 == 2 ? 0.3 : 0.0, 1.0);
        std::vector<int> perm(static_cast<size_t>(nt));
        std::iota(perm.begin(), perm.end(), 0);
        int least = 1 << 30;
        do {
            if (perm[static_cast<size_t>(outgroup)] != outgroup) continue;
            tree_t z = y;
            for (int t = 0; t < nt; ++t) z[static_cast<size_t>(perm[static_cast<size_t>(t)])] = y[static_cast<size_t>(t)];
            least = std::min(least, plain_cost(x, z));
        } while (std::next_permutation(perm.begin(), perm.end()));
        tree_t x0 = x, y0 = y;
        EXPECT_EQ(least, shape_relabel(x.data(), y.data(), 0, 0)) << "round " << round;
        EXPECT_EQ(x0, x);
        EXPECT_EQ(y0, y);
    }
}

// Label matching: pairs made and undone between taxa found in only one tree,
// and label switches between paired taxa, keep the cost (group steps plus the
// penalty of taxa left alone) equal to a plain recount.
TEST_F(ConsensusTest, MatchingPairsKeepTheCostOfAPlainRecount)
{
    keep_setting<int> penalty(misspenalty, 0);
    for (int round = 0; round < 20; ++round) {
        TearDown();
        SetUp();
        make_data(9 + round % 5);
        misspenalty = round % 3;
        tree_t x = canonical_random(round % 2 ? 0.25 : 0.0, 1.0);
        tree_t y = canonical_random(0.0, 1.0);
        // taxa 1 and 2 only in x, 3 and 4 (and 5 in odd rounds) only in y
        std::vector<char> out_x(static_cast<size_t>(nt), 0), out_y(static_cast<size_t>(nt), 0);
        out_y[1] = out_y[2] = 1;
        out_x[3] = out_x[4] = 1;
        out_x[5] = round % 2;
        pruntaxa(x.data(), out_x.data());
        pruntaxa(y.data(), out_y.data());
        int n = nt;
        std::vector<short> antikey(static_cast<size_t>(n)), matchkey(static_cast<size_t>(n));
        std::vector<unsigned char> unassigned(static_cast<size_t>(n), 0), eliots(static_cast<size_t>(nodz + 1), 0);
        int alone = 0;
        for (int t = 0; t < n; ++t) {
            bool inx = x[static_cast<size_t>(t)], iny = y[static_cast<size_t>(t)];
            antikey[static_cast<size_t>(t)] = static_cast<short>(iny ? t : -1);
            matchkey[static_cast<size_t>(t)] = static_cast<short>(t);
            eliots[static_cast<size_t>(t)] = inx && iny;
            unassigned[static_cast<size_t>(t)] = inx != iny;
            alone += inx != iny;
        }
        struct release {
            ~release() { shape_map = nullptr; }
        } unset;
        start_shape_map(x.data(), y.data());
        shape_map_rec& m = *shape_map;
        m.matchkey = matchkey.data();
        m.antikey = antikey.data();
        m.unassigned = unassigned.data();
        m.eliots = eliots.data();
        m.addtosum = (misspenalty + 1) * alone;
        for (int i = m.b.nlis - 1; i >= 0; --i)
            for (int c = m.b.lef[m.b.lis[i]]; c >= 0; c = m.b.sis[c])
                eliots[static_cast<size_t>(m.b.lis[i])] |= eliots[static_cast<size_t>(c)];
        int cost = shape_full_cost() + m.addtosum;
        ASSERT_EQ(plain_cost(x, y) + m.addtosum, cost);
        for (int move = 0; move < 80; ++move) {
            int kind = static_cast<int>(rng() % 3);
            int a = static_cast<int>(rng() % static_cast<unsigned>(n)), b = static_cast<int>(rng() % static_cast<unsigned>(n));
            if (kind == 0) {
                // taxon b of y (alone) takes label a of x (alone)
                if (!x[static_cast<size_t>(a)] || y[static_cast<size_t>(a)] || !unassigned[static_cast<size_t>(a)]) continue;
                if (x[static_cast<size_t>(b)] || !y[static_cast<size_t>(b)] || !unassigned[static_cast<size_t>(b)]) continue;
                cost += substaxon(b, a, 1);
            } else if (kind == 1) {
                // the taxon carrying label a gives it back
                if (!x[static_cast<size_t>(a)] || !y[static_cast<size_t>(a)] || eliots[static_cast<size_t>(a)]) continue;
                int carrier = antikey[static_cast<size_t>(a)];
                cost += substaxon(a, carrier, 0);
            } else {
                // labels carried in y by taxa of y without own place in x (the searches never move shared taxa)
                if (eliots[static_cast<size_t>(a)] || eliots[static_cast<size_t>(b)]) continue;
                cost += taxswitch(a, b);
            }
            ASSERT_EQ(plain_cost(x, y) + m.addtosum, cost) << "round " << round << " move " << move;
            if (move % 9 == 8) {
                ASSERT_EQ(shape_full_cost() + m.addtosum, cost);
            }
        }
    }
}
