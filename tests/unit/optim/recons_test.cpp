// All most parsimonious reconstructions against every state assignment of
// the internal nodes of small trees: the assignments of least length (step
// matrix, distance between states of an additive character, or one per
// change; a terminal taking the best of its observed states) must be
// exactly those enumerated, each once.
#include "optim/optmem.h"
#include "optim/passes.h"
#include "optim/recons.h"
#include "optim_support.h"
#include <algorithm>
#include <climits>
#include <set>

namespace {

// The cost runs from ancestor to descendant, which matters for step matrices as they need not be
// symmetric. Staying in a state is free without reading the matrix diagonal.
int step_cost(int c, int from, int to)
{
    const charcode_rec& r = charcodes[c];
    if (from == to) return 0;
    if (r.sankoff) return r.costs[from][to];
    if (r.additive) return std::abs(from - to);
    return 1;
}

// Each assignment is one number written in base n, a digit per internal node. With n = 3 and two
// internal nodes there are 9 codes, and code 5 gives the first node state 2 and the second state
// 1.
std::set<std::vector<int>> brute_force(const std::vector<short>& tree, int c)
{
    int n = charcodes[c].nstates;
    std::vector<int> inner;
    for (int v = nt; v < tree[static_cast<size_t>(nt)]; ++v) inner.push_back(v);
    // Entries other than internal nodes stay -1, and the comparison with the enumerated vectors
    // covers them too.
    std::vector<int> state(static_cast<size_t>(nodz), -1);
    std::set<std::vector<int>> best_set;
    long best = LONG_MAX, combos = 1;
    for (size_t i = 0; i < inner.size(); ++i) combos *= n;
    for (long code = 0; code < combos; ++code) {
        long rest = code;
        for (int v : inner) {
            state[static_cast<size_t>(v)] = static_cast<int>(rest % n);
            rest /= n;
        }
        long length = 0;
        for (int v = 0; v < tree[static_cast<size_t>(nt)]; ++v) {
            // The root has no branch above it, as tree[nt] holds the end of the node range rather
            // than a parent. A terminal whose entry is 0 is not in the tree.
            if (v == nt || (v < nt && !tree[static_cast<size_t>(v)])) continue;
            int a = state[static_cast<size_t>(tree[static_cast<size_t>(v)])];
            if (v >= nt) {
                length += step_cost(c, a, state[static_cast<size_t>(v)]);
                continue;
            }
            uint32_t cell = get_cell(v, c);
            int least = INT_MAX;
            for (int s = 0; s < n; ++s)
                if (cell == MISSING || (cell >> s & 1)) least = std::min(least, step_cost(c, a, s));
            length += least;
        }
        // A shorter length discards the assignments kept so far; ties are then collected, the new
        // best included.
        if (length < best) {
            best = length;
            best_set.clear();
        }
        if (length == best) best_set.insert(state);
    }
    return best_set;
}

}  // namespace

TEST_F(OptimTest, ReconstructionsAgainstEveryAssignment)
{
    std::mt19937 rng(134);
    int checked = 0, several = 0;
    for (int round = 0; round < 30; ++round) {
        // Five to seven taxa keep the count small: a binary tree of seven has six internal nodes,
        // so four states give at most 4096 assignments.
        make_data(5 + round % 3, 6, 2);
        std::vector<ck> kinds = {ck::nonadd, ck::nonadd, ck::additive, ck::additive, ck::sankoff, ck::sankoff};
        random_matrix(rng, kinds, 0.1, 0.15);
        optmem();
        std::vector<short> tree = random_tree(rng, round % 4 == 0 ? 0.3 : 0);
        for (int c = 0; c < nc; ++c) {
            // A single state leaves nothing to choose, and more than four would make the brute
            // force grow quickly.
            if (charcodes[c].nstates < 2 || charcodes[c].nstates > 4) continue;
            optimize(tree.data());
            std::vector<std::vector<int>> listed;
            each_reconstruction(tree.data(), c, [&listed](const std::vector<int>& s) { listed.push_back(s); });
            std::set<std::vector<int>> unique(listed.begin(), listed.end());
            // The set drops duplicates, so only the sizes can show a reconstruction listed twice.
            EXPECT_EQ(unique.size(), listed.size()) << "round " << round << " char " << c;
            EXPECT_EQ(unique, brute_force(tree, c)) << "round " << round << " char " << c;
            ++checked;
            several += listed.size() > 1;
        }
    }
    EXPECT_GT(checked, 100);
    // Makes sure that enough cases had more than one reconstruction, not just a unique answer.
    EXPECT_GT(several, 20);
}
