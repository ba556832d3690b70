// Map labels with state names: only the branches where the set changes are
// labelled, the root always is; a missing terminal shows "[?]".
#include "data/data.h"
#include "optim/map.h"
#include "shell/arena.h"
#include "support.h"

namespace {

int names_tag = 0;

std::string run(const char* text)
{
    return captured([&] { vukpivot(text); });
}

} // namespace

TEST_F(ShellTest, MapLabelsWithStateNames)
{
    names_tag = 0;
    run("xread 1 5 A 0 B 0 C [01] D 1 E ? ; tread ((0 1)(2 (3 4)));");
    ASSERT_EQ(nt, 5);
    // Names are looked up by character, then by state; the zeroed slots beyond the first two stay
    // null.
    statenames = zlo_alloc<char**>(1);
    statenames[0] = zlo_alloc<char*>(16);
    statenames[0][0] = const_cast<char*>("armed");
    statenames[0][1] = const_cast<char*>("unarmed");
    lockram(&names_tag);
    use_charnames = 1;
    std::string out = run("map;");
    // Names are switched off before the checks, so a failure cannot leave them on and the second
    // map below runs without them.
    use_charnames = 0;
    statenames = nullptr;
    EXPECT_NE(out.find("Tree 0, char. 0 (1 steps)"), std::string::npos) << out;
    // The clade (0 1) is {0} and the other side {1}, so the root gets {0 1}. Nodes (2 (3 4)) and
    // (3 4) can also be {0 1}, as the one step may fall on D's branch; hence D is labelled and C
    // is not.
    EXPECT_NE(out.find("|--[armed or unarmed]|"), std::string::npos) << "the root is labelled\n" << out;
    EXPECT_NE(out.find("--[armed]--- A"), std::string::npos) << out;
    EXPECT_NE(out.find("[unarmed] D"), std::string::npos) << out;
    EXPECT_NE(out.find(" ,-- C"), std::string::npos) << "same set as its ancestor, no label\n" << out;
    EXPECT_NE(out.find("[?] E"), std::string::npos) << out;
    out = run("map;");
    EXPECT_NE(out.find("?=01 E"), std::string::npos) << "without names, '?=' and the ancestor's set\n" << out;
    EXPECT_STREQ(ram_check(), "");
}
