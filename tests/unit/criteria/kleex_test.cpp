// "kleex" against exhaustive enumeration: on random two-state matrices every
// subset of the distinct informative splits is tried, and the trees saved
// must be exactly the largest-weight sets of pairwise compatible splits.
#include "criteria/kleex.h"
#include "optim/optim_support.h"
#include "shell/arena.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <random>
#include <set>

namespace {

using split = std::vector<int>;   // the taxa of the side without taxon 0

// Gives both halves of a split the same form: with five taxa, {0,3} becomes {1,2,4}. Splits are
// compared as vectors, so the input must be in increasing order, as both callers build it.
split side_without_first(std::vector<int> in, int ntaxa)
{
    if (std::find(in.begin(), in.end(), 0) == in.end()) return in;
    split out;
    for (int t = 0; t < ntaxa; ++t)
        if (std::find(in.begin(), in.end(), t) == in.end()) out.push_back(t);
    return out;
}

// Two splits conflict when all three flags are set. {1,2} and {2,3} share 2 and differ by 1 and 3,
// so they conflict; {1,2} and {1,2,3} are nested and leave a_only false.
bool compatible(const split& a, const split& b, int ntaxa)
{
    // sides without taxon 0 never cover it, so the fourth combination exists
    bool both = false, a_only = false, b_only = false;
    for (int t = 0; t < ntaxa; ++t) {
        bool x = std::count(a.begin(), a.end(), t) > 0, y = std::count(b.begin(), b.end(), t) > 0;
        both |= x && y;
        a_only |= x && !y;
        b_only |= y && !x;
    }
    return !(both && a_only && b_only);
}

struct KleexTest : OptimTest {
    // The globals are reset before the base class tears down, so that no tree pointer or count is
    // carried into the next test.
    void TearDown() override
    {
        mem_tree = nullptr;
        trees_in_mem = 0;
        maxtrees = 100;
        OptimTest::TearDown();
    }
    // Call it after make_data, because the sizes come from nodz. Each tree gets one slot more than
    // nodz, and the names are single letters that repeat after 26.
    void tree_buffer(int slots)
    {
        mem_tree = lo_alloc<short*>(static_cast<uint32_t>(slots));
        for (int i = 0; i < slots; ++i) mem_tree[i] = zlo_alloc<short>(static_cast<uint32_t>(nodz + 1));
        maxtrees = slots;
        trees_in_mem = 0;
        taxname = lo_alloc<char*>(static_cast<uint32_t>(nodz));
        for (int t = 0; t < nodz; ++t) {
            taxname[t] = zlo_alloc<char>(8);
            taxname[t][0] = static_cast<char>('A' + t % 26);
        }
        outgroup = 0;
    }
};

TEST_F(KleexTest, SavesExactlyTheHeaviestCliques)
{
    std::mt19937 rng(4242);
    int multiple = 0;
    for (int rep = 0; rep < 60; ++rep) {
        int ntaxa = std::uniform_int_distribution<int>(4, 9)(rng);
        int nchar = std::uniform_int_distribution<int>(2, 10)(rng);
        make_data(ntaxa, nchar, 1);
        std::vector<std::vector<int>> ones(static_cast<size_t>(nchar));
        for (int c = 0; c < nc; ++c)
            for (int t = 0; t < nt; ++t) {
                // State 1 comes up one time in three. Taxa are visited in increasing order, which
                // keeps each list in ones sorted.
                int s = std::uniform_int_distribution<int>(0, 2)(rng) == 0;
                set_cell(t, c, 1u << s);
                if (s) ones[static_cast<size_t>(c)].push_back(t);
            }
        finish_chars();
        // At most ten characters give at most 2^10 = 1024 subsets, so the buffer can hold every
        // tie.
        tree_buffer(4096);
        // the distinct informative splits and their weights
        std::vector<split> splits;
        std::vector<int> weight;
        for (const auto& o : ones) {
            int sz = static_cast<int>(o.size());
            // A split with fewer than two taxa on one side fits every tree and says nothing about
            // grouping.
            if (sz < 2 || sz > ntaxa - 2) continue;
            split s = side_without_first(o, ntaxa);
            // Characters that are complements of each other meet here as one split, and its weight
            // counts them both.
            auto at = std::find(splits.begin(), splits.end(), s);
            if (at == splits.end()) {
                splits.push_back(s);
                weight.push_back(1);
            } else ++weight[static_cast<size_t>(at - splits.begin())];
        }
        const int m = static_cast<int>(splits.size());
        // Starting below zero lets the empty subset count. With no informative split the loop runs
        // once and expects a single tree without groups.
        int best = -1;
        std::set<std::set<split>> heaviest;
        for (unsigned mask = 0; mask < (1u << m); ++mask) {
            bool ok = true;
            int w = 0;
            for (int a = 0; a < m && ok; ++a) {
                if (!(mask >> a & 1)) continue;
                w += weight[static_cast<size_t>(a)];
                for (int b = a + 1; b < m && ok; ++b)
                    if (mask >> b & 1) ok = compatible(splits[static_cast<size_t>(a)], splits[static_cast<size_t>(b)], ntaxa);
            }
            if (!ok || w < best) continue;
            // A heavier subset discards the earlier ones, while an equal one joins them. Weights
            // are at least 1, so no winner could still take another compatible split.
            if (w > best) heaviest.clear();
            best = w;
            std::set<split> members;
            for (int a = 0; a < m; ++a)
                if (mask >> a & 1) members.insert(splits[static_cast<size_t>(a)]);
            heaviest.insert(members);
        }
        SCOPED_TRACE("rep " + std::to_string(rep));
        std::string out = captured([] { EXPECT_FALSE(fails(kleexcom)); });
        // The count is compared as well as the contents, because found is a set and would hide a
        // tree saved twice.
        ASSERT_EQ(trees_in_mem, static_cast<int>(heaviest.size())) << out;
        multiple += trees_in_mem > 1;
        std::set<std::set<split>> found;
        for (int i = 0; i < trees_in_mem; ++i) {
            low_mark mark;
            const short* tree = mem_tree[i];
            // With nine taxa at most, one 64-bit word holds the whole set of a node.
            uint64_t* sets = node_taxon_sets(tree, 1);
            std::set<split> groups;
            // Starts past the root nt, whose set is no split.
            for (int v = nt + 1; v < tree[nt]; ++v) {
                std::vector<int> in;
                for (int t = 0; t < nt; ++t)
                    if (sets[v] >> t & 1) in.push_back(t);
                // the root's side of taxon 0 is no group of an unrooted tree
                if (static_cast<int>(in.size()) <= ntaxa - 2) groups.insert(side_without_first(in, ntaxa));
            }
            found.insert(groups);
        }
        EXPECT_EQ(found, heaviest) << out;
    }
    // Makes sure that ties, where several trees must be saved, really occurred.
    EXPECT_GT(multiple, 5);
    EXPECT_STREQ(ram_check(), "");
}

TEST_F(KleexTest, RefusesTooFewActiveTaxa)
{
    make_data(5, 3, 1);
    // Character c separates taxa 0 to c from the rest, so c = 1 and c = 2 are informative over all
    // five taxa.
    for (int c = 0; c < nc; ++c)
        for (int t = 0; t < nt; ++t) set_cell(t, c, 1u << (t > c));
    finish_chars();
    tree_buffer(4);
    // Two of the five taxa are switched off, which leaves three, one below the minimum.
    taxact[1] = taxact[4] = 0;
    std::string out = captured([] { EXPECT_TRUE(fails(kleexcom)); });
    EXPECT_NE(out.find("3 is too few active taxa -- at least 4 required"), std::string::npos) << out;
    EXPECT_EQ(trees_in_mem, 0);
}

} // namespace
