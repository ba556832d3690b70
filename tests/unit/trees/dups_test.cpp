// Duplicate taxa: the classes "riddup" finds by hashing rows, checked against
// a direct comparison of every pair of rows over the active characters.
#include "../data/data_support.h"
#include "trees/dups.h"
#include <random>

namespace {

// Deactivated by "riddup" (or "riddup *" when two): a taxon equal to a lower
// taxon, leaving with two the lowest of those twins active as well.
std::vector<int> expected_inactive(bool two)
{
    std::vector<int> out;
    for (int t = 0; t < nt; ++t) {
        int twins = 0;
        for (int u = 0; u < t; ++u) {
            bool same = true;
            for (int c = 0; c < nc && same; ++c)
                if (charcodes[c].active) same = cellof(t, c) == cellof(u, c);
            twins += same;
        }
        // the lowest of the class stays active; with two, also the next one
        if (twins > (two ? 1 : 0)) out.push_back(t);
    }
    return out;
}

}  // namespace

TEST_F(ShellTest, DuplicatesMatchPairwiseComparison)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        int taxa = 8 + static_cast<int>(rng() % 30), chars = 1 + static_cast<int>(rng() % 6);
        int states = 2 + static_cast<int>(rng() % 3);
        text_of text;
        text << chars << " " << taxa << "\n";
        for (int t = 0; t < taxa; ++t) {
            text << "T" << t << " ";
            for (int c = 0; c < chars; ++c) {
                int r = static_cast<int>(rng() % 10);
                if (r == 0) text << "?";
                else if (r == 1) text << "[01]";
                else text << static_cast<int>(rng() % states);
            }
            text << "\n";
        }
        text << ";";
        ASSERT_TRUE(read_text(text.s));
        if (chars > 1 && round % 2) {
            init_input_stack("] 0;");
            ASSERT_FALSE(fails([] { ccodecom(); }));
        }
        bool two = round % 3 == 0;
        std::vector<int> want = expected_inactive(two);
        init_input_stack(two ? "*;" : ";");
        ASSERT_FALSE(fails([] { riddupcom(); }));
        std::vector<int> got;
        for (int t = 0; t < nt; ++t)
            if (!taxact[t]) got.push_back(t);
        if (nt - static_cast<int>(want.size()) >= 4) EXPECT_EQ(got, want) << "round " << round;
        else for (int t : {0, 1, 2, 3}) EXPECT_TRUE(taxact[t]) << "round " << round;
    }
}
