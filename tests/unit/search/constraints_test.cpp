// Constraints in searches: coherence of the definitions, the outgroup, the
// pseudo-characters on trees, and trees failing constraints before a search.
#include "data/data.h"
#include "optim/weights.h"
#include "search/pack/constraints.h"
#include "search/pack/schdata.h"
#include "search/pack/search_state.h"
#include "search/pack/treeconv.h"
#include "search/swap/precheck.h"
#include "search_support.h"
#include "trees/constraints.h"
#include "trees/treebuf.h"

namespace {

const char* data6 = "xread 4 6 A 0000 B 0000 C 1000 D 1100 E 1111 F 1111 ; ";

std::string pack_error(const std::string& commands)
{
    captured([&] { vukpivot((std::string(data6) + commands).c_str()); });
    wipetag(&opttag);
    char* low = losegis();
    char* high = hisegis();
    std::string out = captured([] { fails([] { schpack(); }); });
    if (!schtag) {
        // a refused packing gives its memory back at once: the command never runs
        EXPECT_EQ(losegis(), low) << commands;
        EXPECT_EQ(hisegis(), high) << commands;
    }
    wipetag(&schtag);
    return out;
}

}  // namespace

TEST_F(SearchTest, IncoherentConstraintsStopTheSearch)
{
    struct row {
        const char* commands;
        const char* message;
    };
    const row rows[] = {
        {"force + [B C] [C D] ; constrain = ;", "Some positive constraints force incompatible groups"},
        {"force + [A B] ; constrain = ;", "Some constraints for monophyly include current outgroup (A)"},
        {"force + [C D] - [C D] ; constrain = ;", "Positive and negative constraints contain some identical groups"},
        {"force - [E F] = (A (B (C D)) (E F)) ; constrain = ;",
         "Tree constraint and negative constraints contain some identical groups"},
        {"force + [B C] = (A (B (C D)) (E F)) ; constrain = ;",
         "Tree constraint and positive constraints contain contradictory groups"},
        {"force = ((A B) C D E F) ; constrain = ;", "Tree constraint includes current outgroup (A) in some group(s)"},
    };
    for (const row& r : rows) {
        std::string out = pack_error(r.commands);
        EXPECT_NE(out.find(r.message), std::string::npos) << r.commands << "\n" << out;
    }
    // coherent constraints pack; without "constrain =" they are not enforced
    EXPECT_EQ(pack_error("force + [C D] [C D E] - [B C] ; constrain = ;"), "");
    EXPECT_EQ(pack_error("force + [B C] [C D] ;"), "");
}

TEST_F(SearchTest, PseudoCharactersCountStepsOnTrees)
{
    captured([] {
        vukpivot((std::string(data6) + "force + [C D] - [E F] ; constrain = ; tread (A (B ((C D) (E F)))) "
                                        "* (A (C (B (D (E F))))) * (A (E (B (F (C D))))) ;")
                     .c_str());
    });
    ASSERT_EQ(trees_in_mem, 3);
    EXPECT_TRUE(mono_isok(mem_tree[2]));
    EXPECT_FALSE(mono_isok(mem_tree[0]));  // E F together
    EXPECT_FALSE(mono_isok(mem_tree[1]));  // C D apart
    schpack();
    ASSERT_EQ(use_matconstraints, 1);
    prepare_constraints(mem_tree[0]);
    EXPECT_EQ(cpossteps[0], 1);
    EXPECT_EQ(cnegsteps[0], 1);
    prepare_constraints(mem_tree[1]);
    EXPECT_EQ(cpossteps[0], 2);
    end_of_search();
    wipetag(&schtag);
}

TEST_F(SearchTest, TreesFailingConstraintsAreDiscardedBeforeASearch)
{
    std::string out = captured([] {
        vukpivot((std::string(data6) + "force + [C D] ; constrain = ; tread (A (B ((C D) (E F)))) "
                                        "* (A (C (B (D (E F))))) ;")
                     .c_str());
        chk_tree_status();
    });
    EXPECT_NE(out.find("The following trees don't fulfill them:\n   1"), std::string::npos) << out;
    EXPECT_EQ(trees_in_mem, 1);
}
