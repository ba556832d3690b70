// The nesting iteration commands: the per-level tables (taken at level 0,
// refused beyond the limit, released on both paths), the enumerations of
// "combine" against subsets and permutations listed here, and the routes of
// "travtree" against walks of the ancestor array.
#include "language_fixture.h"
#include "memory_taxa.h"
#include "script/combine.h"
#include "script/recslevels.h"
#include "script/travtree.h"
#include <algorithm>
#include <random>
#include <set>
#include <vector>

using IterationsTest = LanguageTest;
using seq = std::vector<int>;

// The callback is given only the chosen elements and their number, so the results collect here,
// and each walk must start with this list cleared.
static std::vector<seq> visited_seqs;
static void record_seq(const int* chosen, int size) { visited_seqs.emplace_back(chosen, chosen + size); }

TEST_F(IterationsTest, CombinationsAreEverySubsetOfTheSizesInLexicographicOrder)
{
    std::mt19937 rng(11);
    std::vector<int> chosen(16);
    for (int trial = 0; trial < 200; ++trial) {
        int x = static_cast<int>(rng() % 8);
        int min = 1 + static_cast<int>(rng() % 9), max = 1 + static_cast<int>(rng() % 9);
        if (min > max) std::swap(min, max);
        std::vector<seq> expected;
        // Each mask is one subset: with x = 3, mask 5 has bits 0 and 2 and gives {0, 2}.
        for (unsigned mask = 0; mask < (1u << x); ++mask) {
            seq s;
            for (int e = 0; e < x; ++e)
                if (mask >> e & 1) s.push_back(e);
            int k = static_cast<int>(s.size());
            if (k >= min && k <= max) expected.push_back(s);
        }
        // Vectors compare element by element with a prefix first, so {0} comes before {0, 1} and
        // {0, 1} before {0, 2}. The sizes are therefore mixed in the order, not grouped.
        std::sort(expected.begin(), expected.end());
        visited_seqs.clear();
        gkeep_reconstructing = 1;
        // With x = 0 the walk isn't called; min is at least 1, so the expected list is empty too.
        // max can be larger than x, and then x is the real limit.
        if (x >= 1) walk_combinations(chosen.data(), x, min, max, record_seq);
        ASSERT_EQ(visited_seqs, expected) << "x " << x << " min " << min << " max " << max;
    }
    gkeep_reconstructing = 0;
}

TEST_F(IterationsTest, PermutationsComeOnceEachInOdometerOrder)
{
    char* top = macro_loseg;
    ASSERT_EQ(open_recs_level(), 0);
    for (int x = 1; x <= 6; ++x) {
        // The memory taken for one x is given back at the end of its round, while the tables of
        // level 0 stay open for all six.
        char* mark = maclomark();
        // The extra cell is a 0 that ends the list. It must come through every buildperm, as the
        // check of cell x demands.
        std::vector<int> identity(static_cast<size_t>(x) + 1, 0);
        for (int i = 0; i < x; ++i) identity[static_cast<size_t>(i)] = i + 1;
        curse_recs_plen[0] = x;
        perminit(x);
        std::vector<seq> seen;
        // The first permutation is built before any tick, so x = 1 gives its single one although
        // permtick ends the loop at once.
        do {
            buildperm(identity.data());
            seen.emplace_back(curse_recs_perm[0], curse_recs_perm[0] + x);
            ASSERT_EQ(curse_recs_perm[0][x], 0);
        } while (permtick());
        std::vector<seq> sorted = seen;
        std::sort(sorted.begin(), sorted.end());
        std::vector<seq> all;
        seq p(identity.begin(), identity.begin() + x);
        do all.push_back(p);
        while (std::next_permutation(p.begin(), p.end()));
        // Equal sorted lists mean that each of the x! orders came and that none came twice.
        ASSERT_EQ(sorted, all) << "x " << x;
        if (x == 3) {
            // The order isn't lexicographic: 3 2 1 comes before 3 1 2. It fits swapping elements
            // into place, where exchanging 1 and 3 in 1 2 3 gives 3 2 1, and the inner swap then
            // gives 3 1 2.
            EXPECT_EQ(seen, (std::vector<seq>{{1, 2, 3}, {1, 3, 2}, {2, 1, 3}, {2, 3, 1}, {3, 2, 1}, {3, 1, 2}}));
        }
        macloset(mark);
    }
    close_recs_level(0);
    EXPECT_EQ(macro_loseg, top);
    EXPECT_EQ(cursinsts_start, nullptr);
}

TEST_F(IterationsTest, LevelsBeyondTheTablesAreRefusedAndErrorsReleaseEverything)
{
    char* top = macro_loseg;
    int limit_was = max_curse_recs_level;
    // With a limit of 2, levels 0 and 1 can be opened and level 2 is the first to be refused.
    max_curse_recs_level = 2;
    ASSERT_EQ(open_recs_level(), 0);
    char* tables_end = macro_loseg;
    curse_recs_level = 1;
    ASSERT_EQ(open_recs_level(), 1);
    // The start kept for level 1 is the top of memory before it took anything, which is where
    // level 0 ended.
    EXPECT_EQ(cursinsts_start[1], tables_end);
    // Memory taken beyond the tables, so that the clean-up has more than the tables themselves to
    // release.
    recs_take<int>(10);
    curse_recs_level = 2;
    char* before = macro_loseg;
    captured([] { EXPECT_TRUE(fails([] { open_recs_level(); })); });
    // the refusal wrote nothing: the error clean-up then took everything back
    EXPECT_EQ(curse_recs_level, 0);
    EXPECT_EQ(cursinsts_start, nullptr);
    EXPECT_EQ(cursinsts, nullptr);
    EXPECT_EQ(macro_loseg, top);
    EXPECT_NE(before, top);
    // an error after the loops' clean-up went below the tables: the top stays
    ASSERT_EQ(open_recs_level(), 0);
    // Puts the top back by hand, below the open tables. The reset must not raise it again to a
    // start kept for the level.
    macro_loseg = top;
    ramreset_after_curse_recs(0);
    EXPECT_EQ(macro_loseg, top);
    max_curse_recs_level = limit_was;
}

// --- routes through trees ----------------------------------------------------------------

static std::vector<int> route_of(const std::vector<short>& tree, route kind, int a, int b, bool terms)
{
    std::vector<short> list(static_cast<size_t>(nodz));
    // The return value is the number of nodes written; the cells of the list after them are not
    // part of the route.
    int n = travel_list(list.data(), tree.data(), kind, a, b, terms);
    return std::vector<int>(list.begin(), list.begin() + n);
}

static std::vector<int> ancestors(const std::vector<short>& tree, int v)
{
    // Starts with the node itself and ends with the root, where the climb must stop because the
    // root's cell holds no ancestor.
    std::vector<int> up{v};
    while (v != nt) up.push_back(v = tree[static_cast<size_t>(v)]);
    return up;
}

TEST_F(IterationsTest, RoutesFollowTheAncestorArray)
{
    std::mt19937 rng(5);
    for (int trial = 0; trial < 60; ++trial) {
        low_mark mark;
        memory_taxa(3 + static_cast<int>(rng() % 10));
        std::vector<short> tree = random_memory_tree(rng, trial % 2 ? 3 : 0);
        int top = tree[static_cast<size_t>(nt)];
        auto parent = [&](int v) { return static_cast<int>(tree[static_cast<size_t>(v)]); };
        auto in_clade = [&](int v, int n) {
            for (int u : ancestors(tree, v))
                if (u == n) return true;
            return false;
        };
        for (int n = 0; n < top; ++n) {
            // "up": the clade, n first, every node after its ancestor; "down" the reverse walk
            for (bool terms : {true, false}) {
                std::vector<int> up = route_of(tree, route::up, n, n, terms);
                std::set<int> clade;
                for (int v = 0; v < top; ++v)
                    if (in_clade(v, n) && (terms || v >= nt || v == n)) clade.insert(v);
                // The set alone would hide a node listed twice; together with the equal sizes
                // below, each node comes exactly once.
                ASSERT_EQ(std::set<int>(up.begin(), up.end()), clade);
                ASSERT_EQ(up.size(), clade.size());
                ASSERT_EQ(up[0], n);
                for (size_t i = 1; i < up.size(); ++i)
                    ASSERT_LT(std::find(up.begin(), up.end(), parent(up[i])) - up.begin(), static_cast<long>(i));
                if (!terms) {
                    // Asked without terminals, travel_list returns the same sequence for down as
                    // for up.
                    ASSERT_EQ(route_of(tree, route::down, n, n, false), up);
                }
            }
            ASSERT_EQ(route_of(tree, route::below, n, n, false), ancestors(tree, n));
            std::set<int> kids;
            for (int v = 0; v < top; ++v)
                if (v != nt && parent(v) == n) kids.insert(v);
            std::vector<int> des = route_of(tree, route::des, n, n, false);
            // A taxon has no descendants, so its route is the taxon itself.
            if (n < nt) ASSERT_EQ(des, std::vector<int>{n});
            else ASSERT_EQ(std::set<int>(des.begin(), des.end()), kids);
            // "path": adjacent steps from n to m through their common ancestor, no node twice
            int m = static_cast<int>(rng() % static_cast<unsigned>(top));
            std::vector<int> path = route_of(tree, route::path, n, m, false);
            std::vector<int> an = ancestors(tree, n), am = ancestors(tree, m);
            // The first node on the way up from n whose clade holds m. The way up includes n, so
            // this also works when n is m or an ancestor of m.
            int common = *std::find_if(an.begin(), an.end(), [&](int v) { return in_clade(m, v); });
            // Steps up from n, steps up from m, and one for the common node. In (0 (1 (2 (3 4))))
            // with nodes 5 to 8 from the root outwards, going from 1 to 3 meets at 6: 1 + 3 + 1 =
            // 5 nodes, namely 1 6 7 8 3.
            size_t expect = static_cast<size_t>((std::find(an.begin(), an.end(), common) - an.begin()) +
                                                (std::find(am.begin(), am.end(), common) - am.begin()) + 1);
            ASSERT_EQ(path.size(), expect) << n << " " << m;
            ASSERT_EQ(path.front(), n);
            ASSERT_EQ(path.back(), m);
            ASSERT_EQ(std::set<int>(path.begin(), path.end()).size(), path.size());
            for (size_t i = 1; i < path.size(); ++i)
                ASSERT_TRUE(parent(path[i]) == path[i - 1] || parent(path[i - 1]) == path[i]);
        }
    }
}
