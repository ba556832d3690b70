// "chkmoves" measures the trees in memory: it must leave them, and the state
// of the program's random generator that later searches draw from, as they
// were, even when swapping clips in random order.
#include "support.h"
#include "data/data_state.h"
#include "search/swap/swap_state.h"
#include "trees/treebuf.h"
#include <string>
#include <vector>

namespace {

struct ChkmovesTest : ShellTest {};

std::vector<std::vector<short>> trees_now()
{
    std::vector<std::vector<short>> out;
    for (int t = 0; t < trees_in_mem; ++t) out.emplace_back(mem_tree[t], mem_tree[t] + nodz);
    return out;
}

}  // namespace

TEST_F(ChkmovesTest, LeavesTheTreesAndTheRandomSequenceAsTheyWere)
{
    std::string out = captured([] {
        vukpivot("xread 4 7 G 0000 A 0000 B 0000 C 1100 D 1111 E 1111 F ???? ;"
                 "tread (0 1 2 (3 4 5 6)) * (0 (1 2 3 4 5 6)) * (1 (0 (2 (6 (3 (4 5))))));");
    });
    ASSERT_EQ(trees_in_mem, 3) << out;
    randomize_clipping_sequence = 1;
    riduda_seed = 987654321u;
    const auto before = trees_now();
    out = captured([] { vukpivot("chkmoves; chkmoves * & 0; chkmoves [ \\ 1 > 5;"); });
    EXPECT_NE(out.find("TBR moves"), std::string::npos) << out;
    EXPECT_EQ(riduda_seed, 987654321u) << out;
    EXPECT_EQ(trees_now(), before) << out;
}
