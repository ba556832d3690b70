// Trees written as text and as compact records read back to the same arrays;
// the compact coder's worked example, and compact files that are cut short,
// corrupt or made for other data.
#include "tree_fixture.h"
#include "data/data.h"
#include "shell/arena.h"
#include "trees/compact.h"
#include "trees/treebuf.h"
#include "trees/treefile.h"
#include "trees/treemodel.h"
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using tree_t = std::vector<short>;

// Runs each test inside a scratch directory, so that the commands and streams can use bare file
// names.
struct TreeFileTest : TreeTest {
    ScratchDir scratch;
    void SetUp() override
    {
        TreeTest::SetUp();
        scratch.enter("treefiles");
    }
    void TearDown() override
    {
        // Comes first, so that a tree file still open after a failed assertion is closed before
        // its directory is left.
        quit_treefile();
        scratch.leave();
        TreeTest::TearDown();
    }
    void resize_data(int n)
    {
        // Wipes the tag that make_data locked the previous data set under, which lets one test go
        // through several numbers of taxa.
        wipetag(&datonlytag);
        make_data(n);
    }
    std::string bytes_of(const char* name)
    {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Works on a copy, so the caller's array keeps its numbering. Cutting at t[nt] drops the unused
// slots: a bush of 4 taxa keeps 5 of its 7, and comparisons see only nodes in use.
static tree_t canonical(tree_t t)
{
    reset_nodz(t.data(), nullptr);
    return tree_t(t.begin(), t.begin() + t[static_cast<size_t>(nt)]);
}

TEST_F(TreeFileTest, CompactCodesOfTheWorkedExample)
{
    make_data(4);
    run("tsave ex_compact.tre;");
    // These are ((0 1) (2 3)) and the bush of 4 taxa, padded with two unused slots. saveshort has
    // no argument, so each tree is handed over in anx.
    for (const tree_t& t : {tree_t{5, 5, 6, 6, 7, 4, 4}, tree_t{4, 4, 4, 4, 5, 0, 0}}) {
        memcpy(anx, t.data(), sizeof(short) * t.size());
        saveshort();
    }
    run("tsave /;");
    // The file is made of 16-bit words, low byte first: the number of taxa, 4, then for each tree
    // the number of code words, 1, and the code itself, 0x34 and 0x3b. The length 10 is given
    // because the text holds zero bytes, which would otherwise end it.
    EXPECT_EQ(bytes_of("ex_compact.tre"), std::string("\x04\x00\x01\x00\x34\x00\x01\x00\x3b\x00", 10));
}

TEST_F(TreeFileTest, CompactRoundTripOverRandomTrees)
{
    std::mt19937 rng(11);
    std::vector<uint16_t> words;
    for (int n : {2, 3, 4, 5, 9, 17, 64, 150, 300}) {
        resize_data(n);
        for (int i = 0; i < 40; ++i) {
            tree_t c = canonical(random_tree(rng, i % 2 ? 0.35 : 0.0));
            memcpy(anx, c.data(), sizeof(short) * c.size());
            shortbuf = nullptr;
            convertree();
            // Bits are rounded up to whole words, so 17 bits take 2 words and no bits take none.
            words.assign(shortbuf, shortbuf + (shortbits + 15) / 16);
            // Two taxa allow a single tree, so its code is empty, and the decoder must rebuild it
            // from no words at all.
            EXPECT_EQ(n < 3, shortbits == 0);
            tree_t back(static_cast<size_t>(nodz), 0);
            ASSERT_TRUE(decode_compact(words.data(), static_cast<int>(words.size()), back.data())) << n;
            // The decoded tree is renumbered first, so the test asks for the same topology and not
            // for the same node numbers.
            EXPECT_EQ(canonical(back), c) << n << " " << i;
        }
    }
    EXPECT_STREQ(ram_check(), "");
}

TEST_F(TreeFileTest, CorruptRecordsNeverGiveABadTree)
{
    make_data(12);
    std::mt19937 rng(5);
    tree_t back(static_cast<size_t>(nodz), 0);
    for (int i = 0; i < 3000; ++i) {
        // Gives 0 to 7 random words, so empty records are tried too.
        std::vector<uint16_t> words(rng() % 8);
        for (auto& w : words) w = static_cast<uint16_t>(rng());
        // Refusing a record is a valid result. One that is accepted must give a well-formed tree
        // with all 12 taxa placed, since a slot of 0 would mean an absent taxon.
        if (!decode_compact(words.data(), static_cast<int>(words.size()), back.data())) continue;
        reset_nodz(back.data(), nullptr);
        EXPECT_TRUE(assertree(back.data()));
        for (int t = 0; t < nt; ++t) EXPECT_NE(back[static_cast<size_t>(t)], 0);
    }
}

TEST_F(TreeFileTest, TextRoundTripOverRandomTrees)
{
    std::mt19937 rng(2);
    for (int n : {4, 7, 30, 120}) {
        resize_data(n);
        std::string text = "tread 'random'\n";
        std::vector<tree_t> made;
        for (int i = 0; i < 12; ++i) {
            // Every third tree, from the first on, may lack taxa, which the text form has to keep
            // absent.
            tree_t c = canonical(random_tree(rng, 0.3, i % 3 ? 1.0 : 0.7));
            made.push_back(c);
            if (i) text += "*\n";
            tree_text(c.data(), text, nullptr, nt);
        }
        text += ";\nproc-;\n";
        std::ofstream("typed.tre") << text;
        std::string out = run("procedure typed.tre;");
        // Exactly 12 also requires that no trees of the previous size are left in the buffer, as
        // the loop below compares from tree 0.
        ASSERT_EQ(trees_in_mem, 12) << out;
        for (int i = 0; i < 12; ++i) EXPECT_EQ(tree_of(i), made[static_cast<size_t>(i)]) << n << " " << i;
    }
}

TEST_F(TreeFileTest, ShortreadKeepsTreesBeforeABadRecord)
{
    make_data(6);
    std::string out = run("tread (0 1 (2 3) 4 5)*(0 (1 (2 (3 (4 5)))))*((0 1)(2 3)(4 5)); tsave trees_compact.tre; save; tsave /;");
    ASSERT_EQ(trees_in_mem, 3) << out;
    std::vector<tree_t> made = {tree_of(0), tree_of(1), tree_of(2)};
    std::string file = bytes_of("trees_compact.tre");
    out = run("shortread trees_compact.tre;");
    EXPECT_NE(out.find("3 trees read from trees_compact.tre (trees 3-5)"), std::string::npos) << out;
    // The records are added after the three trees in memory, so tree 3 + i must repeat tree i.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tree_of(3 + i), made[static_cast<size_t>(i)]);
    // cut inside the last record: the trees before it stay
    std::ofstream("cut_compact.tre", std::ios::binary) << file.substr(0, file.size() - 1);
    out = run("shortread cut_compact.tre;");
    EXPECT_NE(out.find("Unexpected end of file"), std::string::npos) << out;
    // Six trees were in memory and the two whole records of the cut file are added, which makes 8.
    EXPECT_EQ(trees_in_mem, 8);
    // a record longer than any tree of 6 taxa, and a code naming a label not yet given
    std::ofstream("long_compact.tre", std::ios::binary) << std::string("\x06\x00\x40\x00", 4);
    // The header gives the right 6 taxa, but the record claims 0x40 = 64 words and none follow;
    // the report must be about the record, not the end of the file.
    out = run("shortread long_compact.tre;");
    EXPECT_NE(out.find("corrupt record"), std::string::npos) << out;
    std::ofstream("bad_compact.tre", std::ios::binary) << std::string("\x06\x00\x01\x00\xff\xff", 6);
    out = run("shortread bad_compact.tre;");
    EXPECT_NE(out.find("corrupt record"), std::string::npos) << out;
    // Neither corrupt file may add a tree, so the count is still 8.
    EXPECT_EQ(trees_in_mem, 8);
    // A header without records is enough here, because the number of taxa is compared with the
    // data set's.
    std::ofstream("five_compact.tre", std::ios::binary) << std::string("\x05\x00", 2);
    out = run("shortread five_compact.tre;");
    EXPECT_NE(out.find("Tree file five_compact.tre is for 5 taxa - Current data file has 6 taxa"), std::string::npos) << out;
    EXPECT_STREQ(ram_check(), "");
}
