// PCR values, leaf stability indices and the triplet tables against a plain
// count over every triplet: the resolution of a, b, c in a tree is the pair
// whose common ancestor lies deepest (none when all three meet at one node).
#include "oracle.h"
#include "consensus/consensus_state.h"
#include "consensus/pcr.h"
#include "data/data.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <array>

namespace {

// Counts the steps up to the root nt, which itself has depth 0; the climb ends only if v is in the
// tree.
int depth(const tree_t& t, int v)
{
    int d = 0;
    while (v != nt) v = t[static_cast<size_t>(v)], ++d;
    return d;
}

// Lifts the deeper of the two to the level of the other, then climbs with both until they meet. da
// follows a all the way, so at the end it is the depth of the common ancestor.
int lca_depth(const tree_t& t, int a, int b)
{
    int da = depth(t, a), db = depth(t, b);
    while (da > db) a = t[static_cast<size_t>(a)], --da;
    while (db > da) b = t[static_cast<size_t>(b)], --db;
    while (a != b) a = t[static_cast<size_t>(a)], b = t[static_cast<size_t>(b)], --da;
    return da;
}

// 1: a outside, 2: b outside, 3: c outside, 0: unresolved.
int resolution(const tree_t& t, int a, int b, int c)
{
    // Of the three depths at least two are equal, so at most one pair is strictly deepest. With ab
    // = 2 and ac = bc = 1, c is outside and the answer is 3; three equal depths mean one shared
    // node and give 0.
    int ab = lca_depth(t, a, b), ac = lca_depth(t, a, c), bc = lca_depth(t, b, c);
    if (ab > ac && ab > bc) return 3;
    if (ac > ab && ac > bc) return 2;
    if (bc > ab && bc > ac) return 1;
    return 0;
}

struct oracle_counts {
    std::vector<std::array<int, 4>> answers;  // per triplet in i < j < k order
};

// Counts the trees by their resolution code: slot 0 holds the trees that leave the triplet
// unresolved, slots 1 to 3 those that put i, j or k outside. The four slots add up to the number
// of trees.
std::array<int, 4> answers_of(const std::vector<tree_t>& trees, int i, int j, int k)
{
    std::array<int, 4> c = {0, 0, 0, 0};
    for (const tree_t& t : trees) ++c[static_cast<size_t>(resolution(t, i, j, k))];
    return c;
}

// Sets up by hand the state the PCR routines work from, with every tree and taxon selected. It
// must come before pcr_alloc_tables and pcr_reduce_trees. The trees are stored first because the
// size of the tree selection depends on trees_in_mem.
void take_all(const std::vector<tree_t>& trees)
{
    trees_in_mem = 0;
    for (const tree_t& t : trees) stortree(t.data());
    pcr_ntrees = static_cast<int>(trees.size());
    pcr_treesel = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    pcr_taxsel = zlo_alloc<signed char>(static_cast<uint32_t>(nt + 1));
    for (int k = 0; k < trees_in_mem; ++k) pcr_treesel[k] = 1;
    for (int t = 0; t < nt; ++t) pcr_taxsel[t] = 1;
    pcr_ntax = nt;
    pcr_worstn = 0;
    untouchable = nullptr;
}

}  // namespace

TEST_F(ConsensusTest, PcrValuesAndStabilityAgainstEveryTriplet)
{
    for (int round = 0; round < 40; ++round) {
        // A new fixture for each round, so that data and trees of the last one do not carry over;
        // nt is read only after make_data has set it.
        TearDown();
        SetUp();
        make_data(4 + static_cast<int>(rng() % 12));
        int n = nt;
        std::vector<tree_t> trees;
        int ntrees = 1 + static_cast<int>(rng() % 5);
        // Every third round passes 0 for poly; the others pass 0.3.
        for (int i = 0; i < ntrees; ++i) trees.push_back(canonical_random(round % 3 ? 0.3 : 0.0, 1.0));
        std::vector<double> pcr(static_cast<size_t>(n), 0), lsi(static_cast<size_t>(n), 0);
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j)
                for (int k = j + 1; k < n; ++k) {
                    std::array<int, 4> c = answers_of(trees, i, j, k);
                    // Unresolved trees are left out of the ranking but still count in ntrees.
                    // After sorting, r[2] is the most frequent resolution and r[1] the runner-up.
                    std::array<int, 3> r = {c[1], c[2], c[3]};
                    std::sort(r.begin(), r.end());
                    double p = r[2] == ntrees ? 1 : 0;
                    // Lead of the best resolution over the second: 5 trees split 3, 1, 0 with one
                    // unresolved give (3 - 1) / 5 = 0.4.
                    double l = r[2] == ntrees ? 1.0 : static_cast<double>(r[2] - r[1]) / ntrees;
                    for (int u : {i, j, k}) {
                        pcr[static_cast<size_t>(u)] += p;
                        lsi[static_cast<size_t>(u)] += l;
                    }
                }
        // Number of triplets that include a given taxon, the pairs of the other n - 1: with 4
        // taxa, 3 * 2 / 2 = 3.
        double per = (n - 1) * (n - 2) / 2.0;
        // Way 0 counts triplets directly, way 1 computes stability and way 2 infers triplets,
        // which needs its own flag when the tables are allocated. Ways 0 and 2 must give the same
        // PCR values.
        for (int way = 0; way < 3; ++way) {
            take_all(trees);
            pcr_alloc_tables(n, 0, way == 2);
            pcr_reduce_trees();
            if (way == 0) pcr_check_triplets(0, 100);
            else if (way == 1) pcr_check_stability();
            else pcr_check_triplets_inferring(0);
            const std::vector<double>& want = way == 1 ? lsi : pcr;
            for (int t = 0; t < n; ++t)
                EXPECT_NEAR(want[static_cast<size_t>(t)] / per, pcr_values[t], 1e-12) << "round " << round << " way " << way;
        }
        // the worst-N filter keeps the N lowest distinct values below 1, ties included
        for (int N = 1; N <= 3; ++N) {
            take_all(trees);
            // Set after take_all, which puts the filter back to 0.
            pcr_worstn = N;
            pcr_alloc_tables(n, 0, 0);
            pcr_reduce_trees();
            pcr_check_triplets(0, 100);
            std::vector<double> below;
            // The sums in pcr are whole counts of triplets, so the exact comparison finds
            // duplicates reliably.
            for (double v : pcr)
                if (v / per < 1 && std::find(below.begin(), below.end(), v) == below.end()) below.push_back(v);
            std::sort(below.begin(), below.end());
            // With N = 2, per = 3 and counts 0, 1, 2, 3, the cut is 1/3, and the taxa at 2/3 and 1
            // must read -1. With N or fewer distinct values below 1 the cut is 1.0 and no taxon is
            // dropped.
            double cut = static_cast<int>(below.size()) > N ? below[static_cast<size_t>(N - 1)] / per : 1.0;
            for (int t = 0; t < n; ++t) {
                double v = pcr[static_cast<size_t>(t)] / per;
                if (v > cut) EXPECT_EQ(-1, pcr_values[t]) << "round " << round;
                else EXPECT_NEAR(v, pcr_values[t], 1e-12) << "round " << round;
            }
        }
    }
}

// The table of shared triplets at a frequency, and values recounted from it
// over the units left after pruning.
TEST_F(ConsensusTest, PcrTripletTablesAndRecountedValues)
{
    for (int round = 0; round < 30; ++round) {
        TearDown();
        SetUp();
        make_data(5 + static_cast<int>(rng() % 10));
        int n = nt;
        std::vector<tree_t> trees;
        int ntrees = 2 + static_cast<int>(rng() % 6);
        for (int i = 0; i < ntrees; ++i) trees.push_back(canonical_random(0.2, 1.0));
        int percent = round % 2 ? 100 : 50 + static_cast<int>(rng() % 40);
        // Below 100 percent a resolution needs more than that share: 6 trees at 50 percent need 4.
        // At 100 the same formula would ask for one tree more than there are, hence the separate
        // case.
        int need = percent >= 100 ? ntrees : ntrees * percent / 100 + 1;
        take_all(trees);
        pcr_alloc_tables(n, 1, 0);
        pcr_reduce_trees();
        pcr_check_triplets(1, percent);
        EXPECT_EQ(need, pcr_mintrees);
        std::vector<unsigned char> pruned(static_cast<size_t>(n), 0);
        for (int u = 0; u < n; ++u) pruned[static_cast<size_t>(u)] = rng() % 4 == 0;
        int left = 0;
        for (int u = 0; u < n; ++u) left += !pruned[static_cast<size_t>(u)];
        std::vector<int> count(static_cast<size_t>(n), 0);
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j)
                for (int k = j + 1; k < n; ++k) {
                    std::array<int, 4> c = answers_of(trees, i, j, k);
                    // need is more than half the trees, so at most one resolution of a triplet can
                    // reach it.
                    bool shared = std::max(c[1], std::max(c[2], c[3])) >= need;
                    if (!shared || pruned[static_cast<size_t>(i)] || pruned[static_cast<size_t>(j)] ||
                        pruned[static_cast<size_t>(k)])
                        continue;
                    for (int u : {i, j, k}) ++count[static_cast<size_t>(u)];
                }
        // Each taxon is its own unit here. The pruning is entered after the table is built and
        // before the values are recounted from it.
        for (int u = 0; u < n; ++u) {
            pcr_pruned[u] = pruned[static_cast<size_t>(u)];
            pcr_unitmap[u] = static_cast<short>(u);
        }
        pcr_vals_short_list(left);
        // With one or two units left there are no triplets and per is 0; the value expected for an
        // unpruned unit is then 0, without a division.
        double per = (left - 1) * (left - 2) / 2.0;
        for (int u = 0; u < n; ++u) {
            if (pruned[static_cast<size_t>(u)]) EXPECT_EQ(-1, pcr_values[u]);
            else EXPECT_NEAR(per > 0 ? count[static_cast<size_t>(u)] / per : 0, pcr_values[u], 1e-12) << "round " << round;
        }
    }
}
