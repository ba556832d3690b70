// Saving a data set with its settings ("xread * *" and "xread - *") and
// reading the text back gives the same data: cells, character codes, step
// matrices, character-state trees, blocks and every name, on generated data.
#include "data_support.h"
#include "data/costs.h"
#include "shell/loop.h"
#include <random>
#include <string>
#include <vector>

namespace {

struct generated {
    std::string text;                     // commands that build the data set
    int taxa = 0, chars = 0;
};

generated generate(std::mt19937& rng)
{
    generated g;
    g.taxa = 5 + static_cast<int>(rng() % 6);
    g.chars = 8 + static_cast<int>(rng() % 8);
    std::vector<int> states(static_cast<size_t>(g.chars));
    text_of t;
    t << "xread 'generated' " << g.chars << " " << g.taxa << "\n";
    for (int c = 0; c < g.chars; ++c) states[static_cast<size_t>(c)] = 2 + static_cast<int>(rng() % (c ? 4 : 3));
    for (int x = 0; x < g.taxa; ++x) {
        t << "taxon_" << x << " ";
        for (int c = 0; c < g.chars; ++c) {
            unsigned n = static_cast<unsigned>(states[static_cast<size_t>(c)]);
            int a = static_cast<int>(rng() % n), b = static_cast<int>(rng() % n);
            unsigned roll = static_cast<unsigned>(rng() % 12);
            if (roll == 0) t << "?";
            else if (roll == 1 && a != b) t << "[" << std::min(a, b) << std::max(a, b) << "]";
            else t << a;
        }
        t << "\n";
    }
    t << ";\n";
    // codes: some additive, some inactive, some weighted
    t << "ccode";
    for (int c = 0; c < g.chars; ++c) {
        unsigned roll = static_cast<unsigned>(rng() % 6);
        if (roll == 0) t << " + " << c;
        if (roll == 1) t << " ] " << c;
        if (roll == 2) t << " /" << 1 + static_cast<int>(rng() % 9) << " " << c;
    }
    t << ";\n";
    // step matrices: general ones, library ones and a drawn state tree
    for (int c = 0; c < g.chars; ++c) {
        if (!c || rng() % 3) continue;
        int n = states[static_cast<size_t>(c)];
        t << "ccode ( " << c << ";\ncosts " << c << " =";
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b)
                if (a != b) t << " " << a << ">" << b << " " << (rng() % 7 == 0 ? std::string("i") : std::to_string(1 + rng() % 4));
        t << ";\n";
    }
    t << "smatrix =2 (line) 0/1 1 1/2 1 2/3 1 0/2 2 1/3 2 0/3 3;\n";
    t << "ccode ( " << g.chars - 1 << ";\nsmatrix +line " << g.chars - 1 << ";\n";
    t << "cstree 0 =\n1-0-2\n  |\n  3;\n";
    // blocks and names
    int cut = 2 + static_cast<int>(rng() % static_cast<unsigned>(g.chars - 3));
    t << "blocks 0 " << cut << ";\ncnames [1 first_block; [2 second;";
    for (int c = 0; c < g.chars; ++c) {
        if (rng() % 3 == 0) continue;
        t << " {" << c << " char_" << c;
        int named = static_cast<int>(rng() % static_cast<unsigned>(states[static_cast<size_t>(c)] + 1));
        for (int s = 0; s < named; ++s) t << " s" << c << "_" << s;
        t << ";";
    }
    t << " ;\n";
    g.text = t.s;
    return g;
}

// Everything the text must carry back, as comparable text.
std::string state_text()
{
    text_of t;
    t << nt << " taxa, " << nc << " chars, " << nblocks << " blocks\n";
    for (int x = 0; x < nt; ++x) {
        t << taxname[x] << ":";
        for (int c = 0; c < nc; ++c) {
            uint32_t v = cellof(x, c);
            t << " " << (v == MISSING ? std::string("?") : std::to_string(v));
        }
        t << "\n";
    }
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        // a step matrix overrides additivity, which the codes text leaves out
        t << "char " << c << " active " << r.active << " additive " << (r.additive && !r.sankoff) << " sankoff " << r.sankoff
          << " cstree " << r.cstree << " weight " << r.weight << " block " << r.block;
        if (charnames && charnames[c]) t << " name " << charnames[c];
        if (statenames && statenames[c])
            for (int s = 0; s < maxstate && statenames[c][s]; ++s) t << " " << statenames[c][s];
        if (r.sankoff)
            for (int a = 0; a < r.allstates; ++a)
                for (int b = 0; b < r.allstates; ++b) t << " " << r.costs[a][b];
        t << "\n";
    }
    if (blockname)
        for (int b = 0; b <= nblocks; ++b) t << "block " << b << " " << (blockname[b] ? blockname[b] : "-") << "\n";
    return t.s;
}

struct RoundTripTest : ShellTest {
    std::string run(const std::string& text)
    {
        return captured([&] { vukpivot(text.c_str()); });
    }
};

} // namespace

TEST_F(RoundTripTest, SavedDataWithSettingsReadBackTheSame)
{
    std::mt19937 rng(11);
    int state_trees = 0;
    for (int round = 0; round < 12; ++round) {
        generated g = generate(rng);
        std::string out = run(g.text);
        ASSERT_EQ(nc, g.chars) << out;
        ASSERT_NE(charnames, nullptr) << g.text << out;
        for (int c = 0; c < nc; ++c) state_trees += charcodes[c].cstree;
        std::string before = state_text();
        std::string text = saved("* *;");
        run(text);
        EXPECT_EQ(before, state_text()) << g.text << text;
        EXPECT_EQ(text, saved("* *;")) << g.text;
        TearDown();
        SetUp();
    }
    EXPECT_GT(state_trees, 0);
}

// The active characters alone, renumbered: their cells, codes, costs and names
// come back under the new numbers.
TEST_F(RoundTripTest, ActiveCharactersAreSavedRenumbered)
{
    std::mt19937 rng(12);
    for (int round = 0; round < 6; ++round) {
        generated g = generate(rng);
        run(g.text);
        std::vector<int> active;
        for (int c = 0; c < nc; ++c)
            if (charcodes[c].active) active.push_back(c);
        std::vector<std::string> names, costs;
        for (int c : active) {
            names.push_back(charnames[c] ? charnames[c] : "");
            text_of t;
            if (charcodes[c].sankoff)
                for (int a = 0; a < charcodes[c].allstates; ++a)
                    for (int b = 0; b < charcodes[c].allstates; ++b) t << " " << charcodes[c].costs[a][b];
            costs.push_back(t.s);
        }
        std::string text = saved("- *;");
        run(text);
        ASSERT_EQ(nc, static_cast<int>(active.size())) << text;
        for (int i = 0; i < nc; ++i) {
            EXPECT_EQ(names[static_cast<size_t>(i)], charnames && charnames[i] ? charnames[i] : "") << text;
            text_of t;
            if (charcodes[i].sankoff)
                for (int a = 0; a < charcodes[i].allstates; ++a)
                    for (int b = 0; b < charcodes[i].allstates; ++b) t << " " << charcodes[i].costs[a][b];
            EXPECT_EQ(costs[static_cast<size_t>(i)], t.s) << "char " << i << "\n" << text;
        }
        TearDown();
        SetUp();
    }
}
