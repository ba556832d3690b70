// Tree comparisons against independent computations on random trees:
// Robinson-Foulds distances from split sets compared directly, groups of one
// tree absent from another by both algorithms, node correspondences, and the
// coefficients of the dummy characters on trees compared with themselves.
#include "oracle.h"
#include "consensus/compare.h"
#include "consensus/groups.h"
#include "data/data.h"
#include "optim/dummies.h"
#include "optim/weights.h"
#include "shell/arena.h"
#include "shell/output.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include "trees/treeread.h"
#include <algorithm>
#include <map>

namespace {

// The tests set global options of the program and store trees under fixed buffer positions, so a
// round that is to be followed by another ends with TearDown() and SetUp() called by hand,
// preceded by restore() where one of its options was changed.
struct CompareTest : ConsensusTest {
    // One flag per taxon, in a vector of nodz entries of which only the first nt can be set. With
    // every = 8 about one taxon in eight is left out; 0 leaves out none, and is tested first so
    // that the remainder is never taken by zero.
    std::vector<signed char> random_exclusions(int every)
    {
        std::vector<signed char> excl(static_cast<size_t>(nodz), 0);
        for (int t = 0; t < nt; ++t)
            if (every && rng() % static_cast<unsigned>(every) == 0) excl[static_cast<size_t>(t)] = 1;
        return excl;
    }
    // Assigns fixed values, not ones saved beforehand. A test that changes any other global has to
    // put it back itself, as the rough-frequency test does with maxgpprop and the two weights.
    void restore()
    {
        use_low_budget_only = 0;
        ignore_unshared_taxa = 1;
        collapse_consensuses = 1;
        mark_supported = rule_1;
        outgroup = 0;
        compcont = 0;
    }
};

// The splits of a tree over the taxa of shared: rooted, the taxa below each
// node; unrooted, the side without the outgroup. Only those that are not a
// single taxon nor (nearly) all of them.
std::set<group_t> splits(const tree_t& t, const std::vector<char>& shared, bool rooted, int og)
{
    int n = static_cast<int>(std::count(shared.begin(), shared.end(), 1));
    std::vector<std::vector<int>> below(static_cast<size_t>(nodz));
    for (int x = 0; x < nt; ++x) {
        if (!shared[static_cast<size_t>(x)]) continue;
        // An entry of a tree holds the parent of that taxon or node, and nt is the root. The climb
        // stops before the root, whose set would hold every shared taxon.
        for (int v = t[static_cast<size_t>(x)]; v != nt; v = t[static_cast<size_t>(v)])
            below[static_cast<size_t>(v)].push_back(x);
    }
    std::set<group_t> out;
    for (auto& side : below) {
        group_t s = side;
        std::sort(s.begin(), s.end());
        // Without a root, a set and its complement are the same split, so the side lacking og
        // stands for both. With shared taxa 0-5 and og 0, {0,1,2} becomes {3,4,5}; if another node
        // holds {3,4,5}, the set keeps a single entry.
        if (!rooted && std::binary_search(s.begin(), s.end(), og)) {
            group_t rest;
            for (int x = 0; x < nt; ++x)
                if (shared[static_cast<size_t>(x)] && !std::binary_search(s.begin(), s.end(), x)) rest.push_back(x);
            s = rest;
        }
        int size = static_cast<int>(s.size());
        // For n = 6 this keeps sizes 2 to 5 when rooted and 2 to 4 when unrooted, where a side of
        // 5 would only cut off one taxon. Unused nodes, with empty lists, drop out here too.
        if (size >= 2 && size <= n - (rooted ? 1 : 2)) out.insert(s);
    }
    return out;
}

// Counts the splits held by one tree alone and divides by a maximum. Not rescaled, that is the
// number of splits in two fully resolved trees: for n = 10, 2 * 10 - 4 = 16 rooted and 2 * 10 - 6
// = 14 unrooted. Rescaled, it is the number of splits the two trees really have.
double rf_oracle(const tree_t& a, const tree_t& b, const std::vector<signed char>& excl, bool rooted, bool rescaled,
                 int og)
{
    std::vector<char> shared(static_cast<size_t>(nt), 0);
    for (int x = 0; x < nt; ++x)
        shared[static_cast<size_t>(x)] = a[static_cast<size_t>(x)] && b[static_cast<size_t>(x)] && excl[static_cast<size_t>(x)] <= 0;
    int n = static_cast<int>(std::count(shared.begin(), shared.end(), 1));
    // Below these sizes no split can pass the limits in splits(). The return also keeps the
    // unscaled denominator at 2 or more, so den can be zero only when rescaling two trees without
    // splits.
    if (n < (rooted ? 3 : 4)) return 0;
    auto sa = splits(a, shared, rooted, og), sb = splits(b, shared, rooted, og);
    int differ = 0;
    for (auto& s : sa) differ += !sb.count(s);
    for (auto& s : sb) differ += !sa.count(s);
    double den = rescaled ? static_cast<double>(sa.size() + sb.size()) : 2.0 * n - (rooted ? 4 : 6);
    return den > 0 ? differ / den : 1.0;
}

}  // namespace

TEST_F(CompareTest, RobinsonFouldsEqualsSplitSetsComparedDirectly)
{
    unsigned char quiet = silent;
    silent = 7;  // the warnings about taxa of one tree only
    for (int round = 0; round < 120; ++round) {
        make_data(10 + static_cast<int>(rng() % 191));
        bool missing = round % 3 == 1;
        tree_t a = canonical_random(round % 2 ? 0.3 : 0.0, missing ? 0.9 : 1.0);
        // About one round in five compares a tree with its own copy, so that a distance of zero is
        // met as well.
        tree_t b = rng() % 5 ? canonical_random(round % 4 ? 0.2 : 0.0, missing ? 0.9 : 1.0) : a;
        stortree(a.data());
        stortree(b.data());
        std::vector<signed char> excl = random_exclusions(round % 4 == 2 ? 8 : 0);
        int og = static_cast<int>(rng() % static_cast<unsigned>(nt));
        // The outgroup must be a taxon the comparison includes: splits() chooses sides by it, and
        // with an absent one the two sides of a split would stay as two entries. The search moves
        // on from a random taxon and wraps round at nt.
        while (!a[static_cast<size_t>(og)] || !b[static_cast<size_t>(og)] || excl[static_cast<size_t>(og)] > 0)
            og = (og + 1) % nt;
        outgroup = og;
        for (int rooted = 0; rooted < 2; ++rooted)
            for (int rescaled = 0; rescaled < 2; ++rescaled) {
                // The low mark of the arena is read before and after the call, which has to leave
                // it unchanged.
                char* lo = losegis();
                double got = robinson_foulds_on_low_budget(0, 1, excl.data(), rooted, rescaled);
                EXPECT_EQ(lo, losegis());
                EXPECT_NEAR(rf_oracle(a, b, excl, rooted, rescaled, og), got, 1e-12)
                    << "round " << round << " rooted " << rooted << " rescaled " << rescaled;
            }
        if (a == b) {
            EXPECT_EQ(0.0, robinson_foulds_on_low_budget(0, 1, nullptr, 1, 0));
        }
        restore();
        // Each round refers to its trees as 0 and 1, so the trees of this round must be gone
        // before the next pair is stored.
        TearDown();
        SetUp();
    }
    silent = quiet;
}

TEST_F(CompareTest, GroupsAbsentFromAnotherTreeByBothAlgorithms)
{
    for (int round = 0; round < 200; ++round) {
        make_data(4 + static_cast<int>(rng() % 40));
        // In rounds 3, 8, 13 and so on taxa lacking from one tree stay in the comparison; in the
        // others they are excluded below.
        ignore_unshared_taxa = round % 5 != 3;
        bool missing = round % 3 == 1;
        bool collapse = round % 4 == 2;
        collapse_consensuses = collapse;
        mark_supported = rule_by_taxa;
        tree_t m = canonical_random(0.2, missing ? 0.85 : 1.0);
        tree_t n = rng() % 4 ? canonical_random(0.2, missing ? 0.85 : 1.0) : m;
        stortree(m.data());
        stortree(n.data());
        std::vector<signed char> user = random_exclusions(round % 2 ? 9 : 0);
        // The oracle works with the user's exclusions plus the unshared taxa. The functions under
        // test are handed the user's alone and must find the unshared ones themselves.
        std::vector<signed char> excl = user;
        for (int t = 0; t < nt; ++t)
            if (ignore_unshared_taxa && (!m[static_cast<size_t>(t)] || !n[static_cast<size_t>(t)])) excl[static_cast<size_t>(t)] = 1;
        int included = 0;
        for (int t = 0; t < nt; ++t) included += excl[static_cast<size_t>(t)] <= 0;
        if (included >= 2) {
            auto gm = informative(groups_of(m, excl, collapse), included);
            auto gn = groups_of(n, excl, collapse);
            std::map<group_t, int> want;
            for (auto& g : gm) {
                if (gn.count(g)) continue;
                bool conflict = false;
                for (auto& h : gn) conflict = conflict || incompatible(g, h);
                // A group of the first tree that the second lacks has value 1 if some group of the
                // second contradicts it, and 2 if the second is merely less resolved there. For
                // instance, {1,2} gets 1 against {2,3}, but 2 if the second tree only has {1,2,3}.
                want[g] = conflict ? 1 : 2;
            }
            std::vector<signed char> flags = user;
            tree_t bits(static_cast<size_t>(nodz), 0), lists(static_cast<size_t>(nodz), 0);
            std::vector<int32_t> values(static_cast<size_t>(nodz), 0);
            shortset(issupp, nodz, 1);
            dogroupsin(0, 1, bits.data(), flags.data(), values.data());
            // Entry nt holds the first unused node number. Cutting the array there leaves only the
            // tree itself for the exact comparison with the node-list result below.
            bits.resize(static_cast<size_t>(bits[static_cast<size_t>(nt)]));
            std::map<group_t, int> got;
            for (auto& [g, v] : nodes_of(bits)) got[g] = values[static_cast<size_t>(v)];
            EXPECT_EQ(want, got) << "round " << round;
            // The flags are passed as writable, so the second algorithm starts again from the
            // user's own exclusions.
            flags = user;
            use_low_budget_only = 1;
            dogroupsin_low_budget(0, 1, lists.data(), flags.data());
            lists.resize(static_cast<size_t>(lists[static_cast<size_t>(nt)]));
            EXPECT_EQ(bits, lists) << "round " << round;
            EXPECT_STREQ("", ram_check());
        }
        restore();
        TearDown();
        SetUp();
    }
}

TEST_F(CompareTest, NodeCorrespondencesMatchEqualTaxonSets)
{
    for (int round = 0; round < 100; ++round) {
        make_data(5 + static_cast<int>(rng() % 50));
        tree_t a = canonical_random(0.2, round % 3 ? 1.0 : 0.85);
        tree_t b = rng() % 3 ? canonical_random(0.2, round % 3 ? 1.0 : 0.85) : a;
        std::map<group_t, int> in_a;
        for (auto& [g, v] : nodes_of(a)) in_a[g] = v;
        group_t all_a;
        for (int t = 0; t < nt; ++t)
            if (a[static_cast<size_t>(t)]) all_a.push_back(t);
        // The root is entered by hand under the full set of taxa of a, so the root of b matches nt
        // when both trees have the same taxa.
        in_a[all_a] = nt;
        std::vector<short> out(static_cast<size_t>(nodz), 0);
        do_node_equivalences(a.data(), b.data(), out.data(), nullptr, 0);
        int lacking = 0;
        std::vector<group_t> below(static_cast<size_t>(nodz));
        for (int x = 0; x < nt; ++x)
            if (b[static_cast<size_t>(x)])
                for (int v = b[static_cast<size_t>(x)];; v = b[static_cast<size_t>(v)]) {
                    // Storing before the test for nt puts the taxa in the root's list too, unlike
                    // the climb in splits(). Taxa come in ascending order, so each list is sorted
                    // and can be looked up directly as a key.
                    below[static_cast<size_t>(v)].push_back(x);
                    if (v == nt) break;
                }
        for (int v = nt; v < b[static_cast<size_t>(nt)]; ++v) {
            auto it = in_a.find(below[static_cast<size_t>(v)]);
            int want = it == in_a.end() ? -1 : it->second;
            EXPECT_EQ(want, out[static_cast<size_t>(v)]) << "round " << round << " node " << v;
            // Counts the nodes of b, its root included, whose set of taxa is not found in a;
            // in_one_not_other() must return the same number.
            lacking += want < 0;
        }
        // A taxon corresponds to itself when both trees have it, and otherwise to -1.
        for (int t = 0; t < nt; ++t)
            EXPECT_EQ(a[static_cast<size_t>(t)] && b[static_cast<size_t>(t)] ? t : -1, out[static_cast<size_t>(t)]);
        EXPECT_EQ(lacking, in_one_not_other(a.data(), b.data()));
        TearDown();
        SetUp();
    }
}

// A tree's groups fit itself perfectly; a bush has nothing to fit; the
// symmetric coefficient does not depend on the order of the trees.
TEST_F(CompareTest, DummyCoefficientsOfTreesAgainstThemselves)
{
    make_data(30);
    tree_t a = canonical_random(0.2, 1.0), b = canonical_random(0.0, 1.0);
    tree_t bush(static_cast<size_t>(nodz), 0);
    mkbush(bush.data());
    // The order of storing fixes the numbers used below: 0 is a, 1 is b and 2 is the bush.
    for (auto* t : {&a, &b, &bush}) stortree(t->data());
    EXPECT_DOUBLE_EQ(1.0, distortion_coefficient(0, 0, nullptr));
    EXPECT_DOUBLE_EQ(1.0, symmetric_coefficient(1, 1, nullptr));
    EXPECT_DOUBLE_EQ(symmetric_coefficient(0, 1, nullptr), symmetric_coefficient(1, 0, nullptr));
    double d = distortion_coefficient(0, 1, nullptr);
    EXPECT_GE(d, 0.0);
    EXPECT_LT(d, 1.0);
    // the bush holds no group: its own coefficient has no denominator; on it
    // every group of another tree takes its most steps
    EXPECT_DOUBLE_EQ(1.0, distortion_coefficient(2, 0, nullptr));
    EXPECT_DOUBLE_EQ(0.0, distortion_coefficient(0, 2, nullptr));
    EXPECT_STREQ("", ram_check());
}

// Rough recovery: for each group of the reference tree and each tree, the
// best similarity over the tree's internal nodes, computed here from the
// sets of taxa below every node with the limits and weights written out.
TEST_F(CompareTest, RoughFrequenciesEqualBestSimilarityOverNodes)
{
    const double props[] = {0.333, 0.5, 0.2};
    for (int round = 0; round < 60; ++round) {
        make_data(5 + static_cast<int>(rng() % 60));
        maxgpprop = props[round % 3];
        // The two weights run through their six combinations in six rounds: 1,1 then 2,1 then 1,2
        // then 2,2 then 1,3 then 2,3.
        wtinside = 1 + round % 2;
        wtoutside = 1 + round / 2 % 3;
        int ntrees = 1 + static_cast<int>(rng() % 4);
        std::vector<tree_t> trees;
        // One tree more than ntrees is stored, as tree 0 is the reference.
        for (int i = 0; i <= ntrees; ++i) {
            trees.push_back(canonical_random(0.25, round % 3 == 1 ? 0.85 : 1.0));
            stortree(trees.back().data());
        }
        std::vector<signed char> excl = random_exclusions(round % 2 ? 7 : 0);
        std::vector<signed char> sel(static_cast<size_t>(trees_in_mem), 1);
        // Every fourth round the reference is also one of the trees searched, where each of its
        // groups finds itself.
        sel[0] = static_cast<signed char>(round % 4 ? 0 : 1);
        // taxa below every node of a tree, left-out taxa aside
        auto below = [&](const tree_t& t) {
            std::vector<std::set<int>> out(static_cast<size_t>(nodz));
            for (int x = 0; x < nt; ++x)
                if (t[static_cast<size_t>(x)] && excl[static_cast<size_t>(x)] <= 0)
                    for (int v = t[static_cast<size_t>(x)];; v = t[static_cast<size_t>(v)]) {
                        out[static_cast<size_t>(v)].insert(x);
                        if (v == nt) break;
                    }
            return out;
        };
        const tree_t& R = trees[0];
        auto rsets = below(R);
        int N = static_cast<int>(rsets[static_cast<size_t>(nt)].size());
        std::vector<double> want(static_cast<size_t>(nodz), 0.0);
        for (size_t i = 0; i < trees.size(); ++i) {
            if (!sel[i]) continue;
            auto tsets = below(trees[i]);
            // The reference root is left out as a group, but the root of the searched tree is a
            // candidate below.
            for (int g = nt + 1; g < R[static_cast<size_t>(nt)]; ++g) {
                const std::set<int>& G = rsets[static_cast<size_t>(g)];
                int s = static_cast<int>(G.size());
                // The products are cut down to whole taxa: with a proportion of 0.333, s = 10 and
                // N = 30, La is 3 and Lr is 6.
                int La = static_cast<int>(maxgpprop * s), Lr = static_cast<int>(maxgpprop * (N - s));
                double best = 0;
                for (int h = nt; h < trees[i][static_cast<size_t>(nt)]; ++h) {
                    const std::set<int>& H = tsets[static_cast<size_t>(h)];
                    int t = static_cast<int>(H.size()), B = 0;
                    for (int x : H) B += static_cast<int>(G.count(x));
                    // Sizes alone can rule a node out: at least t - s of its taxa lie outside G,
                    // or at least s - t of G are lacking from it. The limits below would reject
                    // the same nodes.
                    if (t >= s ? t - s > Lr : s - t > La) continue;
                    int A = s - B, Ra = t - B;
                    if (!B || A > La || A > Lr || Ra > La || Ra > Lr) continue;
                    // M is the smaller of the taxa in both sets and, where the trees have the same
                    // taxa, those in neither. With N = 30, s = 10, t = 11 and B = 9, it is min(9,
                    // 18) = 9, A is 1 and Ra is 2, so unit weights give 9 / 12 = 0.75.
                    int M = std::min(B, N - s - t + B);
                    double den = M + wtoutside * Ra + wtinside * A;
                    best = std::max(best, den > 0 ? M / den : 1.0);
                }
                // The best values are added over the chosen trees, not averaged: a group present
                // unchanged in three of them gets 3.
                want[static_cast<size_t>(g)] += best;
            }
        }
        std::vector<double> got(static_cast<size_t>(nodz), 0.0);
        do_rough_frequencies(0, sel.data(), excl.data(), got.data());
        for (int g = nt + 1; g < R[static_cast<size_t>(nt)]; ++g)
            EXPECT_NEAR(want[static_cast<size_t>(g)], got[static_cast<size_t>(g)], 1e-12) << "round " << round << " node " << g;
        EXPECT_STREQ("", ram_check());
        maxgpprop = 0.333;
        wtinside = wtoutside = 1;
        TearDown();
        SetUp();
    }
}
