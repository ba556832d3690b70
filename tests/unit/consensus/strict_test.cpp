// The group table and the strict consensus against a plain oracle on random
// trees: the groups of every tree as sets of included taxa, intersected (strict)
// or counted (group table). Both strict algorithms must give the same tree.
#include "oracle.h"
#include "consensus/groups.h"
#include "consensus/strict.h"
#include "data/data.h"
#include "optim/weights.h"
#include "shell/arena.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include "trees/treeread.h"
#include <map>

// Turns each consensus tree back into sets of taxa and compares those with sets gathered directly
// from the input trees. The first test stores its trees with stortree, then runs dostrict once for
// each value of use_low_budget_only on the same input. The second drives the group table by hand,
// in the order alloc_group_tables, initmpbits, addgroups for each tree, formtree. Much of the
// input passes through globals such as bistree, consnt and gsmincount, which must be set before
// the call that reads them.
TEST_F(ConsensusTest, StrictEqualsIntersectionOfGroupsForBothAlgorithms)
{
    for (int round = 0; round < 250; ++round) {
        int taxa = 4 + static_cast<int>(rng() % 37);
        // The random sizes run from 4 to 40 taxa and fill at most two 32-bit words; 70 needs a
        // third.
        if (round % 25 == 0) taxa = 70;  // sets of three words
        make_data(taxa);
        int ntrees = 1 + static_cast<int>(rng() % 6);
        bool missing = round % 4 == 1;
        bool collapse = round % 3 == 2;
        // Round 8k+5 is also a round with missing taxa (5 % 4 is 1), so sharing is switched off in
        // half of those rounds: round 1 ignores unshared taxa, round 5 keeps them.
        ignore_unshared_taxa = round % 8 != 5;
        collapse_consensuses = collapse;
        mark_supported = rule_by_taxa;
        std::vector<tree_t> trees;
        for (int i = 0; i < ntrees; ++i) {
            // About a quarter of the later trees are copies of an earlier one. The test of i comes
            // first because the modulo would divide by zero while the vector is empty.
            if (i && rng() % 4 == 0) trees.push_back(trees[rng() % trees.size()]);
            else trees.push_back(canonical_random(round % 2 ? 0.3 : 0.0, missing ? 0.9 : 1.0));
        }
        for (int i = 0; i < ntrees; ++i) stortree(trees[static_cast<size_t>(i)].data());
        std::vector<signed char> tsel(static_cast<size_t>(ntrees), 1);
        // Deselecting one tree only when there are three or more leaves at least two to intersect.
        if (ntrees > 2) tsel[rng() % tsel.size()] = -1;
        std::vector<signed char> user(static_cast<size_t>(nodz), 0);
        for (int t = 0; t < nt; ++t)
            if (rng() % 10 == 0) user[static_cast<size_t>(t)] = 1;

        // the oracle
        std::vector<signed char> excl = user;
        // A zero in a taxon's slot means that the tree lacks it; one selected tree lacking it is
        // enough to exclude it.
        if (ignore_unshared_taxa)
            for (int i = 0; i < ntrees; ++i)
                if (tsel[static_cast<size_t>(i)] > 0)
                    for (int t = 0; t < nt; ++t)
                        if (!trees[static_cast<size_t>(i)][static_cast<size_t>(t)]) excl[static_cast<size_t>(t)] = 1;
        int included = 0;
        for (int t = 0; t < nt; ++t) included += excl[static_cast<size_t>(t)] <= 0;
        if (included < 2) continue;
        std::set<group_t> common;
        bool first = true;
        for (int i = 0; i < ntrees; ++i) {
            if (tsel[static_cast<size_t>(i)] <= 0) continue;
            auto g = groups_of(trees[static_cast<size_t>(i)], excl, collapse);
            // The first selected tree seeds the intersection, since one started from the empty set
            // would stay empty.
            if (first) common = g;
            else {
                std::set<group_t> both;
                for (auto& x : common)
                    if (g.count(x)) both.insert(x);
                common = both;
            }
            first = false;
        }
        common = informative(common, included);

        tree_t results[2];
        for (int algo = 0; algo < 2; ++algo) {
            use_low_budget_only = algo;
            // dostrict gets a writable pointer to the flags, so each algorithm starts from a fresh
            // copy of the user's marks.
            std::vector<signed char> flags = user;
            tree_t result(static_cast<size_t>(nodz), 0);
            char* lo = losegis();
            char* hi = hisegis();
            excluding_taxa = 0;
            dostrict(mem_tree, result.data(), ntrees, tsel.data(), flags.data(), 0);
            EXPECT_EQ(lo, losegis());
            EXPECT_EQ(hi, hisegis());
            EXPECT_STREQ("", ram_check());
            for (int t = 0; t < nt; ++t)
                if (excl[static_cast<size_t>(t)] > 0) {
                    EXPECT_EQ(0, result[static_cast<size_t>(t)]) << "taxon " << t;
                }
            // Nothing is excluded here: the excluded taxa were just checked to be absent from the
            // result.
            std::vector<signed char> none(static_cast<size_t>(nodz), 0);
            EXPECT_EQ(common, informative(groups_of(result, none, false), included)) << "round " << round << " algo " << algo;
            tree_t again = result;
            reset_nodz(again.data(), nullptr);
            // Slot nt holds the end of the used node numbers. Both arrays are cut there, so that
            // only real nodes are compared, and reset_nodz has already run on the full length.
            result.resize(static_cast<size_t>(result[static_cast<size_t>(nt)]));
            again.resize(result.size());
            EXPECT_EQ(result, again) << "not canonical, round " << round;
            results[algo] = result;
        }
        EXPECT_EQ(results[0], results[1]) << "round " << round;
        TearDown();
        SetUp();
    }
}

// Every group of many trees stored and counted: the table grows past its first
// nodz entries, the counts are the numbers of trees holding each group, and
// the majority groups form the expected tree.
TEST_F(ConsensusTest, GroupTableCountsEveryGroupAndGrowsInPlace)
{
    make_data(20);
    collapse_consensuses = 0;
    const int ntrees = 30;
    std::vector<tree_t> trees;
    for (int i = 0; i < ntrees; ++i) trees.push_back(canonical_random(i % 2 ? 0.2 : 0.0, 1.0));
    std::vector<signed char> none(static_cast<size_t>(nodz), 0);
    std::map<group_t, int> freq;
    for (auto& t : trees)
        for (auto& g : informative(groups_of(t, none, false), nt)) ++freq[g];

    char* lo = losegis();
    char* hi = hisegis();
    consnt = nt;
    excluding_taxa = 0;
    alloc_group_tables();
    initmpbits(nullptr);
    for (auto& t : trees) {
        bistree = t.data();
        addgroups(nullptr);
    }
    EXPECT_GT(gsnum, nodz);
    std::map<group_t, int> counted;
    for (int g = 0; g < gsnum; ++g) {
        // Taxon t is bit t % 32 of word t / 32, and reading the bits in increasing t gives the
        // sorted order that the map keys need.
        group_t set;
        for (int t = 0; t < nt; ++t)
            if (gsbits[g][t / 32] >> (t % 32) & 1) set.push_back(t);
        EXPECT_EQ(gsstored[g].size, static_cast<int>(set.size()));
        if (gsstored[g].size == nt) continue;
        // Checked before the assignment, which would silently overwrite the first count.
        EXPECT_EQ(0, counted.count(set)) << "stored twice";
        counted[set] = gsstored[g].count;
    }
    EXPECT_EQ(freq, counted);

    // node sets without recursion equal the recursive ones
    bistree = trees[3].data();
    nodcnt = bistree[nt];
    dobis(nt);
    std::vector<std::vector<uint32_t>> fast;
    // The sets are copied because curse_dobis is read back from the same nodbits.
    for (int v = nt; v < nodcnt; ++v) fast.emplace_back(nodbits[v], nodbits[v] + bitwords + 1);
    curse_dobis(nt);
    for (int v = nt; v < nodcnt; ++v)
        EXPECT_EQ(fast[static_cast<size_t>(v - nt)], std::vector<uint32_t>(nodbits[v], nodbits[v] + bitwords + 1));

    // With 30 trees this is 16. Two groups found in 16 trees each share at least 32 - 30 = 2
    // trees, so they are compatible and all majority groups fit on one tree.
    gsmincount = ntrees / 2 + 1;
    std::vector<int32_t> counts(static_cast<size_t>(nodz), 0);
    tree_t result(static_cast<size_t>(nodz), 0);
    formtree(result.data(), counts.data(), nullptr);
    // The tables are released only after formtree has used them; result and counts are vectors and
    // outlive the reset.
    loset(lo);
    hiset(hi);
    std::set<group_t> majority;
    for (auto& [g, n] : freq)
        if (n >= gsmincount) majority.insert(g);
    EXPECT_EQ(majority, informative(groups_of(result, none, false), nt));
    for (int v = nt + 1; v < result[static_cast<size_t>(nt)]; ++v) EXPECT_GE(counts[static_cast<size_t>(v)], gsmincount);
}
