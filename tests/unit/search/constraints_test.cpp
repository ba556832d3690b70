// Constraints in searches: coherence of the definitions, the outgroup, the
// pseudo-characters on trees, and trees failing constraints before a search.
#include "data/data.h"
#include "optim/weights.h"
#include "search/pack/constraints.h"
#include "search/pack/reopt.h"
#include "search/pack/schdata.h"
#include "search/pack/search_state.h"
#include "search/pack/treeconv.h"
#include "search/swap/collapsers.h"
#include "search/swap/moves.h"
#include "search/swap/precheck.h"
#include "search/swap/memtrees.h"
#include "search/swap/surgery.h"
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

// A move checker keeping trees collapsed applies each move with the positive
// groups' sets made for the moved tree (their final sets keep the branches
// that separate a group). The swapper's own sets and step counts of the
// clipped tree must come back as they were, after moves that reroot the
// clipped subtree too: every later insertion is checked against them.
TEST_F(SearchTest, MoveCheckerGivesTheSwapperItsGroupSetsBack)
{
    captured([] {
        vukpivot("xread 6 9 A 000000 B 100000 C 110000 D 111000 E 111100 F 111110 G 011111 H 001111 I 000111 ; "
                 "force + [B C D] [E F (G)] [B C D E F] ; constrain = ; collapse 3 ; hold 100 ; "
                 "tread (A ((B (C D)) ((E (F G)) (H I)))) ;");
    });
    schpack();
    set_collapse_level();
    ASSERT_GE(cncpos, 1);
    std::vector<short> work(mem_tree[0], mem_tree[0] + hinod + 1);
    sch_tbring = 1;
    int checked = 0;
    for (int c = ntax + 1; c < hinod; ++c) {
        schoptimize(work.data(), sch_all_sets);
        prepare_constraints(work.data());
        filldistoroot();
        schcollapser(work.data(), nodsuprt);
        if (parent_of(work.data(), c) == ntax || tnodsize[c] < 3) continue;
        // a rooting of the clipped subtree away from its own root
        int r = lef[c] >= ntax ? lef[lef[c]] : lef[rig[c]];
        int s = sis[c];
        clip_subtree(work.data(), c);
        reoptimize_after_move(s, c);
        do_constraints_on_clip(s, c, nullptr);
        auto sets = [](int x) {
            std::vector<uint32_t> v(cpempos[x].down, cpempos[x].down + cncpos);
            v.insert(v.end(), cpempos[x].up, cpempos[x].up + cncpos);
            return v;
        };
        std::vector<std::vector<uint32_t>> before;
        for (int x = 0; x < hinod; ++x) before.push_back(sets(x));
        std::vector<int32_t> steps(cpossteps, cpossteps + 16 * cncpos);
        // every branch of the rest of the tree (that of taxon 0 is the root's)
        std::vector<int> rest = {lef[ntax], rig[ntax]};
        for (size_t i = 0; i < rest.size(); ++i)
            if (rest[i] >= ntax) {
                rest.push_back(lef[rest[i]]);
                rest.push_back(rig[rest[i]]);
            }
        good_dest_rec* end = gooddest;
        for (int x : rest)
            if (x) *end++ = {0, 0, 0, 0, x};
        trees_in_mem = 0;
        empty_hash_chains();
        check_good_moves_multiple_trees(end, nullptr, c, r, s);
        EXPECT_EQ(steps, std::vector<int32_t>(cpossteps, cpossteps + 16 * cncpos)) << "clip " << c;
        for (int x = 0; x < hinod; ++x) {
            if (x == parent_of(work.data(), c)) continue;
            EXPECT_EQ(before[static_cast<size_t>(x)], sets(x)) << "clip " << c << ", node " << x;
        }
        join_subtree(work.data(), c, s);
        reoptimize_after_move(s, -1);
        ++checked;
    }
    EXPECT_GE(checked, 3);
    sch_tbring = 0;
    end_of_search();
    wipetag(&schtag);
}
