// The taxonomy carried in taxon names: the monophyly list of every category
// after a search, checked against the groups of each tree found by brute
// force; and the two text buffers that categories and labels are joined in,
// filled past their size.
#include "tree_fixture.h"
#include <cstdio>
#include "data/data.h"
#include "trees/taxonomy.h"
#include "trees/treebuf.h"
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

namespace {

struct TaxonomyTest : TreeTest {
    void TearDown() override
    {
        allow_taxonomy = 0;
        TreeTest::TearDown();
    }
};

using taxa_t = std::set<int>;

// Every group of a tree: the taxa below each internal node but the root.
std::set<taxa_t> clusters_of(const std::vector<short>& tree, int taxa)
{
    std::set<taxa_t> out;
    int top = tree[static_cast<size_t>(taxa)];
    for (int v = taxa + 1; v < top; ++v) {
        taxa_t s;
        for (int t = 0; t < taxa; ++t)
            for (int u = tree[static_cast<size_t>(t)]; u && u != taxa; u = tree[static_cast<size_t>(u)])
                if (u == v) {
                    s.insert(t);
                    break;
                }
        out.insert(s);
    }
    return out;
}

TEST_F(TaxonomyTest, MonophylyListAgreesWithTheGroupsOfEveryTree)
{
    // 200 taxa in 4 orders of 5 families of 2 genera; one character marks
    // each category, with cells flipped at random so that some are not groups
    const int taxa = 200;
    std::map<std::string, taxa_t> members;
    std::vector<std::string> names;
    char buf[64];
    for (int t = 0; t < taxa; ++t) {
        int o = t / 50, f = t / 10, g = t / 5;
        snprintf(buf, sizeof buf, "T%03d@O%d_F%02d_G%02d", t, o, f, g);
        names.push_back(buf);
        char cat[3][16];
        snprintf(cat[0], sizeof cat[0], "O%d", o);
        snprintf(cat[1], sizeof cat[1], "F%02d", f);
        snprintf(cat[2], sizeof cat[2], "G%02d", g);
        for (const char* c : cat) members[c].insert(t);
    }
    // two characters mark each category, with 4% of the cells flipped, so
    // that most categories are groups of the trees found and some are not
    std::vector<std::string> chars;
    for (int twice = 0; twice < 2; ++twice)
        for (auto& [name, set] : members) chars.push_back(name);
    std::mt19937 rng(7);
    std::ostringstream text;
    text << "xread " << chars.size() << " " << taxa << "\n";
    for (int t = 0; t < taxa; ++t) {
        text << names[static_cast<size_t>(t)] << " ";
        for (const std::string& c : chars) {
            bool in = members[c].count(t) > 0;
            if (rng() % 100 < 4) in = !in;
            text << (in ? '1' : '0');
        }
        text << "\n";
    }
    text << ";\n";
    ScratchDir dir;
    dir.enter("taxonomy");
    FILE* f = fopen("taxa.xread", "w");
    ASSERT_NE(f, nullptr);
    fputs(text.str().c_str(), f);
    fclose(f);
    std::string read = run("taxonomy =; proc taxa.xread;");
    dir.leave();
    ASSERT_TRUE(have_taxonomy()) << read;
    run("rseed 1; hold 100; report -; mult = rep 2 hold 2;");
    ASSERT_GE(trees_in_mem, 2);
    std::string out = run("taxonomy |;");
    std::vector<std::set<taxa_t>> groups;
    for (int k = 0; k < trees_in_mem; ++k) groups.push_back(clusters_of(tree_of(k), taxa));
    std::regex line(R"(^ *(\S+) \((\d+) taxa\): (\S+)(?: - (\S+))?$)");
    std::istringstream lines(out);
    std::string l;
    int seen = 0, mono_somewhere = 0, mono_nowhere = 0;
    while (std::getline(lines, l)) {
        std::smatch m;
        if (!std::regex_match(l, m, line)) continue;
        ++seen;
        ASSERT_TRUE(members.count(m[1].str())) << l;
        const taxa_t& set = members.at(m[1].str());
        EXPECT_EQ(std::stoi(m[2].str()), static_cast<int>(set.size())) << l;
        int in = 0;
        for (auto& g : groups) in += g.count(set) > 0;
        EXPECT_EQ(m[3].str() == "(MONO)", in > 0) << l;
        EXPECT_EQ(m[4].str() == "(MONO)", in == trees_in_mem) << l;
        (in ? mono_somewhere : mono_nowhere)++;
    }
    EXPECT_EQ(seen, static_cast<int>(members.size()));
    // the check means something only when both kinds occur
    EXPECT_GT(mono_somewhere, 0);
    EXPECT_GT(mono_nowhere, 0);
}

TEST_F(TaxonomyTest, ACategoryMatchesAGroupWithinAThirdOfItsTaxa)
{
    // a category of 9 taxa among 30: trunc(0.333 * 9) = 2 members may be
    // missing and 2 non-members added (the limit of 6 from the other 21 taxa
    // is the looser one)
    std::string text = "taxonomy =; xread 1 30\n";
    for (int t = 0; t < 30; ++t) {
        text.append("t").append(std::to_string(t));
        text.append(t < 9 ? "@Cat" : "@Other").append(" 0\n");
    }
    run(text + ";");
    ASSERT_TRUE(have_taxonomy());
    for (int miss = 0; miss <= 3; ++miss)
        for (int add = 0; add <= 3; ++add) {
            std::string group, rest;
            for (int t = 0; t < 30; ++t) {
                bool in = t < 9 ? t >= miss : t < 9 + add;
                (in ? group : rest).append(std::to_string(t)).append(" ");
            }
            run("keep 0; tread ((" + group + ") " + rest + ");");
            std::string out = run("taxonomy & 0 =Cat;");
            std::string verdict = "monophyletic";
            if (miss > 2 || add > 2) verdict = "not found";
            else if (miss || add) verdict = std::to_string(add).append(" taxa added, ").append(std::to_string(miss)).append(" subtracted");
            EXPECT_NE(out.find("Tree 0: " + verdict), std::string::npos) << miss << " " << add << "\n" << out;
        }
}

TEST_F(TaxonomyTest, CategoriesJoinedOnOneNodeAreCutAtTheNameSize)
{
    // every taxon holds both levels, so both name the root; joined they need
    // 52 characters, the name buffer holds 31
    std::string a(25, 'A'), b(26, 'B');
    run("taxonomy =; xread 1 4 a@" + a + "_B 0 b@A_" + b + " 0 c@A_B 1 d@A_B 1 ;");
    ASSERT_TRUE(have_taxonomy());
    std::string root = taxonomy_names[nt];
    EXPECT_EQ(static_cast<int>(root.size()), Namesize - 1);
    EXPECT_EQ(root, (a + "," + b).substr(0, static_cast<size_t>(Namesize - 1)));
    for (int j = nt + 1; j < nodz; ++j) EXPECT_STREQ(taxonomy_names[j], "");
}

TEST_F(TaxonomyTest, LabelsOnOneNodeAreCutAtTheMessageSize)
{
    // five nested categories of 20, 19, 18, 17 and 16 taxa among 32 all match
    // the one node of the 20 taxa; their labels need 69 characters, a node
    // message holds 63
    const char* levels[] = {"Aaaaa", "Bbbbb", "Ccccc", "Ddddd", "Eeeee"};
    std::string text = "taxonomy =; xread 1 32\n";
    for (int t = 0; t < 32; ++t) {
        std::string name(1, t < 20 ? static_cast<char>('a' + t) : 'z');
        if (t >= 20) name += std::to_string(t);
        name += "@";
        if (t >= 20) name += "Zz";
        for (int l = 0; l < 5 && t < 20 - l; ++l) name.append(l ? "_" : "").append(levels[l]);
        text.append(name).append(" 0\n");
    }
    run(text + ";");
    ASSERT_TRUE(have_taxonomy());
    run("tread ((0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19) 20 21 22 23 24 25 26 27 28 29 30 31);");
    ASSERT_EQ(trees_in_mem, 1);
    std::string out = run("taxonomy * 0;");
    std::string full = "Aaaaa(20+0-0),Bbbbb(19+1-0),Ccccc(18+2-0),Ddddd(17+3-0),Eeeee(16+4-0)";
    std::string cut = full.substr(0, static_cast<size_t>(2 * Namesize - 1));
    EXPECT_NE(out.find(cut), std::string::npos) << out;
    EXPECT_EQ(out.find(full), std::string::npos) << out;
}

}  // namespace
