// "tread" on typed trees: canonical arrays, repairs of excess parentheses,
// tags, clade insertion, groups and the reader's errors; "tsave"/"save" text
// files, appending to them, and "hold"/"tvault".
#include "tree_fixture.h"
#include "data/data.h"
#include "shell/arena.h"
#include "shell/settings.h"
#include "trees/tags.h"
#include "trees/treebuf.h"
#include "trees/treefile.h"
#include "trees/treeread.h"
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using tree_t = std::vector<short>;

TEST_F(TreeTest, TreadBuildsCanonicalTreesAndRepairsParentheses)
{
    make_data(5);
    struct {
        const char* text;
        tree_t tree;
    } cases[] = {
        {"(0 (1 2));", {5, 6, 6, 0, 0, 7, 5}},
        {"((3 4) (2 1) 0);", {5, 6, 6, 7, 7, 8, 5, 5}},
        {"();", {5, 5, 5, 5, 5, 6}},                    // no taxa: the bush
        {"(3);", {5, 5, 5, 5, 5, 6}},
        {"(0 1 (2 3);", {5, 5, 6, 6, 0, 7, 5}},         // last parenthesis missing
        {"(0 1)) 2;", {5, 5, 5, 0, 0, 6}},              // excess ')': 2 joins the root
        {"((0 1 2));", {5, 5, 5, 0, 0, 6}},             // redundant pair removed
        {"((((0 1))) (2));", {6, 6, 5, 0, 0, 7, 5}},
        {"(0 +1 7);", {5, 0, 0, 6, 6, 7, 5}},           // clade of tree 1, node 7 = (3 4)
        {"(T0 t1 (T2 T3 T4));", {5, 5, 6, 6, 6, 7, 5}}, // names, case ignored
    };
    for (auto& c : cases) {
        int before = trees_in_mem;
        std::string out = run(std::string("tread ") + c.text);
        ASSERT_EQ(trees_in_mem, before + 1) << c.text << "\n" << out;
        EXPECT_EQ(tree_of(trees_in_mem - 1), c.tree) << c.text;
    }
    EXPECT_STREQ(ram_check(), "");
}

TEST_F(TreeTest, TreadReportsAndErrors)
{
    make_data(4);
    EXPECT_NE(run("tread ((0 1)(2 3))*(0 (1 2) 3);").find("2 trees read (trees 0-1)"), std::string::npos);
    struct {
        const char* text;
        const char* message;
    } errors[] = {
        {"tread (0 1 0);", "Taxon 0 repeated"},
        {"tread =32 (0 1);", "Can store trees only as groups 0-31"},
        {"tread (0 (1 2)=x ((3)));", "Sorry, for reading trees with tags, parentheses *must* be balanced"},
        {"tread (0 1 7);", "Error: no taxon 7"},
        {"tread (0 1 Foo);", "Unidentified taxon name: Foo"},
        {"tread (0 +5 4);", "Tree number 5 ?"},
        {"tread (0 +0 9);", "No node 9 in tree 0"},
        {"tread (0 1 +0 5);", "Can't insert node 5 of tree 0:\n   node 5 contains taxon T0, already placed )"},
        {"tread (0 # 1);", "Unexpected character in tree: #"},
    };
    for (auto& e : errors) {
        int before = trees_in_mem;
        std::string out = run(e.text);
        EXPECT_NE(out.find(e.message), std::string::npos) << e.text << "\n" << out;
        EXPECT_EQ(trees_in_mem, before) << e.text;
    }
    // a tread refused at a bad tree keeps none of the trees before it, nor the
    // tags and the group they brought
    run("tread =5 (0 1)=a*(1 2)*(3 3);");
    EXPECT_EQ(trees_in_mem, 2);
    EXPECT_FALSE(txtdatin);
    EXPECT_FALSE(treegroupdef[0] >> 5 & 1);
    EXPECT_STREQ(ram_check(), "");
}

TEST_F(TreeTest, TagsAndGroups)
{
    make_data(4);
    run("tread (0 (1 2)=75 3);");
    ASSERT_TRUE(txtdatin);
    EXPECT_STREQ(txtrmsg[5], "75");   // node 5 holds taxa 1 and 2
    run("tread (0 1 2 3)=x;");
    EXPECT_STREQ(txtrmsg[4], "x");
    // appended with '-' between old and new texts
    run("tread (0 (1 2)=a 3)=r; tread [ &45;");
    run("tread (0 (1 2)=b 3)=s;");
    EXPECT_STREQ(txtrmsg[5], "a-b");
    EXPECT_STREQ(txtrmsg[4], "r-s");
    run("tread ];");
    // "=N" replaces the members of group 3, ">N" adds to them
    run("tread =3 'one' (0 1 2 3);");
    run("tread >3 (0 1 (2 3));");
    run("tread =3 ((0 1) 2 3);");
    int members = 0;
    for (int t = 0; t < trees_in_mem; ++t) members += treegroup_of(t)[0] >> 3 & 1;
    EXPECT_EQ(members, 1);
    EXPECT_TRUE(treegroupdef[0] >> 3 & 1);
    // absent taxa form the basal polytomy with "absincl"
    send_to_base = 1;
    run("tread ((0 1) 2);");
    send_to_base = 0;
    EXPECT_EQ(tree_of(trees_in_mem - 1), (tree_t{5, 5, 6, 4, 7, 6, 4}));
}

struct TreeSaveTest : TreeTest {
    ScratchDir scratch;
    void SetUp() override
    {
        TreeTest::SetUp();
        scratch.enter("treesave");
        snprintf(dataname, sizeof dataname, "m.xread");
    }
    void TearDown() override
    {
        quit_treefile();
        scratch.leave();
        TreeTest::TearDown();
    }
    static std::string text_of(const char* name)
    {
        std::ifstream in(name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(TreeSaveTest, TextFilesReadBackAndAppendContinuesTheList)
{
    make_data(4);
    run("tread ((0 1) 2 3)*(0 (1 2) 3); tsave *t.tre; save; tsave /;");
    EXPECT_EQ(text_of("t.tre"), "tread 'tree(s) from VUK, for data in m.xread'\n(2 3 (0 1 ))*\n(0 3 (1 2 ));\nproc-;\n");
    // appending continues the tree list: one "tread" reads all three trees
    run("tsave *t.tre +; save /; tsave /;");
    EXPECT_EQ(text_of("t.tre"), "tread 'tree(s) from VUK, for data in m.xread'\n(2 3 (0 1 ))*\n(0 3 (1 2 ))*\n(0 3 (1 2 ));\nproc-;\n");
    std::string out = run("procedure t.tre;");
    EXPECT_NE(out.find("3 trees read (trees 2-4)"), std::string::npos) << out;
    EXPECT_EQ(tree_of(2), tree_of(0));
    // a file closed without trees keeps only its header; appending to it starts the list
    run("tsave *e.tre; tsave /; tsave *e.tre +; save 0; tsave /;");
    EXPECT_EQ(text_of("e.tre"), "tread 'tree(s) from VUK, for data in m.xread'\n(2 3 (0 1 ));\nproc-;\n");
    // names, the reduced form, the last tree only, and the tag tree
    usetaxnames = 1;
    run("tread (0 (1 2)=7 3); tsave *n.tre; save 0 /; save *; tsave /;");
    usetaxnames = 0;
    EXPECT_EQ(text_of("n.tre"), "tread 'tree(s) from VUK, for data in m.xread'\n(T2 T3 (T0 T1 ))*\n(T0 T3 (T1 T2 ))*\n"
                                "(T0 T3 (T1 T2 )=7 );\nproc-;\n");
    taxact[1] = 0;
    out = run("tsave *r.tre; save - 0; save - 1;");
    taxact[1] = 1;
    run("tsave /;");
    EXPECT_NE(out.find("Cannot save tree as reduced: it contains some inactive taxa"), std::string::npos) << out;
}

TEST_F(TreeSaveTest, TreeFileErrors)
{
    make_data(4);
    struct {
        const char* text;
        const char* message;
    } errors[] = {
        {"save;", "Must open treefile first!"},
        {"tsave;", "Must give filename"},
        {"tsave no/such/dir.tre;", "Can't open file no/such/dir.tre"},
        {"tsave a_compact.tre; save -;", "Can't save trees for active taxa in compact mode"},
        {"save *;", "Tree-tags can be saved only in parenthetical notation"},
        {"save;", "No trees to save!"},
        {"tsave b.tre;", "Can't open new file: Tree file a_compact.tre open"},
    };
    for (auto& e : errors) {
        std::string out = run(e.text);
        EXPECT_NE(out.find(e.message), std::string::npos) << e.text << "\n" << out;
    }
    run("tsave /;");
    // a compact file for another number of taxa is not appended to, and no file stays open
    std::ofstream("five_compact.tre", std::ios::binary) << std::string("\x05\x00", 2);
    std::string out = run("tsave five_compact.tre +;");
    EXPECT_NE(out.find("Cannot append tree file.\n\nTrees in five_compact.tre are for 5 taxa; current data set has 4 taxa"),
              std::string::npos)
        << out;
    EXPECT_EQ(treefile, nullptr);
    // an incomplete tree is completed when saved as compact
    run("tread (0 1); tsave c_compact.tre; save; tsave /;");
    EXPECT_EQ(tree_of(0), (tree_t{5, 5, 4, 4, 6, 4}));
}

TEST_F(TreeTest, HoldGrowsShrinksAndSetsTheVault)
{
    make_data(4);
    run("hold 1;");
    EXPECT_EQ(maxtrees, 1);
    run("tread (0 1 2 3)*((0 1) 2 3)*((0 1 2) 3);");
    EXPECT_EQ(trees_in_mem, 3);
    EXPECT_NE(run("hold;").find("Space for 101 trees in memory"), std::string::npos);
    EXPECT_EQ(tree_of(1), (tree_t{5, 5, 4, 4, 6, 4}));
    run("hold 2;");
    EXPECT_EQ(trees_in_mem, 2);
    EXPECT_EQ(tree_of(1), (tree_t{5, 5, 4, 4, 6, 4}));
    run("hold +5;");
    EXPECT_EQ(maxtrees, 7);
    run("hold -100;");
    EXPECT_EQ(maxtrees, 1);
    // a vault of 2 beside 3 slots; tree 0 goes in and comes back
    run("hold 3/2; tread ((0 1) 2 3);");
    EXPECT_TRUE(have_vault);
    EXPECT_NE(run("tvault >/; tvault;").find("Tree-vault with 1 trees (max. storage 2)"), std::string::npos);
    run("tvault </;");
    EXPECT_EQ(trees_in_mem, 3);
    EXPECT_EQ(tree_of(2), tree_of(1));
    EXPECT_NE(run("tvault </;").find("Cannot store more trees in memory (reached max., 3)"), std::string::npos);
    std::string vault = run("tvault *;");
    EXPECT_NE(vault.find("Tread '1 trees from vault'\n(2 3 (0 1  ) );\n"), std::string::npos) << vault;
    // a size that does not fit is refused and the vault stays, with its tree
    for (const char* refused : {"hold 100/1000000000;", "hold 1000000000;"}) {
        std::string out = run(refused);
        EXPECT_NE(out.find("Cannot make tree space for"), std::string::npos) << out;
        EXPECT_TRUE(have_vault) << refused;
        EXPECT_EQ(maxtrees, 3) << refused;
        EXPECT_EQ(run("tvault *;"), vault) << refused;
    }
    EXPECT_STREQ(ram_check(), "");
}
