// Majority rule, frequency differences and combinable components against a
// plain oracle on random trees: the groups of every tree counted as sets of
// included taxa. The node-list majority rule must give the very tree (and
// counts) of the bit-set one, with missing taxa and reference trees.
#include "oracle.h"
#include "consensus/freqs.h"
#include "consensus/groups.h"
#include "data/data.h"
#include "optim/weights.h"
#include "shell/arena.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include "trees/treeread.h"
#include <map>

namespace {

using counted_t = std::map<group_t, int>;

enum class method { majority, freqdifs, comcomp };

// One input for both the oracle and the program. A tree takes part when its tsel is above 0; ref
// is the tree whose groups are to be valued, or -1 for none; cut is a percentage of the chosen
// trees.
struct Case {
    std::vector<tree_t> trees;
    std::vector<signed char> tsel, user;
    int ref = -1, cut = 50;
    bool collapse = false;
};

// oracle() and run_method() both reduce a result to a map from groups to values, so a test can
// compare them without regard to node numbers.
struct FreqTest : ConsensusTest {
    // Included taxa: the user's exclusions and, with unshared taxa ignored,
    // the taxa some chosen tree lacks.
    std::vector<signed char> exclusions(const Case& c)
    {
        // Only chosen trees can remove a taxon: one that is lacking just from a tree with tsel of
        // -1 stays included.
        std::vector<signed char> excl = c.user;
        if (ignore_unshared_taxa)
            for (size_t i = 0; i < c.trees.size(); ++i)
                if (c.tsel[i] > 0)
                    for (int t = 0; t < nt; ++t)
                        if (!c.trees[i][static_cast<size_t>(t)]) excl[static_cast<size_t>(t)] = 1;
        return excl;
    }

    // What each method keeps, with its value per group.
    counted_t oracle(const Case& c, method m)
    {
        std::vector<signed char> excl = exclusions(c);
        int included = 0;
        for (int t = 0; t < nt; ++t) included += excl[static_cast<size_t>(t)] <= 0;
        int S = 0;
        counted_t count;
        std::set<group_t> all;
        for (size_t i = 0; i < c.trees.size(); ++i) {
            // Trees not chosen add their groups to all but nothing to count. Such groups have
            // frequency 0 and cannot enter a result made without a reference, as each rule there
            // asks for at least 1.
            for (auto& g : informative(groups_of(c.trees[i], excl, false), included)) all.insert(g);
            // The reference is passed over here and counted after the loop if it is chosen, so it
            // adds to a group's count once at most.
            if (c.tsel[i] <= 0 || static_cast<int>(i) == c.ref) continue;
            for (auto& g : informative(groups_of(c.trees[i], excl, c.collapse), included)) ++count[g];
        }
        for (size_t i = 0; i < c.trees.size(); ++i) S += c.tsel[i] > 0;
        if (c.ref >= 0 && c.tsel[static_cast<size_t>(c.ref)] > 0)
            for (auto& g : informative(groups_of(c.trees[static_cast<size_t>(c.ref)], excl, c.collapse), included))
                ++count[g];
        auto freq = [&](const group_t& g) { return count.count(g) ? count[g] : 0; };
        // The frequency of a group less that of its most frequent contradicting group. Found in 7
        // trees, with rivals in 4 and 2, it gets 7 - 4 = 3; without a rival it keeps its full
        // frequency.
        auto diff = [&](const group_t& g) {
            int worst = 0;
            for (auto& h : all)
                if (incompatible(g, h)) worst = std::max(worst, freq(h));
            return freq(g) - worst;
        };
        counted_t out;
        // With a reference the result is exactly its informative groups, whatever the cut: a
        // frequency can be 0 and a difference negative.
        if (c.ref >= 0) {
            for (auto& g : informative(groups_of(c.trees[static_cast<size_t>(c.ref)], excl, false), included))
                out[g] = m == method::majority ? freq(g) : diff(g);
            return out;
        }
        // Integer division makes this strictly more than the cut: 50 percent of 5 trees gives 250
        // / 100 + 1 = 3, and of 4 trees also 3. At 100 percent the sum would be S + 1, so it is
        // held to S, meaning all the trees.
        int need = std::min(c.cut * S / 100 + 1, S);
        for (auto& g : all) {
            if (m == method::majority && freq(g) >= need) out[g] = freq(g);
            // The limit is not held to S here, so a cut of 100 asks for S + 1 and no group is
            // kept; a cut of 0 asks for a difference of 1.
            if (m == method::freqdifs && diff(g) >= c.cut * S / 100 + 1) out[g] = diff(g);
            // A difference equal to the frequency means that no chosen tree has a group
            // contradicting this one.
            if (m == method::comcomp && freq(g) && diff(g) == freq(g)) out[g] = freq(g);
        }
        return out;
    }

    // Runs one method on the case; returns the result tree and the values of its nodes.
    std::pair<tree_t, counted_t> run_method(const Case& c, method m)
    {
        std::vector<signed char> flags = c.user;
        tree_t result(static_cast<size_t>(nodz), 0);
        std::vector<int32_t> counts(static_cast<size_t>(nodz), 0);
        // Both ends of the arena are noted, as the method must give back whatever it takes from
        // either.
        char* lo = losegis();
        char* hi = hisegis();
        excluding_taxa = 0;
        shortset(issupp, nodz, 1);
        set_groups_from_and_cutis(c.ref, c.cut);
        auto fn = m == method::majority ? domajority : m == method::freqdifs ? dofreqdifs : dobremercons;
        fn(mem_tree, result.data(), static_cast<int>(c.trees.size()), c.tsel.data(), flags.data(), counts.data());
        EXPECT_EQ(lo, losegis());
        EXPECT_EQ(hi, hisegis());
        EXPECT_STREQ("", ram_check());
        // Drops the unused entries past the first free node number, since some tests compare the
        // tree arrays themselves.
        result.resize(static_cast<size_t>(result[static_cast<size_t>(nt)]));
        counted_t values;
        for (auto& [g, v] : nodes_of(result)) values[g] = counts[static_cast<size_t>(v)];
        return {result, values};
    }

    Case random_case(int round, bool lowmem_ok)
    {
        Case c;
        int taxa = 4 + static_cast<int>(rng() % 37);
        // Every twentieth round goes well beyond the 4 to 40 taxa of the others.
        if (round % 20 == 0) taxa = 70;
        make_data(taxa);
        int ntrees = 1 + static_cast<int>(rng() % 12);
        bool missing = rng() % 3 == 0;
        double poly = round % 3 ? 0.25 : 0.0;
        // trees that share a base tree, each losing some of its groups (and
        // taxa), so that the groups of the result come from several trees
        tree_t base = canonical_random(poly, 1.0);
        unsigned lose = 2 + rng() % 5;
        for (int i = 0; i < ntrees; ++i) {
            if (rng() % 4 == 0) {
                c.trees.push_back(canonical_random(poly, missing ? 0.9 : 1.0));
                continue;
            }
            tree_t t = base;
            std::vector<short> drop(static_cast<size_t>(nodz), 0);
            // Each internal node but the root is dropped with a chance of 2 to 6 in ten, the same
            // for all the trees of the case. Starting at nt + 1 keeps the taxa and the root out of
            // it.
            for (int v = nt + 1; v < t[static_cast<size_t>(nt)]; ++v) drop[static_cast<size_t>(v)] = rng() % 10 < lose;
            delnodz(t.data(), drop.data());
            if (missing) {
                std::vector<char> gone(static_cast<size_t>(nodz), 0);
                // Taxa 0 and 1 are never pruned, so a tree made from the base keeps at least two
                // taxa.
                for (int x = 2; x < nt; ++x) gone[static_cast<size_t>(x)] = rng() % 10 == 0;
                pruntaxa(t.data(), gone.data());
            }
            c.trees.push_back(t);
        }
        for (auto& t : c.trees) stortree(t.data());
        c.tsel.assign(c.trees.size(), 1);
        // At most one tree is left out, and only from three or more, so there is always a tree to
        // count.
        if (ntrees > 2) c.tsel[rng() % c.tsel.size()] = -1;
        c.user.assign(static_cast<size_t>(nodz), 0);
        // Cases meant for the node-list form too have no user exclusions and, below, no
        // collapsing.
        if (!lowmem_ok)
            for (int t = 0; t < nt; ++t)
                if (rng() % 10 == 0) c.user[static_cast<size_t>(t)] = 1;
        static const int cuts[] = {50, 51, 60, 75, 100};
        c.cut = cuts[rng() % 5];
        // The reference may be the tree left out above; it then supplies the groups of the result
        // without adding to their counts.
        if (round % 5 == 3) c.ref = static_cast<int>(rng() % c.trees.size());
        c.collapse = !lowmem_ok && round % 3 == 2;
        return c;
    }

    int included_of(const Case& c)
    {
        // Applies the same exclusions as the oracle, so the tests can pass over cases with fewer
        // than two taxa left.
        std::vector<signed char> excl = exclusions(c);
        int n = 0;
        for (int t = 0; t < nt; ++t) n += excl[static_cast<size_t>(t)] <= 0;
        return n;
    }

    void restore()
    {
        use_low_budget_only = 0;
        ignore_unshared_taxa = 1;
        collapse_consensuses = 1;
        mark_supported = rule_1;
        // A reference of -1 means none, so later runs do not take their groups from a tree of this
        // case.
        set_groups_from_and_cutis(-1, 0);
    }
};

}  // namespace

TEST_F(FreqTest, MajorityOfBothAlgorithmsEqualsCountedGroups)
{
    for (int round = 0; round < 300; ++round) {
        bool lowmem_ok = rng() % 2;
        // Set before the case is used, because exclusions(), and through it both included_of() and
        // oracle(), reads this option.
        ignore_unshared_taxa = rng() % 4 != 0;
        Case c = random_case(round, lowmem_ok);
        collapse_consensuses = c.collapse;
        mark_supported = rule_by_taxa;
        if (included_of(c) >= 2) {
            counted_t want = oracle(c, method::majority);
            use_low_budget_only = 0;
            auto bits = run_method(c, method::majority);
            EXPECT_EQ(want, bits.second) << "round " << round;
            if (lowmem_ok) {
                use_low_budget_only = 1;
                auto lists = run_method(c, method::majority);
                // The two algorithms must agree on node numbers as well as on groups, so the
                // arrays are compared entry by entry.
                EXPECT_EQ(bits.first, lists.first) << "round " << round;
                EXPECT_EQ(bits.second, lists.second) << "round " << round;
            }
        }
        restore();
        TearDown();
        SetUp();
    }
}

TEST_F(FreqTest, FrequencyDifferencesAndCombinableComponentsEqualCountedGroups)
{
    for (int round = 0; round < 200; ++round) {
        ignore_unshared_taxa = rng() % 4 != 0;
        Case c = random_case(round, false);
        collapse_consensuses = c.collapse;
        mark_supported = rule_by_taxa;
        static const int cuts[] = {0, 0, 10, 30, 100};
        // Replaces the cut drawn by random_case(). Zero is listed twice to come up in two draws
        // out of five.
        c.cut = cuts[rng() % 5];
        if (included_of(c) >= 2) {
            EXPECT_EQ(oracle(c, method::freqdifs), run_method(c, method::freqdifs).second) << "round " << round;
            // Combinable components are run without a reference only; with one, the oracle would
            // give differences instead.
            if (c.ref < 0) {
                EXPECT_EQ(oracle(c, method::comcomp), run_method(c, method::comcomp).second) << "round " << round;
            }
        }
        restore();
        TearDown();
        SetUp();
    }
}

// Taxa that some trees lack, held inside groups by others, leave both results.
TEST_F(FreqTest, UnsharedTaxaLeaveTheNodeListMajorityToo)
{
    make_data(7);
    collapse_consensuses = 0;
    // The second tree lacks taxon 6, so it is ignored in all three. What is left of each is the
    // same tree, with {2,3}, {1,2,3} and {4,5} counted 3 times against a need of 50 * 3 / 100 + 1
    // = 2.
    std::vector<tree_t> trees = {tree_from_text("(0 (1 (6 (2 3))) (4 5))", static_cast<size_t>(nodz)),
                                 tree_from_text("(0 (1 (2 3)) (4 5))", static_cast<size_t>(nodz)),
                                 tree_from_text("(0 (1 (2 3 6)) (4 5))", static_cast<size_t>(nodz))};
    for (auto& t : trees) stortree(t.data());
    Case c{trees, {1, 1, 1}, std::vector<signed char>(static_cast<size_t>(nodz), 0), -1, 50, false};
    auto bits = run_method(c, method::majority);
    use_low_budget_only = 1;
    auto lists = run_method(c, method::majority);
    // A parent entry of 0 marks a taxon that is not in the tree.
    EXPECT_EQ(0, lists.first[6]);
    EXPECT_EQ(bits.first, lists.first);
    EXPECT_EQ(bits.second, lists.second);
    EXPECT_EQ(oracle(c, method::majority), lists.second);
    restore();
}

// With less free arena than the bit sets need, the node-list form runs (and
// says so once).
TEST_F(FreqTest, ShortArenaChoosesTheNodeListMajority)
{
    make_data(40);
    collapse_consensuses = 0;
    for (int i = 0; i < 5; ++i) {
        tree_t t = canonical_random(0.1, 1.0);
        stortree(t.data());
    }
    Case c;
    for (int i = 0; i < 5; ++i) c.trees.push_back(tree_of(i));
    c.tsel.assign(5, 1);
    c.user.assign(static_cast<size_t>(nodz), 0);
    auto plenty = run_method(c, method::majority);
    lowmem_noted = 0;
    char* hi = hisegis();
    // Takes enough to leave about 100 bytes less than needed: with 20000 free and 5000 needed it
    // takes 15100, leaving 4900.
    hi_alloc<char>(static_cast<uint32_t>(vailram() - consensus_need() + 100));
    EXPECT_LT(vailram(), consensus_need());
    auto little = run_method(c, method::majority);
    EXPECT_EQ(1, lowmem_noted);
    // Putting the high mark back releases the block taken above.
    hiset(hi);
    EXPECT_EQ(plenty, little);
    restore();
}

// Groups listed from two copies of a tree in alternating short runs: the
// result starts from the longest run and takes in the others by climbing,
// then through its own lists of descendants. Every group and its count must
// be there.
TEST_F(FreqTest, GroupListFormsTheTreeWhateverTheRuns)
{
    for (int round = 0; round < 40; ++round) {
        make_data(8 + static_cast<int>(rng() % 40));
        tree_t base = canonical_random(0.2, 1.0);
        // With two copies, a node number means the same group in tree 0 and tree 1, so a record
        // may name either.
        stortree(base.data());
        stortree(base.data());
        std::vector<lowmem_group_rec> list;
        counted_t want;
        std::vector<signed char> none(static_cast<size_t>(nodz), 0);
        std::vector<group_t> sets(static_cast<size_t>(nodz));
        for (auto& [g, v] : nodes_of(base)) sets[static_cast<size_t>(v)] = g;
        for (int v = nt + 1; v < base[static_cast<size_t>(nt)]; ++v) {
            int count = 1 + static_cast<int>(rng() % 9);
            int tree = static_cast<int>(rng() % 2);
            // Two times in three the record is moved to the other copy than the last one;
            // otherwise the random choice stands. The tree thus changes in about five records out
            // of six, which keeps the runs short.
            if (!list.empty() && rng() % 3) tree = 1 - list.back().tree;
            list.push_back({tree, v, count, static_cast<int>(sets[static_cast<size_t>(v)].size())});
            want[sets[static_cast<size_t>(v)]] = count;
        }
        // The list goes straight to low_budget_formtree(), without a consensus call before it, so
        // these globals are set here.
        consnt = nt;
        gsmincount = 0;
        tree_t result(static_cast<size_t>(nodz), 0);
        std::vector<int32_t> counts(static_cast<size_t>(nodz), 0);
        low_budget_formtree(result.data(), counts.data(), nullptr, list.data(), static_cast<int>(list.size()), mem_tree);
        counted_t got;
        result.resize(static_cast<size_t>(result[static_cast<size_t>(nt)]));
        for (auto& [g, v] : nodes_of(result)) got[g] = counts[static_cast<size_t>(v)];
        EXPECT_EQ(want, got) << "round " << round;
        // The groups taken together must rebuild the base tree with its own node numbers,
        // whichever copy each came from.
        EXPECT_EQ(tree_t(base.begin(), base.begin() + base[static_cast<size_t>(nt)]), result);
        TearDown();
        SetUp();
    }
}
