// SPR-distance swapping on the matrix of a target tree's groups: it ends at
// the target with never fewer moves than the SPR distance that a breadth-first
// search over every SPR move (subtrees away from taxon 0, keeping their root)
// finds; move lengths against a direct count of the nodes passed.
#include "data/data.h"
#include "search/pack/evaluate.h"
#include "search/pack/schdata.h"
#include "search/pack/schstate.h"
#include "search/pack/search_state.h"
#include "search/swap/sprdist.h"
#include "search/swap/surgery.h"
#include "search/swap/swappers.h"
#include "search_support.h"
#include "spr_bfs.h"
#include <algorithm>
#include <random>
#include <set>

namespace {

using clusters = spr_clusters;

std::vector<int> as_parents(const short* tree, int n)
{
    std::vector<int> p(static_cast<size_t>(2 * n - 1), -1);
    for (int v = 0; v < 2 * n - 1; ++v)
        if (v != n) p[static_cast<size_t>(v)] = parent_of(tree, v);
    return p;
}

}  // namespace

class SprDistTest : public SearchTest {
  protected:
    // Packs the matrix of the groups of a random target tree of n taxa;
    // returns the target in search numbering.
    std::vector<short> pack_target(unsigned seed, int n)
    {
        std::vector<int> parents = random_parents(seed, n);
        clusters groups = clusters_of(parents, n, n);
        std::vector<std::vector<uint32_t>> cells(static_cast<size_t>(n));
        for (uint32_t g : groups)
            for (int t = 0; t < n; ++t) cells[static_cast<size_t>(t)].push_back(g >> t & 1 ? 2u : 1u);
        build(cells, std::vector<test_char>(groups.size()));
        report_status = 0;
        do_full_pack(0, 1);
        chars = static_cast<int>(groups.size());
        return to_search(data_tree(parents));
    }
    // A random binary tree of n taxa as parents: root n over taxon 0 and the rest.
    static std::vector<int> random_parents(unsigned seed, int n)
    {
        std::mt19937 rng(seed);
        std::vector<int> p(static_cast<size_t>(2 * n - 1), -1);
        int next = n + 1;
        p[0] = p[static_cast<size_t>(next)] = n;
        p[1] = p[2] = next;
        std::vector<int> branches = {next, 1, 2};
        ++next;
        for (int t = 3; t < n; ++t, ++next) {
            int x = branches[rng() % branches.size()];
            p[static_cast<size_t>(next)] = p[static_cast<size_t>(x)];
            p[static_cast<size_t>(x)] = next;
            p[static_cast<size_t>(t)] = next;
            branches.push_back(t);
            branches.push_back(next);
        }
        return p;
    }
    // The same tree in data numbering (root nt, its entry one past the last node).
    static std::vector<short> data_tree(const std::vector<int>& p)
    {
        std::vector<short> t(static_cast<size_t>(nodz + 1), 0);
        for (size_t v = 0; v < p.size(); ++v)
            if (p[v] >= 0) t[v] = static_cast<short>(p[v]);
        t[static_cast<size_t>(nt)] = static_cast<short>(p.size());
        return t;
    }
    int chars = 0;
};

TEST_F(SprDistTest, ReachesTheTargetInNoFewerMovesThanTheDistance)
{
    int exact_hits = 0, runs = 0;
    for (unsigned round = 0; round < 24; ++round) {
        int n = 6 + static_cast<int>(round % 2);
        std::vector<short> target = pack_target(100 + round, n);
        clusters want = clusters_of(as_parents(target.data(), n), n, n);
        std::vector<short> source = to_search(data_tree(random_parents(900 + round, n)));
        int d = spr_distance(as_parents(source.data(), n), as_parents(target.data(), n), n);
        ASSERT_GE(d, 0);
        int least = 1 << 30;
        for (int seed = 1; seed <= 8; ++seed) {
            std::vector<short> tree = source;
            short counts[4] = {0, 0, 0, 0};
            int status = 0;
            double moves = sprdiff_swap(0, tree.data(), seed, chars, counts, nullptr, nullptr, 0, &status);
            EXPECT_EQ(want, clusters_of(as_parents(tree.data(), n), n, n)) << "round " << round;
            EXPECT_GE(moves, d) << "round " << round;
            EXPECT_EQ(counts[0], static_cast<int>(moves));
            if (d) {
                EXPECT_EQ(-1, status);
            }
            least = std::min(least, static_cast<int>(moves));
        }
        ++runs;
        if (least == d) ++exact_hits;
        // the target itself needs no move and is left as it is
        std::vector<short> same = target;
        short counts[1] = {0};
        EXPECT_EQ(0, sprdiff_swap(0, same.data(), 1, chars, counts, nullptr, nullptr, 0, nullptr));
        EXPECT_EQ(target, same);
        TearDown();
        SetUp();
    }
    // the best of a few random orders usually finds the distance itself
    EXPECT_GE(exact_hits * 2, runs) << exact_hits << " of " << runs;
}

// With weights every move counts its length; the former place wins a tie,
// so a tree already at the target costs nothing, and the weights of the
// moves stay within (0, 1] per move.
TEST_F(SprDistTest, WeightedMovesAndTheirLengths)
{
    for (unsigned round = 0; round < 6; ++round) {
        int n = 7;
        std::vector<short> target = pack_target(300 + round, n);
        std::vector<short> tree = to_search(data_tree(random_parents(700 + round, n)));
        // lengths: the nodes passed between the clipped node's place and the branch above x
        schoptimize(tree.data(), sch_all_sets);
        sch_curtree = tree.data();
        sprdiff_unchgd_tree = tree.data();
        filldistoroot();
        for (int c = 1; c < hinod; ++c) {
            if (c == ntax || parent_of(tree.data(), c) == ntax) continue;
            int p = parent_of(tree.data(), c), s = sis[c];
            std::vector<int> cut = as_parents(tree.data(), n);
            cut[static_cast<size_t>(s)] = cut[static_cast<size_t>(p)];
            // depth-first distances in the clipped tree from s and from s's new parent
            auto path_nodes = [&](int x) {
                if (x == s) return 0;
                int gp = cut[static_cast<size_t>(s)];
                std::vector<int> ends_a = {s, gp}, ends_b = {x, cut[static_cast<size_t>(x)]};
                int best = 1 << 20;
                for (int a : ends_a)
                    for (int b : ends_b) {
                        // distance between a and b through the clipped tree's parents
                        std::vector<int> up;
                        for (int v = a; v != -1; v = v == n ? -1 : cut[static_cast<size_t>(v)]) up.push_back(v);
                        int k = 0;
                        for (int v = b; v != -1; v = v == n ? -1 : cut[static_cast<size_t>(v)], ++k) {
                            auto it = std::find(up.begin(), up.end(), v);
                            if (it != up.end()) {
                                best = std::min(best, k + static_cast<int>(it - up.begin()));
                                break;
                            }
                        }
                    }
                return best + 1;
            };
            for (int x = 1; x < hinod; ++x) {
                if (x == ntax || x == p) continue;
                bool inside = false;
                for (int v = x; v != ntax; v = parent_of(tree.data(), v))
                    if (v == c) inside = true;
                if (inside) continue;
                EXPECT_EQ(path_nodes(x), measure_spr_move(c, s, x)) << "clip " << c << " to " << x;
            }
        }
        sprdiff_unchgd_tree = nullptr;
        short counts[1] = {0};
        double weights[1] = {0};
        std::vector<short> work = to_search(data_tree(random_parents(700 + round, n)));
        double extra = schoptimize(work.data(), sch_all_sets) - chars;
        double total = sprdiff_swap(0, work.data(), 5, chars, counts, weights, nullptr, 0, nullptr);
        EXPECT_DOUBLE_EQ(total, weights[0]);
        EXPECT_GT(total, 0.0);
        EXPECT_LE(total, counts[0] + 1e-9);
        // a move is made only when it shortens the tree, ties of weight or not
        EXPECT_LE(counts[0], extra);
        std::vector<short> same = target;
        counts[0] = 0;
        EXPECT_EQ(0, sprdiff_swap(0, same.data(), 5, chars, counts, weights, nullptr, 0, nullptr));
        TearDown();
        SetUp();
    }
}

// A stop signal ends the swap at the next clip, before any move: the tree
// is left short of the target for the caller to see.
TEST_F(SprDistTest, StopSignalEndsTheSwap)
{
    std::vector<short> target = pack_target(41, 8);
    std::vector<short> tree = to_search(data_tree(random_parents(42, 8)));
    double before = schoptimize(tree.data(), sch_all_sets);
    ASSERT_GT(before, chars);
    short counts[1] = {0};
    doing_a_search = 1;  // as the distance computation runs it
    stop_signalled = 1;
    EXPECT_EQ(0, sprdiff_swap(0, tree.data(), 3, chars, counts, nullptr, nullptr, 0, nullptr));
    EXPECT_NE(userstop, stop_none);
    EXPECT_EQ(stop_signalled, 0);
    EXPECT_EQ(before, schoptimize(tree.data(), sch_all_sets));
    userstop = stop_none;
    doing_a_search = 0;
}

TEST(RelativeFitDifference, TwoCases)
{
    EXPECT_DOUBLE_EQ(0.5, relative_fit_difference_of(4, 2));
    EXPECT_DOUBLE_EQ(-0.5, relative_fit_difference_of(2, 4));
    EXPECT_DOUBLE_EQ(-1.0, relative_fit_difference_of(0, 3));
    EXPECT_DOUBLE_EQ(0.0, relative_fit_difference_of(0, 0));
    EXPECT_DOUBLE_EQ(0.0, relative_fit_difference_of(2, 2));
}
