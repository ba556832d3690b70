// Trees in memory during a search: canonical renumbering, hash and equality
// of collapsed trees, hash chains through storing and cleaning, conversions
// between data and search numbering, and the checks before a search.
#include "search/pack/evaluate.h"
#include "search/pack/schdata.h"
#include "search/pack/search_state.h"
#include "search/pack/status.h"
#include "search/pack/treeconv.h"
#include "search/swap/collapsers.h"
#include "search/swap/memtrees.h"
#include "search/swap/precheck.h"
#include "search_support.h"
#include "data/data.h"
#include "trees/treemodel.h"
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include "shell/errors.h"
#include "shell/util.h"
#include "trees/treefile.h"
#include "trees/treebuf.h"
#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace {

// Packs a small data set of n taxa (all informative binary characters).
void pack_taxa(SearchTest& t, int n)
{
    std::vector<std::string> rows;
    for (int i = 0; i < n; ++i) {
        std::string row;
        for (int c = 0; c < n; ++c) row += (i >> (c % 3) & 1) ? '1' : '0';
        rows.push_back(row);
    }
    t.build_text(rows);
    do_full_pack(0, 1);
}

// Every chain holds exactly the trees of its bucket, each once.
void expect_chains_consistent()
{
    std::multiset<const treechk_rec*> linked;
    for (int b = 0; b < TREECHK_BUCKETS; ++b)
        for (treechk_rec* r = treechklist[b].next; r; r = r->next) {
            EXPECT_EQ(r->bucket, b);
            ASSERT_GE(r - treechk, 0);
            ASSERT_LT(r - treechk, trees_in_mem) << "a chain links a slot beyond the trees in memory";
            EXPECT_EQ(r->tree, mem_tree[r - treechk]);
            linked.insert(r);
        }
    EXPECT_EQ(static_cast<int>(linked.size()), trees_in_mem);
    for (int k = 0; k < trees_in_mem; ++k) EXPECT_EQ(linked.count(&treechk[k]), 1u) << "tree " << k;
}

}  // namespace

TEST_F(SearchTest, CollapsedRegionsHashAlikeAndCompareByLevel)
{
    pack_taxa(*this, 7);
    // the clade (3,4,5,6) resolved two ways; its inner nodes are collapsed
    auto a = text_tree("(0,(1,(2,((3,4),(5,6)))))");
    auto b = text_tree("(0,(1,(2,((3,5),(4,6)))))");
    std::vector<short> support(static_cast<size_t>(nodz + 1), 1);
    auto mark = [&](std::vector<short>& tree) {
        std::vector<short> s(static_cast<size_t>(nodz + 1), 1);
        for (int v = nt; v < nodz; ++v) {
            int l = -1;
            for (int x = 0; x < nodz; ++x)
                if (x != nt && tree[static_cast<size_t>(x)] == v) l = x;
            (void)l;
        }
        // the two nodes joining pairs of 3..6 are unsupported
        for (int t : {3, 4, 5, 6}) s[static_cast<size_t>(tree[static_cast<size_t>(t)])] = 0;
        return s;
    };
    auto sa = mark(a), sb = mark(b);
    int ha = nodreset(a.data(), sa.data());
    int hb = nodreset(b.data(), sb.data());
    EXPECT_EQ(ha, hb);
    collapse_level = collapse_rule1;
    EXPECT_TRUE(equal_trees(a.data(), b.data()));
    collapse_level = collapse_none;
    EXPECT_FALSE(equal_trees(a.data(), b.data()));
    // the same trees renumbered without collapsing differ at every level
    auto c = text_tree("(0,(1,(2,((3,4),(5,6)))))");
    auto d = text_tree("(0,(1,(2,((3,5),(4,6)))))");
    nodreset(c.data(), support.data());
    nodreset(d.data(), support.data());
    collapse_level = collapse_rule1;
    EXPECT_FALSE(equal_trees(c.data(), d.data()));
    collapse_level = collapse_none;
}

TEST_F(SearchTest, RenumberingIsCanonical)
{
    pack_taxa(*this, 6);
    auto a = text_tree("(0,(1,((2,3),(4,5))))");
    auto b = text_tree("(0,(((4,5),(3,2)),1))");
    std::vector<short> support(static_cast<size_t>(nodz + 1), 1);
    EXPECT_EQ(nodreset(a.data(), support.data()), nodreset(b.data(), support.data()));
    for (int i = 0; i < hinod; ++i) EXPECT_EQ(a[static_cast<size_t>(i)], b[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(a[static_cast<size_t>(ntax)], hinod);
    EXPECT_EQ(a[0], ntax);
}

// Storing, removing and re-storing trees at random, with clean-ups between:
// every chain always holds exactly the trees of its bucket.
TEST_F(SearchTest, HashChainsStayConsistentThroughStoringAndCleaning)
{
    pack_taxa(*this, 8);
    std::mt19937 rng(5);
    collapse_level = collapse_none;
    schcollapser = schnocollapser;
    empty_hash_chains();
    trees_in_mem = 0;
    for (int round = 0; round < 200; ++round) {
        int op = static_cast<int>(rng() % 10);
        if (op < 6 && trees_in_mem < maxtrees) {
            auto t = to_search(random_tree(static_cast<unsigned>(rng() % 40)));
            full_store_tree(t.data(), trees_in_mem);
        } else if (op < 8 && trees_in_mem) {
            // drop trees above a random score, as a better tree found would
            double best = 1e9;
            for (int k = 0; k < trees_in_mem; ++k) best = std::min(best, treechk[k].score);
            quick_clean_mem_trees(best + static_cast<double>(rng() % 3));
        } else {
            clean_mem_trees("existing");
        }
        expect_chains_consistent();
        // no two equal trees are stored
        for (int i = 0; i < trees_in_mem; ++i)
            for (int j = i + 1; j < trees_in_mem; ++j) EXPECT_FALSE(equal_trees(mem_tree[i], mem_tree[j]));
        if (HasFailure()) break;
    }
}

// Storing a new tree into a slot already in use moves its record to the new
// tree's chain instead of linking it twice.
TEST_F(SearchTest, RestoringAUsedSlotKeepsChainsConsistent)
{
    pack_taxa(*this, 8);
    collapse_level = collapse_none;
    schcollapser = schnocollapser;
    empty_hash_chains();
    trees_in_mem = 0;
    std::mt19937 rng(11);
    for (int k = 0; k < 6; ++k) {
        auto t = to_search(random_tree(static_cast<unsigned>(k)));
        full_store_tree(t.data(), trees_in_mem);
    }
    for (int round = 0; round < 30 && !HasFailure(); ++round) {
        int count = trees_in_mem;
        auto t = to_search(random_tree(static_cast<unsigned>(100 + round)));
        int slot = static_cast<int>(rng() % static_cast<unsigned>(count));
        if (full_store_tree(t.data(), slot)) {
            trees_in_mem = count;
            expect_chains_consistent();
        } else {
            rebuild_hash_chains();  // a duplicate: the caller drops the slot
        }
    }
}

TEST_F(SearchTest, StoringAtCollapseLevelsComparesScores)
{
    pack_taxa(*this, 6);
    empty_hash_chains();
    trees_in_mem = 0;
    auto t = to_search(random_tree(3));
    collapse_level = collapse_none;
    schcollapser = schnocollapser;
    EXPECT_EQ(full_store_tree(t.data(), 0), 1);
    EXPECT_EQ(full_store_tree(t.data(), 1), 0);
    EXPECT_EQ(trees_in_mem, 1);
}

TEST_F(SearchTest, TreesGoToSearchNumberingAndBack)
{
    build_text({"00", "01", "11", "10", "11", "00", "01"});
    taxact[2] = 0;
    outgroup = 3;
    captured([] {});
    do_full_pack(0, 1);
    EXPECT_EQ(ntax, 6);
    EXPECT_EQ(backfrompack[0], 3);
    EXPECT_EQ(gotopack[2], -1);
    std::vector<int> taxa = {3, 0, 1, 4, 5, 6};
    for (unsigned seed = 1; seed < 20; ++seed) {
        auto tree = random_tree(seed, taxa);
        reset_nodz(tree.data(), nullptr);
        std::vector<short> copy = tree;
        memcpy(mem_tree[0], tree.data(), sizeof(short) * static_cast<size_t>(nodz));
        trees_in_mem = 1;
        pack_trees();
        EXPECT_EQ(mem_tree[0][0], ntax);
        unpack_trees();
        for (int i = 0; i < nodz; ++i) EXPECT_EQ(mem_tree[0][i], copy[static_cast<size_t>(i)]) << "seed " << seed;
    }
}

TEST_F(SearchTest, ComposititonAndRootingChecks)
{
    build_text({"00", "01", "11", "10", "11"});
    auto good = random_tree(1);
    reset_nodz(good.data(), nullptr);
    auto unrooted = text_tree("(1,(0,(2,(3,4))))");
    auto missing = text_tree("(0,(1,(2,3)))");
    reset_nodz(missing.data(), nullptr);
    std::vector<std::vector<short>*> trees = {&good, &unrooted, &missing};
    for (size_t k = 0; k < trees.size(); ++k) memcpy(mem_tree[k], trees[k]->data(), sizeof(short) * static_cast<size_t>(nodz));
    trees_in_mem = 3;
    std::string out = captured([] { chk_tree_status(); });
    EXPECT_NE(out.find("The following trees don't match:\n   2"), std::string::npos) << out;
    EXPECT_EQ(trees_in_mem, 2);
    EXPECT_EQ(mem_tree[1][0], nt) << "the second tree is rooted on the outgroup";
}

TEST_F(SearchTest, PolytomiesAreResolvedAtRandom)
{
    build_text({"00", "01", "11", "10", "11", "00"});
    const char* shapes[] = {"(0,1,2,3,4,5)", "(0,(1,2,3),(4,5))", "(1,2,(0,3,4,5))", "((0,1,2),(3,4,5))"};
    for (const char* shape : shapes)
        for (int seed = 1; seed < 30; ++seed) {
            auto t = text_tree(shape);
            EXPECT_EQ(dichotomize_tree(t.data(), seed, 0, 1), 1);
            EXPECT_EQ(t[static_cast<size_t>(nt)], nodz) << shape;
            EXPECT_TRUE(isbintree(t.data())) << shape;
            EXPECT_EQ(t[static_cast<size_t>(outgroup)], nt) << shape;
            if (HasFailure()) return;
        }
    auto binary = text_tree("(0,(1,(2,(3,(4,5)))))");
    auto before = binary;
    EXPECT_EQ(dichotomize_tree(binary.data(), 7, 0, 1), 0);
    EXPECT_EQ(binary, before);
}

TEST_F(SearchTest, RearrangementCountText)
{
    struct row {
        int64_t big, num;
        const char* text;
    };
    const row rows[] = {{0, 999, "999"}, {0, 1000, "1,000"}, {2, 0, "2,000,000,000"}, {1, 234567, "1,000,234,567"}};
    for (const row& r : rows) {
        bigrearrangs = r.big;
        numrearrangs = r.num;
        EXPECT_STREQ(give_numrearrangs(), r.text);
    }
    bigrearrangs = 0;
    numrearrangs = 999999999;
    count_rearrangements(1);
    EXPECT_EQ(numrearrangs, 0);
    EXPECT_EQ(bigrearrangs, 1);
}

TEST_F(SearchTest, AutosaveAlternatesFilesAndStopsWhenItCannotWrite)
{
    build_text({"00", "01", "11", "10", "11"});
    char dir[] = "/tmp/vuk_autosave_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    snprintf(autosave_filename, sizeof autosave_filename, "%s/saved", dir);
    auto tree = text_tree("(0,(1,(2,(3,4))))");
    memcpy(mem_tree[0], tree.data(), sizeof(short) * static_cast<size_t>(nodz));
    trees_in_mem = 1;
    autosave_results = 1;
    did_some_autosave = 0;
    progstartime = last_autosave = now_seconds() - 100;
    auto read = [](const std::string& path) {
        std::string text;
        if (FILE* f = fopen(path.c_str(), "r")) {
            for (int c; (c = fgetc(f)) != EOF;) text += static_cast<char>(c);
            fclose(f);
        }
        return text;
    };
    std::string base = std::string(dir) + "/saved";
    autosave_the_results();
    EXPECT_NE(read(base + "-1").find("tread\n'trees saved at"), std::string::npos);
    EXPECT_NE(read(base + "-1").find("(0 (1 (2 (3 4 ))))"), std::string::npos) << read(base + "-1");
    EXPECT_EQ(read(base + "-2"), "");
    last_autosave -= 10;
    trees_in_mem = 0;
    autosave_the_results();
    EXPECT_EQ(read(base + "-2"), ";\n");
    std::remove((base + "-1").c_str());
    std::remove((base + "-2").c_str());
    rmdir(dir);
    last_autosave -= 10;
    std::string out = captured([] { autosave_the_results(); });
    EXPECT_NE(out.find("NOTE: cannot open file " + base + "-1 for auto-saving; \n      auto-saving turned off!"),
              std::string::npos)
        << out;
    EXPECT_EQ(autosave_results, 0);
}

// The save made on quitting is the results' last copy: when it cannot be
// written (here a folder has its name) that is said, and the run's exit
// status becomes an error.
TEST_F(SearchTest, LastAutosaveThatCannotBeWrittenMakesTheRunFail)
{
    build_text({"00", "01", "11", "10"});
    char dir[] = "/tmp/vuk_autosave_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string base = std::string(dir) + "/saved";
    ASSERT_EQ(mkdir((base + "-1").c_str(), 0700), 0);
    snprintf(autosave_filename, sizeof autosave_filename, "%s", base.c_str());
    autosave_results = 1;
    did_some_autosave = 0;
    progstartime = last_autosave = now_seconds() - 100;
    EXPECT_EQ(run_exit_status(0), 0);
    std::string out = captured([] { autosave_the_results(true); });
    EXPECT_NE(out.find("Could not write to auto-save file " + base + "-1"), std::string::npos) << out;
    EXPECT_EQ(run_exit_status(0), 255);
    EXPECT_EQ(run_exit_status(1), 255);
    rmdir((base + "-1").c_str());
    rmdir(dir);
}

// An error in the middle of a search still returns the trees to data numbering.
TEST_F(SearchTest, TreesReturnToDataNumberingAfterAnError)
{
    captured([] { vukpivot("xread 3 6 A 000 B 000 C 100 D 110 E 111 F 111 ; tread (C (A (B (D (E F))))) ;"); });
    ASSERT_EQ(trees_in_mem, 1);
    outgroup = 2;
    std::vector<short> before(mem_tree[0], mem_tree[0] + nodz);
    captured([] {
        EXPECT_TRUE(fails([] {
            schpack();
            doing_a_search = 1;
            errmsg("a failure inside the search");
        }));
    });
    EXPECT_EQ(trees_are_packed, 0);
    EXPECT_EQ(doing_a_search, 0);
    std::vector<short> after(mem_tree[0], mem_tree[0] + nodz);
    EXPECT_EQ(after, before);
    wipetag(&schtag);
}

// The search memory may be released before the search ends (a refused option
// of "bbreak", an internal error): the trees still go back to data numbering,
// whether the search ends by an error or normally, and whatever has since
// been written over the released memory.
TEST_F(SearchTest, TreesReturnToDataNumberingWhateverWasReleased)
{
    captured([] {
        vukpivot("xread 3 7 A 000 B 000 C 100 D 110 E 111 F 111 G 011 ; "
                 "tread (C (A (D (E (F G))))) * (C (G (F (E (D A))))) ;");
    });
    ASSERT_EQ(trees_in_mem, 2);
    taxact[1] = 0;
    outgroup = 2;
    // B is in neither tree, so the last node is not used: its slot holds
    // whatever the arena held before and is left out of the comparison.
    const int used = nodz - 1;
    std::vector<short> before0(mem_tree[0], mem_tree[0] + used), before1(mem_tree[1], mem_tree[1] + used);
    for (bool by_error : {true, false}) {
        captured([&] {
            bool failed = fails([&] {
                schpack();
                doing_a_search = 1;
                wipetag(&schtag);
                memset(losegis(), 0x5a, static_cast<size_t>(vailram() / 2));
                if (by_error) errmsg("a refusal after the search memory was released");
            });
            EXPECT_EQ(failed, by_error);
            if (!by_error) end_of_search();
        });
        EXPECT_EQ(trees_are_packed, 0) << by_error;
        EXPECT_EQ(doing_a_search, 0) << by_error;
        EXPECT_EQ(std::vector<short>(mem_tree[0], mem_tree[0] + used), before0) << by_error;
        EXPECT_EQ(std::vector<short>(mem_tree[1], mem_tree[1] + used), before1) << by_error;
    }
    taxact[1] = 1;
    outgroup = 0;
}
