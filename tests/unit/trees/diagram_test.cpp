// Text diagrams byte for byte: the eight-taxon tree in ASCII and box glyphs,
// with node messages, narrow, and truly symmetric; small cases of row order.
#include "tree_fixture.h"
#include "data/data.h"
#include "shell/settings.h"
#include "trees/diagram.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cstring>

// Pins the exact text that drawtree prints, by capturing its output and comparing whole strings,
// including the blanks at line ends. Each test of this fixture starts from the same eight-taxon
// tree in slot 0. It changes global drawing switches or writes node messages through label(), then
// draws. Those switches outlive a test, so they are put back in TearDown or, for the multi-line
// ones, in the test itself. Two tests at plain TreeTest level check heavy_first and the printing
// of state sets.
struct DiagramTest : TreeTest {
    void SetUp() override
    {
        TreeTest::SetUp();
        make_data(8, {"Alpha", "Beta", "Gamma", "Delta", "Eps", "Zeta", "Eta", "Theta"});
        run("tread ((Alpha Beta)((Gamma Delta)(Eps (Zeta Eta Theta))));");
        snprintf(treetitle, sizeof treetitle, "Tree 0");
    }
    // AsciiAndBoxGlyphs takes linux_trees = 1 for granted in its first drawing, so a switch left
    // changed here would alter the text other tests expect.
    void TearDown() override
    {
        linux_trees = 1;
        narrow_tree = 0;
        dotruesymtrees = heavy_first = 0;
        TreeTest::TearDown();
    }
    std::string draw()
    {
        return captured([] { drawtree(mem_tree[0], nt); });
    }
    // the message of the node holding exactly these taxa
    void label(std::initializer_list<int> taxa, const char* text)
    {
        short* t = mem_tree[0];
        // The walk starts at the first taxon's ancestor, so a terminal can't be labelled this way.
        // The taxa must form a whole clade of the tree, since the loop has no other exit.
        int v = t[*taxa.begin()];
        for (;;) {
            int inside = 0;
            for (int x : taxa) {
                int u = x;
                while (u != v && u != nt) u = t[u];
                inside += u == v;
            }
            int size = 0;
            for (int x = 0; x < nt; ++x) {
                int u = x;
                while (u != v && u != nt) u = t[u];
                size += u == v;
            }
            // Both counts must agree: all the listed taxa lie below v, and nothing else does. For
            // {2, 3, 4, 5, 6, 7} the first node tried holds only 2 and 3 (inside 2, not 6); the
            // next one up holds exactly six and stops the walk.
            if (inside == static_cast<int>(taxa.size()) && size == inside) break;
            v = t[v];
        }
        strcpy(nodmsg[v], text);
    }
};

TEST_F(DiagramTest, AsciiAndBoxGlyphs)
{
    EXPECT_EQ(draw(), " \nTree 0 \n"
                      "      ,-- Beta\n"
                      "   ,----- Alpha\n"
                      "   |     ,-- Delta\n"
                      "|--|  ,----- Gamma\n"
                      "   `--|  ,-- Eps\n"
                      "      `--|  ,-- Theta\n"
                      "         `--+-- Eta\n"
                      "            `-- Zeta\n");
    linux_trees = 0;
    // The blank after each final \xC4 also ends the hex escape; without it the B of Beta or the D
    // of Delta would be read as further hex digits.
    EXPECT_EQ(draw(), " \nTree 0 \n"
                      "      \xDA\xC4\xC4 Beta\n"
                      "   \xDA\xC4\xC4\xC1\xC4\xC4 Alpha\n"
                      "   \xB3     \xDA\xC4\xC4 Delta\n"
                      "\xC3\xC4\xC4\xB4  \xDA\xC4\xC4\xC1\xC4\xC4 Gamma\n"
                      "   \xC0\xC4\xC4\xB4  \xDA\xC4\xC4 Eps\n"
                      "      \xC0\xC4\xC4\xB4  \xDA\xC4\xC4 Theta\n"
                      "         \xC0\xC4\xC4\xC5\xC4\xC4 Eta\n"
                      "            \xC0\xC4\xC4 Zeta\n");
}

TEST_F(DiagramTest, MessagesAndNarrow)
{
    label({0, 1, 2, 3, 4, 5, 6, 7}, "99");
    label({0, 1}, "50");
    label({2, 3, 4, 5, 6, 7}, "100");
    label({2, 3}, "7");
    label({4, 5, 6, 7}, "abc");
    // A message widens only its own node's stem: "50" puts Beta's corner in column 10, while "100"
    // puts the corners of its descendants in column 11.
    EXPECT_EQ(draw(), " \nTree 0 \n"
                      "          ,-- Beta\n"
                      "     ,--50--- Alpha\n"
                      "     |         ,-- Delta\n"
                      "|--99|     ,--7--- Gamma\n"
                      "     `--100|     ,-- Eps\n"
                      "           `--abc|  ,-- Theta\n"
                      "                 `--+-- Eta\n"
                      "                    `-- Zeta\n");
    // The narrow drawing expects no messages, so the labels have to be gone before it. Narrow
    // levels are one column apart instead of three.
    tplotmem();
    narrow_tree = 1;
    EXPECT_EQ(draw(), " \nTree 0 \n"
                      "  ,- Beta\n"
                      " ,-- Alpha\n"
                      " | ,- Delta\n"
                      "||,-- Gamma\n"
                      " `|,- Eps\n"
                      "  `|,- Theta\n"
                      "   `+- Eta\n"
                      "    `- Zeta\n");
}

TEST_F(DiagramTest, TrulySymmetric)
{
    dotruesymtrees = 1;
    // The eight terminals are separated by seven gap rows, and every internal stem lies on a gap
    // row instead of sharing a terminal's. With three descendants the stem falls between the first
    // two.
    EXPECT_EQ(draw(), " \nTree 0 \n"
                      " \n"
                      "      ,-- Beta\n"
                      "   ,--| \n"
                      "   |  `-- Alpha\n"
                      "   | \n"
                      "   |     ,-- Delta\n"
                      "|--|  ,--| \n"
                      "   |  |  `-- Gamma\n"
                      "   `--| \n"
                      "      |  ,-- Eps\n"
                      "      `--| \n"
                      "         |  ,-- Theta\n"
                      "         `--| \n"
                      "            |-- Eta\n"
                      "            | \n"
                      "            `-- Zeta\n");
}

TEST_F(DiagramTest, SmallCasesOfRowOrder)
{
    // equal clades keep the order of their highest taxa, descending; an empty
    // title is a line of one blank
    run("tread ((Alpha Delta)(Beta Gamma));");
    treetitle[0] = 0;
    // The second tread adds its tree after the one from SetUp, hence slot 1. The four taxa absent
    // from it get no rows.
    EXPECT_EQ(captured([] { drawtree(mem_tree[1], nt); }), " \n \n"
                                                             "      ,-- Delta\n"
                                                             "   ,----- Alpha\n"
                                                             "|--|  ,-- Gamma\n"
                                                             "   `----- Beta\n");
    // a subtree gets rows of its own and its stem on its own row
    EXPECT_EQ(captured([] { drawtree(mem_tree[1], nt + 2); }), " \n \n"
                                                                 "   ,-- Gamma\n"
                                                                 "|----- Beta\n");
}

TEST_F(TreeTest, HeavyFirstPutsTheSecondLargestCladeFirst)
{
    make_data(9);
    run("tread (0 (1 2) (3 4 5) (6 7 8));");
    heavy_first = 1;
    std::string out = captured([] { drawtree(mem_tree[0], nt); });
    // DiagramTest's TearDown does not run for a TreeTest test, so the switch is reset here.
    heavy_first = 0;
    // The corner and its blank take four characters, so this holds only when T8 is the top row of
    // its clade. If T8 were missing, npos + 4 would wrap to 3 and the check would fail.
    EXPECT_EQ(out.find("T8"), out.find(",-- T8") + 4) << out;
    EXPECT_LT(out.find("T8"), out.find("T0"));
    EXPECT_LT(out.find("T0"), out.find("T2"));
    EXPECT_LT(out.find("T2"), out.find("T5"));
}

TEST_F(DiagramTest, MultiLineMessages)
{
    label({0, 1, 2, 3, 4, 5, 6, 7}, "r1\\r2");
    label({0, 1}, "a\\bb\\ccc");
    label({4, 5, 6, 7}, "x\\y");
    new_line_for_tags = 1;
    std::string out = draw();
    new_line_for_tags = 0;
    // Later message lines go below the stem. "r2" and "y" fit on the rows of Eps and Eta, but "bb"
    // and "ccc" need two new rows under Alpha, the last row of its clade.
    EXPECT_EQ(out, " \nTree 0 \n"
                   "           ,-- Beta\n"
                   "     ,--a----- Alpha\n"
                   "     |  bb \n"
                   "     |  ccc \n"
                   "     |     ,-- Delta\n"
                   "|--r1|  ,----- Gamma\n"
                   "   r2`--|   ,-- Eps\n"
                   "        `--x|  ,-- Theta\n"
                   "           y`--+-- Eta\n"
                   "               `-- Zeta\n");
    // a final backslash is ignored; lines are cut to the width limit; a
    // terminal's column is one wider when its first line is the longest
    tplotmem();
    label({0, 1}, "abcd\\ef\\");
    // Beta is taxon 1; its message is written directly because label() starts above the terminals.
    strcpy(nodmsg[1], "tt\\u");
    max_multline_tag_width = 3;
    new_line_for_tags = 1;
    out = draw();
    new_line_for_tags = 0;
    max_multline_tag_width = 0;
    EXPECT_EQ(out, " \nTree 0 \n"
                   "         ,--tt- Beta\n"
                   "         |  u \n"
                   "   ,--abc--- Alpha\n"
                   "   |  ef \n"
                   "   |     ,-- Delta\n"
                   "|--|  ,----- Gamma\n"
                   "   `--|  ,-- Eps\n"
                   "      `--|  ,-- Theta\n"
                   "         `--+-- Eta\n"
                   "            `-- Zeta\n");
}

TEST_F(TreeTest, StateSetTextThroughTaxonZero)
{
    run("xread 2 4 A 0[12] B 01 C 10 D 11;");
    ASSERT_EQ(nc, 2);
    uint32_t before = cellof(0, 1);
    std::string out = captured([] {
        // Bits 0 and 2 of 0x5 print as "02" and bit 1 of 0x2 as "1", with nothing between the
        // calls, giving "021". Taxon 0's own cell must be the same afterwards.
        inttostates(0x5, 1);
        inttostates(0x2, 0);
        spewout();
    });
    EXPECT_EQ(out, "021\n");
    EXPECT_EQ(cellof(0, 1), before);
}
