// Counts of state changes against every state assignment of small trees: the
// most parsimonious reconstructions are the assignments of least cost (the
// step matrix, the distance between states of an additive character, or one
// per change), a terminal taking one of its observed states (any when
// missing); among them, the least and most branches going from a state of X
// to a state of Y.
#include "optim/change.h"
#include "optim_support.h"
#include <algorithm>
#include <climits>

namespace {

// The equality test comes first, so staying in a state is free whatever a step matrix holds on its
// diagonal. The matrix is read from ancestor to descendant, which matters when the two directions
// differ in cost.
int cost_of(int c, int from, int to)
{
    const charcode_rec& r = charcodes[c];
    if (from == to) return 0;
    if (r.sankoff) return r.costs[from][to];
    if (r.additive) return std::abs(from - to);
    return 1;
}

// Least and most counted changes over the most parsimonious reconstructions.
std::pair<int, int> brute_force(const std::vector<short>& tree, int c, uint32_t X, uint32_t Y)
{
    int n = charcodes[c].nstates;
    std::vector<int> inner;
    // The cell tree[nt] holds the first unused node number, so the inner nodes run from the root
    // nt up to one below it.
    for (int v = nt; v < tree[static_cast<size_t>(nt)]; ++v) inner.push_back(v);
    std::vector<int> state(static_cast<size_t>(nodz + 1), 0);
    long best = LONG_MAX;
    int low = 0, high = 0;
    long combos = 1;
    for (size_t i = 0; i < inner.size(); ++i) combos *= n;
    // Each code is read as a number in base n with one digit per inner node: with n = 3 and two
    // inner nodes, code 5 gives them states 2 and 1.
    for (long code = 0; code < combos; ++code) {
        long rest = code;
        for (int v : inner) {
            state[static_cast<size_t>(v)] = static_cast<int>(rest % n);
            rest /= n;
        }
        long cost = 0;
        int lo = 0, hi = 0;
        for (int v : inner) {
            // The root has no branch above it, so it adds neither cost nor change.
            if (v == nt) continue;
            int a = state[static_cast<size_t>(tree[static_cast<size_t>(v)])], s = state[static_cast<size_t>(v)];
            cost += cost_of(c, a, s);
            // X and Y are bit sets of states: X = 5 stands for states 0 and 2.
            int k = (X >> a & 1) && (Y >> s & 1);
            lo += k;
            hi += k;
        }
        for (int t = 0; t < nt; ++t) {
            // An ancestor of 0 marks a taxon that is not in the tree.
            if (!tree[static_cast<size_t>(t)]) continue;
            int a = state[static_cast<size_t>(tree[static_cast<size_t>(t)])];
            uint32_t cell = get_cell(t, c);
            // Once the inner states are fixed, terminals are independent, so each takes its
            // cheapest allowed state, and ties give a range. For an additive character with
            // ancestor 1, X = {1}, Y = {2} and a terminal of 0 or 2, both cost 1, so kmin is 0 and
            // kmax 1.
            int least = INT_MAX, kmin = 1, kmax = 0;
            for (int s = 0; s < n; ++s) {
                if (cell != MISSING && !(cell >> s & 1)) continue;
                int x = cost_of(c, a, s), k = (X >> a & 1) && (Y >> s & 1);
                if (x < least) {
                    least = x;
                    kmin = kmax = k;
                } else if (x == least) {
                    kmin = std::min(kmin, k);
                    kmax = std::max(kmax, k);
                }
            }
            cost += least;
            lo += kmin;
            hi += kmax;
        }
        // A cheaper assignment discards the range found so far; an equal one only widens it.
        if (cost < best) {
            best = cost;
            low = lo;
            high = hi;
        } else if (cost == best) {
            low = std::min(low, lo);
            high = std::max(high, hi);
        }
    }
    return {low, high};
}

}  // namespace

TEST_F(OptimTest, ChangeCountsAgainstEveryReconstruction)
{
    std::mt19937 rng(2028);
    int checked = 0, ranges = 0;
    for (int round = 0; round < 30; ++round) {
        int taxa = 5 + round % 3;
        make_data(taxa, 6, 2);
        std::vector<ck> kinds = {ck::nonadd, ck::nonadd, ck::additive, ck::additive, ck::sankoff, ck::sankoff};
        random_matrix(rng, kinds, 0.1, 0.15);
        // The enumeration grows as n to the number of inner nodes: 4 states on 6 nodes already
        // make 4096 assignments.
        for (int c = 0; c < nc; ++c)
            if (charcodes[c].nstates > 4) charcodes[c].active = 0;
        std::vector<short> tree = random_tree(rng, round % 4 == 0 ? 0.3 : 0);
        for (int c = 0; c < nc; ++c) {
            int n = charcodes[c].nstates;
            if (!charcodes[c].active || n < 2) continue;
            for (int pick = 0; pick < 3; ++pick) {
                uint32_t all = (1u << n) - 1;
                uint32_t X = static_cast<uint32_t>(rng()) & all;
                if (!X) X = 1;
                // Y is kept disjoint from X, so a branch without change never counts. When X holds
                // every state, nothing is left for Y and the pick is skipped.
                uint32_t Y = static_cast<uint32_t>(rng()) & all & ~X;
                if (!Y) Y = all & ~X;
                if (!Y) continue;
                auto expected = brute_force(tree, c, X, Y);
                EXPECT_EQ(countrans('-', c, X, Y, tree.data()), expected.first)
                    << "round " << round << " char " << c << " from " << X << " to " << Y;
                EXPECT_EQ(countrans('+', c, X, Y, tree.data()), expected.second)
                    << "round " << round << " char " << c << " from " << X << " to " << Y;
                ++checked;
                ranges += expected.first != expected.second;
            }
        }
    }
    EXPECT_GT(checked, 200);
    // Cases where least and most differ must occur, or the two options would not be told apart.
    EXPECT_GT(ranges, 10);
}
