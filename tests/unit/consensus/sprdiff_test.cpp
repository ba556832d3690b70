// SPR distances against a breadth-first search over every SPR move, on
// binary trees and trees with polytomies of 6 to 8 taxa. The estimate is
// never below the distance, in every form (stratified, weighted, moves onto
// ancestors refused). Where it is above, the swapper's own rule is the cause:
// it takes only moves that bring the tree closer to the target, each the
// best for the subtree it moves, and keeps the groups both trees share; a
// second search over exactly those moves gives what the estimate must be when
// the replications are enough. Taxa missing from one tree add no move.
#include "oracle.h"
#include "spr_bfs.h"
#include "tree_moves.h"
#include "consensus/consensus_state.h"
#include "consensus/sprdiff.h"
#include "data/data.h"
#include "search/swap/swap_state.h"
#include "trees/reroot.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <array>
#include <map>

namespace {

// A tree's groups as a set of bits: bit m stands for the group of ingroup
// taxa whose mask is m (taxon t at bit t-1), so up to 8 taxa.
using spr_key = std::array<uint64_t, 2>;

void add_group(spr_key& k, uint32_t mask) { k[mask >> 6] |= uint64_t{1} << (mask & 63); }
bool holds(const spr_key& tree, const spr_key& groups)
{
    return !(groups[0] & ~tree[0]) && !(groups[1] & ~tree[1]);
}
spr_key shared(const spr_key& a, const spr_key& b) { return {a[0] & b[0], a[1] & b[1]}; }

// Every rooted binary tree of the ingroup (taxa 1 to n-1 below taxon 0's
// root) with the trees one SPR move away: the space the searches walk.
struct spr_space {
    struct move {
        int tree;                         // the tree reached
        int clip;                         // the node moved, numbered in the tree moved from
        bool onto_ancestor;               // put above an ancestor of the place it left
    };
    int n;
    std::vector<std::vector<int>> parents;
    std::vector<spr_key> trees;
    std::vector<std::vector<move>> next;

    static spr_key key_of(const std::vector<int>& parent, int n)
    {
        spr_key k{};
        for (uint32_t m : clusters_of(parent, n, n)) add_group(k, m >> 1);
        return k;
    }

    explicit spr_space(int taxa) : n(taxa)
    {
        std::vector<int> p(static_cast<size_t>(2 * n - 1), -1);
        p[0] = p[static_cast<size_t>(n + 1)] = n;
        p[1] = p[2] = n + 1;
        grow(p, 3);
        std::map<spr_key, int> index;
        for (auto& t : parents) {
            index.emplace(key_of(t, n), static_cast<int>(trees.size()));
            trees.push_back(key_of(t, n));
        }
        next.resize(parents.size());
        for (size_t i = 0; i < parents.size(); ++i) {
            const std::vector<int>& t = parents[i];
            std::vector<std::pair<int, int>> moves;
            auto reached = spr_neighbours(t, n, &moves);
            for (size_t m = 0; m < reached.size(); ++m) {
                auto [c, x] = moves[m];
                bool up = false;
                for (int a = t[static_cast<size_t>(t[static_cast<size_t>(c)])]; a >= 0; a = t[static_cast<size_t>(a)])
                    up |= a == x;
                next[i].push_back({index.at(key_of(reached[m], n)), c, up});
            }
        }
    }

    // Stepwise addition of taxon t on every branch below the root but taxon 0's.
    void grow(std::vector<int>& p, int t)
    {
        if (t == n) {
            parents.push_back(p);
            return;
        }
        int node = n + t - 1;
        for (int x = 1; x < node; ++x) {
            if (x == n || p[static_cast<size_t>(x)] < 0) continue;
            p[static_cast<size_t>(node)] = p[static_cast<size_t>(x)];
            p[static_cast<size_t>(x)] = p[static_cast<size_t>(t)] = node;
            grow(p, t + 1);
            p[static_cast<size_t>(x)] = p[static_cast<size_t>(node)];
            p[static_cast<size_t>(node)] = p[static_cast<size_t>(t)] = -1;
        }
    }

    // The resolutions of a tree with the groups from.
    std::vector<int> resolutions(const spr_key& from) const
    {
        std::vector<int> out;
        for (size_t i = 0; i < trees.size(); ++i)
            if (holds(trees[i], from)) out.push_back(static_cast<int>(i));
        return out;
    }

    // The SPR distance: the fewest moves from one of starts to a tree with
    // every group of to.
    int distance(const std::vector<int>& starts, const spr_key& to) const
    {
        std::vector<int> depth(trees.size(), -1), queue;
        for (int i : starts) depth[static_cast<size_t>(i)] = 0, queue.push_back(i);
        for (size_t h = 0; h < queue.size(); ++h) {
            int i = queue[h];
            if (holds(trees[static_cast<size_t>(i)], to)) return depth[static_cast<size_t>(i)];
            for (const move& m : next[static_cast<size_t>(i)])
                if (depth[static_cast<size_t>(m.tree)] < 0) {
                    depth[static_cast<size_t>(m.tree)] = depth[static_cast<size_t>(i)] + 1;
                    queue.push_back(m.tree);
                }
        }
        return -1;
    }

    // Steps of the groups of to, as binary characters (taxon 0 outside), on
    // tree i by Fitch's rule.
    int length(int i, const spr_key& to) const
    {
        const std::vector<int>& p = parents[static_cast<size_t>(i)];
        std::vector<std::vector<int>> kids(p.size());
        for (size_t v = 0; v < p.size(); ++v)
            if (p[v] >= 0) kids[static_cast<size_t>(p[v])].push_back(static_cast<int>(v));
        int steps = 0;
        for (uint32_t mask = 1; mask < 128; ++mask) {
            if (!(to[mask >> 6] >> (mask & 63) & 1)) continue;
            auto fitch = [&](auto& self, int v) -> int {
                if (v < n) return v && mask >> (v - 1) & 1 ? 2 : 1;
                const std::vector<int>& k = kids[static_cast<size_t>(v)];
                int a = self(self, k[0]), b = self(self, k[1]);
                if (a & b) return a & b;
                ++steps;
                return a | b;
            };
            fitch(fitch, n);
        }
        return steps;
    }

    // The moves the swapper may make on tree i towards a tree with the groups
    // of to, keeping the groups of keep: a subtree goes where it keeps them
    // and shortens the tree on the groups of to the most for that subtree,
    // only when that is shorter than where it was, and (with no_violations)
    // never above an ancestor of its place. None once the tree holds every
    // group of to.
    std::vector<int> greedy_moves(int i, const spr_key& keep, const spr_key& to, bool no_violations) const
    {
        std::vector<int> out;
        if (holds(trees[static_cast<size_t>(i)], to)) return out;
        int here = length(i, to);
        std::map<int, std::pair<int, std::vector<int>>> best;  // per clip: least length, the trees with it
        for (const move& m : next[static_cast<size_t>(i)]) {
            if (!holds(trees[static_cast<size_t>(m.tree)], keep) || (no_violations && m.onto_ancestor)) continue;
            int len = length(m.tree, to);
            auto hit = best.find(m.clip);
            if (hit == best.end() || len < hit->second.first) best[m.clip] = {len, {m.tree}};
            else if (len == hit->second.first) hit->second.second.push_back(m.tree);
        }
        for (auto& [clip, found] : best)
            if (found.first < here) out.insert(out.end(), found.second.begin(), found.second.end());
        return out;
    }

    // Where the counted moves of a tree with the groups from may start: each
    // replication resolves its polytomies at random, then makes the moves
    // above inside them (keeping the groups of from) while there are any.
    std::vector<int> resolved_starts(const spr_key& from, const spr_key& to) const
    {
        std::vector<int> todo = resolutions(from), out;
        std::vector<char> seen(trees.size(), 0);
        for (int i : todo) seen[static_cast<size_t>(i)] = 1;
        while (!todo.empty()) {
            int i = todo.back();
            todo.pop_back();
            std::vector<int> moves = greedy_moves(i, from, to, false);
            if (moves.empty()) out.push_back(i);
            for (int j : moves)
                if (!seen[static_cast<size_t>(j)]) seen[static_cast<size_t>(j)] = 1, todo.push_back(j);
        }
        return out;
    }

    // What the estimate from a tree with the groups from to one with the
    // groups of to must be: the fewest of the swapper's moves, keeping the
    // groups the trees share, from one of the starts of the replications to
    // a tree with every group of to; -1 when they never get there.
    int heuristic_distance(const spr_key& from, const spr_key& to, bool no_violations) const
    {
        spr_key keep = shared(from, to);
        std::map<int, int> depth;
        std::vector<int> queue;
        for (int i : resolved_starts(from, to)) depth[i] = 0, queue.push_back(i);
        for (size_t h = 0; h < queue.size(); ++h) {
            int i = queue[h];
            if (holds(trees[static_cast<size_t>(i)], to)) return depth[i];
            for (int j : greedy_moves(i, keep, to, no_violations))
                if (depth.emplace(j, depth[i] + 1).second) queue.push_back(j);
        }
        return -1;
    }
};

const spr_space& space_of(int n)
{
    static std::map<int, spr_space> spaces;
    auto hit = spaces.find(n);
    if (hit == spaces.end()) hit = spaces.emplace(n, spr_space(n)).first;
    return hit->second;
}

// The groups of a tree of the buffer (polytomies allowed), rooted on taxon 0.
spr_key key_of_tree(tree_t t)
{
    reroot(t.data(), 1, nt);
    reroot(t.data(), 0, nt);
    std::vector<uint32_t> below(static_cast<size_t>(nodz + 1), 0);
    for (int x = 1; x < nt; ++x)
        for (int v = t[static_cast<size_t>(x)]; v != nt; v = t[static_cast<size_t>(v)])
            below[static_cast<size_t>(v)] |= 1u << (x - 1);
    spr_key k{};
    for (uint32_t m : below)
        if (__builtin_popcount(m) > 1 && __builtin_popcount(m) < nt - 1) add_group(k, m);
    return k;
}

// Tree i of the space as a tree of the buffer.
tree_t buffer_tree(const spr_space& space, size_t i)
{
    const std::vector<int>& p = space.parents[i];
    tree_t t(static_cast<size_t>(nodz + 1), 0);
    for (size_t v = 0; v < p.size(); ++v)
        if (p[v] >= 0) t[v] = static_cast<short>(p[v]);
    t[static_cast<size_t>(nt)] = static_cast<short>(p.size());
    reset_nodz(t.data(), nullptr);
    return t;
}

// Tree a moved a few times at random (a pair of trees a few moves apart).
tree_t moved(ConsensusTest& test, tree_t a, int moves)
{
    for (int done = 0, tries = 0; done < moves && tries < 1000; ++tries) {
        int c = static_cast<int>(test.rng() % static_cast<unsigned>(nodz));
        int d = static_cast<int>(test.rng() % static_cast<unsigned>(nodz));
        if (c == 0 || d == 0) continue;
        if (move_onto(a, c, d)) ++done;
    }
    return a;
}

// A new data set of n taxa in a fresh arena (a second data set over the
// first would be laid out above the first one's locks).
void renew(ConsensusTest& test, int n)
{
    test.TearDown();
    test.SetUp();
    test.make_data(n);
}

struct restore_settings {
    ~restore_settings()
    {
        use_node_distances = 0;
        combined_est = 1;
        forbid_time_viols = 0;
    }
};

}  // namespace

// Every ordered pair of binary trees of 6 taxa: the estimate is the distance
// (which the swapper's rule reaches on trees this small).
TEST_F(ConsensusTest, SprDistanceOfEveryPairOfBinaryTrees)
{
    renew(*this, 6);
    const spr_space& space = space_of(6);
    for (size_t i = 0; i < space.trees.size(); ++i)
        for (size_t j = 0; j < space.trees.size(); ++j) {
            trees_in_mem = 0;
            stortree(buffer_tree(space, i).data());
            stortree(buffer_tree(space, j).data());
            std::vector<int> from = {static_cast<int>(i)};
            int d = space.distance(from, space.trees[j]);
            ASSERT_EQ(dosprdiff(0, 0, 1, 100, 0), d) << "trees " << i << " and " << j;
        }
}

// Random pairs of 6 to 8 taxa, binary and with polytomies in either tree or
// both: the estimate is at least the distance from the closest resolution of
// the first tree to any of the second, and with enough replications it is
// what the swapper's own moves reach; weighted, stratified and with moves
// onto ancestors refused, it counts no fewer moves than the distance.
TEST_F(ConsensusTest, SprDistanceAgainstBreadthFirstSearch)
{
    restore_settings back;
    for (int round = 0; round < 72; ++round) {
        int n = 6 + round % 3;
        int kind = round / 3 % 4;  // polytomies in neither tree, the first, the second, both
        renew(*this, n);
        tree_t a = canonical_random(kind & 1 ? 0.4 : 0.0, 1.0);
        tree_t b = canonical_random(kind & 2 ? 0.4 : 0.0, 1.0);
        trees_in_mem = 0;
        stortree(a.data());
        stortree(b.data());
        const spr_space& space = space_of(n);
        spr_key ka = key_of_tree(a), kb = key_of_tree(b);
        int d = space.distance(space.resolutions(ka), kb);
        ASSERT_GE(d, 0);
        int heuristic = space.heuristic_distance(ka, kb, false);
        ASSERT_GE(heuristic, d);
        std::string where = std::to_string(n) + " taxa, round " + std::to_string(round);
        // a random resolution must come near the best: more replications
        double est = dosprdiff(0, 0, 1, kind & 1 ? 1000 : 300, 0);
        EXPECT_EQ(est, heuristic) << where << ", distance " << d;
        EXPECT_EQ(est, rawnumber) << where;

        forbid_time_viols = 1;
        int narrow = space.heuristic_distance(ka, kb, true);
        double refused = dosprdiff(0, 0, 1, 100, 0);
        EXPECT_GE(refused, d) << where;
        EXPECT_LE(refused, n - 3) << where;
        // no replication gets there: the most moves any pair of trees needs
        if (narrow < 0) EXPECT_EQ(refused, n - 3) << where;
        else EXPECT_GE(refused, std::min(narrow, n - 3)) << where;
        forbid_time_viols = 0;

        combined_est = round % 2;
        EXPECT_GE(dosprdiff(0, 0, 1, 20, 2), d) << where;
        use_node_distances = 1;
        double w = dosprdiff(0, 0, 1, 20, 0);
        EXPECT_GE(rawnumber, d) << where;
        EXPECT_LE(w, rawnumber + 1e-9) << where;
        EXPECT_EQ(d > 0, w > 0) << where;
        use_node_distances = 0;
        EXPECT_EQ(0, dosprdiff(0, 1, 1, 10, 0));
    }
}

// A taxon missing from one tree takes the same place in both copies: the
// distance is that of the trees without it.
TEST_F(ConsensusTest, SprDistanceLeavesOutMissingTaxa)
{
    for (int round = 0; round < 12; ++round) {
        renew(*this, 8);
        tree_t a = canonical_random(0.0, 1.0);
        tree_t b = moved(*this, a, 1 + static_cast<int>(rng() % 2));
        trees_in_mem = 0;
        stortree(a.data());
        stortree(b.data());
        double full = dosprdiff(0, 0, 1, 50, 0);
        tree_t c = a;
        std::vector<char> drop(static_cast<size_t>(nt), 0);
        drop[static_cast<size_t>(2 + rng() % 6)] = 1;
        pruntaxa(c.data(), drop.data());
        stortree(c.data());
        EXPECT_LE(dosprdiff(0, 2, 1, 50, 0), full) << "round " << round;
        EXPECT_EQ(0, dosprdiff(0, 2, 0, 10, 0)) << "round " << round;
    }
}

// A stop asked while the replications run (ESC, or SIGINT) ends the command
// with its message, and the outgroup, random seed and search flag are back as
// they were.
TEST_F(ConsensusTest, InterruptedSprDistanceRestoresTheSettings)
{
    renew(*this, 9);
    tree_t a = canonical_random(0.0, 1.0);
    tree_t b = moved(*this, a, 3);
    trees_in_mem = 0;
    stortree(a.data());
    stortree(b.data());
    ASSERT_GT(dosprdiff(0, 0, 1, 10, 0), 0);
    outgroup = 4;
    ranseed = 77;
    stop_signalled = 1;
    last_brk_chk = 0;
    bool failed = false;
    std::string out = captured([&] { failed = fails([] { dosprdiff(0, 0, 1, 1000000, 0); }); });
    EXPECT_TRUE(failed);
    EXPECT_NE(out.find("SPR-diff was interrupted"), std::string::npos) << out;
    EXPECT_EQ(outgroup, 4);
    EXPECT_EQ(ranseed, 77);
    EXPECT_EQ(doing_a_search, 0);
    EXPECT_EQ(stop_signalled, 0);
}
