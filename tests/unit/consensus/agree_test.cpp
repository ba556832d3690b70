// Agreement subtrees against brute force: on small trees, every subset of
// their taxa is tried, largest first, and the first on which all trees pruned
// to it are equal gives the size the search must find. The subtree it returns
// must itself be one on which the trees agree.
#include "oracle.h"
#include "consensus/agree.h"
#include "data/data.h"
#include "trees/treemodel.h"
#include <algorithm>

namespace {

tree_t pruned_to(const tree_t& t, uint32_t keep)
{
    tree_t out = t;
    std::vector<char> flags(static_cast<size_t>(nt), 0);
    for (int x = 0; x < nt; ++x) flags[static_cast<size_t>(x)] = !(keep >> x & 1);
    pruntaxa(out.data(), flags.data());
    reset_nodz(out.data(), nullptr);
    return out;
}

bool agree_on(const std::vector<tree_t>& trees, uint32_t keep)
{
    tree_t first = pruned_to(trees[0], keep);
    for (size_t i = 1; i < trees.size(); ++i)
        if (!equal_tree(first.data(), pruned_to(trees[i], keep).data())) return false;
    return true;
}

// The taxa a tree holds, as bits.
uint32_t taxa_of(const short* t)
{
    uint32_t held = 0;
    for (int x = 0; x < nt; ++x)
        if (t[x]) held |= 1u << x;
    return held;
}

int brute_force(const std::vector<tree_t>& trees)
{
    uint32_t held = taxa_of(trees[0].data());
    std::vector<uint32_t> subsets;
    for (uint32_t s = 0; s < (1u << nt); ++s)
        if ((s & ~held) == 0 && __builtin_popcount(s) >= 2) subsets.push_back(s);
    std::stable_sort(subsets.begin(), subsets.end(),
                     [](uint32_t a, uint32_t b) { return __builtin_popcount(a) > __builtin_popcount(b); });
    for (uint32_t s : subsets)
        if (agree_on(trees, s)) return __builtin_popcount(s);
    return 2;
}

// A copy of t with one clade moved to another branch (not inside itself).
tree_t moved(std::mt19937& rng, const tree_t& t)
{
    for (;;) {
        tree_t u = t;
        int top = u[static_cast<size_t>(nt)];
        int c = static_cast<int>(rng() % static_cast<unsigned>(top));
        int d = static_cast<int>(rng() % static_cast<unsigned>(top));
        if (c == nt || d == nt || c == d) continue;
        bool inside = false;
        for (int x = d; x != nt; x = u[static_cast<size_t>(x)]) inside |= x == c;
        int p = u[static_cast<size_t>(c)];
        if (inside || d == p) continue;
        int kids = 0, other = -1;
        for (int v = 0; v < top; ++v)
            if (v != nt && u[static_cast<size_t>(v)] == p && v != c) ++kids, other = v;
        if (kids != 1 || p == nt) continue;  // keep it simple: the parent must be binary and not the root
        u[static_cast<size_t>(other)] = u[static_cast<size_t>(p)];  // p leaves its place...
        u[static_cast<size_t>(p)] = u[static_cast<size_t>(d)];      // ...and joins c to d
        u[static_cast<size_t>(d)] = static_cast<short>(p);
        reset_nodz(u.data(), nullptr);
        return u;
    }
}

// Rounds of one number of taxa: pairs of random trees, trees one or two moves
// apart, triples; binary and with polytomies; and in some rounds one or two
// taxa that no tree holds.
void check_against_brute_force(ConsensusTest& test, int taxa)
{
    test.make_data(taxa);
    int hits = 0, tries = 0;  // binary rounds where the approximate way is exact
    for (int round = 0; round < 16; ++round) {
        std::vector<tree_t> trees;
        double poly = round % 3 == 2 ? 0.3 : 0.0;
        trees.push_back(test.canonical_random(poly, 1.0));
        int ntrees = 2 + (round % 4 == 3);
        for (int i = 1; i < ntrees; ++i) {
            if (round % 2) trees.push_back(test.canonical_random(poly, 1.0));
            else {
                tree_t u = moved(test.rng, trees[0]);
                if (round % 4 == 0) u = moved(test.rng, u);
                trees.push_back(u);
            }
        }
        if (round % 3 == 1) {
            uint32_t keep = (1u << nt) - 1;
            for (int k = 0; k <= round % 2; ++k) keep &= ~(1u << (test.rng() % static_cast<unsigned>(nt)));
            for (tree_t& t : trees) t = pruned_to(t, keep);
        }
        int held = __builtin_popcount(taxa_of(trees[0].data()));
        std::vector<const short*> list;
        for (const tree_t& t : trees) list.push_back(t.data());
        tree_t result(static_cast<size_t>(nodz), 0);
        int found = agreement_subtree(list, result.data());
        ASSERT_EQ(found, brute_force(trees)) << taxa << " taxa, round " << round;
        uint32_t keep = taxa_of(result.data());
        EXPECT_EQ(__builtin_popcount(keep), found) << taxa << " taxa, round " << round;
        EXPECT_TRUE(agree_on(trees, keep)) << taxa << " taxa, round " << round;
        if (poly > 0) continue;
        // the approximate way: an agreement subtree, never larger than the
        // exact one, and every taxon when the trees are one tree
        int approx = approximate_agreement_subtree(list, result.data());
        EXPECT_LE(approx, found) << taxa << " taxa, round " << round;
        keep = taxa_of(result.data());
        EXPECT_EQ(__builtin_popcount(keep), approx) << taxa << " taxa, round " << round;
        EXPECT_TRUE(agree_on(trees, keep)) << taxa << " taxa, round " << round;
        std::vector<const short*> same = {trees[0].data(), trees[0].data()};
        EXPECT_EQ(held, approximate_agreement_subtree(same, nullptr));
        hits += approx == found;
        ++tries;
    }
    EXPECT_GE(hits * 2, tries) << hits << " of " << tries;
}

}  // namespace

TEST_F(ConsensusTest, AgreementSubtreesOfEightTaxaMatchBruteForce) { check_against_brute_force(*this, 8); }
TEST_F(ConsensusTest, AgreementSubtreesOfNineTaxaMatchBruteForce) { check_against_brute_force(*this, 9); }
TEST_F(ConsensusTest, AgreementSubtreesOfTenTaxaMatchBruteForce) { check_against_brute_force(*this, 10); }
TEST_F(ConsensusTest, AgreementSubtreesOfTwelveTaxaMatchBruteForce) { check_against_brute_force(*this, 12); }
