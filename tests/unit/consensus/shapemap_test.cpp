// Group mapping of two labelled trees: the cost kept up by label switches and
// subtree exchanges equals a full recount after every move, equals a plain
// count of extra steps (Fitch on any number of children) of every group of
// each tree on the other, and is 0 exactly when the trees hold the same
// groups; every move undone by repeating it.
#include "oracle.h"
#include "consensus/consensus_state.h"
#include "consensus/shapemap.h"
#include "data/data.h"
#include "trees/treemodel.h"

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
                set[static_cast<size_t>(v)] = in[static_cast<size_t>(v)] ? 2 : 1;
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
