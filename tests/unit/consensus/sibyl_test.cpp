// "lastsibyl" reads the averages of the last backwards jackknife: here each
// replication's consensus is a given tree (no collapsing), so the ten values
// follow from the groups of that tree and of the tree in memory, worked out by
// hand (shares kept to four decimals, truncated).
#include "support.h"
#include "consensus/sibyl.h"
#include "trees/treebuf.h"
#include <string>

namespace {

struct SibylTest : ShellTest {
    std::string run(const std::string& text)
    {
        return captured([&] { vukpivot(text.c_str()); });
    }
};

}  // namespace

TEST_F(SibylTest, LastsibylGivesTheAveragesOfTheLastRun)
{
    std::string out = run("xread 6 6 A 000000 B 000000 C 110000 D 111100 E 111111 F 111111 ; collapse none;"
                          "tread (A (B (C (D (E F)))));"
                          "resample sibyl rep 3 errcount 0 [tread (A (C (B (D E F))));];");
    ASSERT_EQ(trees_in_mem, 1) << out;
    // replication groups BCDEF, BDEF, DEF; the tree's BCDEF, CDEF, DEF, EF
    const double expect[10] = {0.6666, 0.6666, 0.5, 0.5, 0.8, 0.6666, 0.3333, 0.3333, 0.5, 0.25};
    for (int k = 0; k < 10; ++k) EXPECT_NEAR(expect[k], macro_lastsibyl(k), 1e-4) << "value " << k << "\n" << out;
    std::string refused = captured([&] { EXPECT_TRUE(fails([] { macro_lastsibyl(10); })); });
    EXPECT_NE(refused.find("\"lastsibyl\" can take 10 values (0-9)"), std::string::npos) << refused;
}
