// The pruned consensus evaluates each pruning on the trees cut down to the
// polytomy's clade; on random tree sets (a base tree with wildcard taxa and
// clades moved about) every listing and every drawing must be the one the
// full consensus of each pruning gives.
#include "oracle.h"
#include "tree_moves.h"
#include "consensus/consensus_state.h"
#include "data/data.h"
#include "optim/optim_state.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include "trees/treeread.h"
#include <string>

namespace {

// Trees of one base tree in which a few wildcards (mostly taxa) wander.
std::vector<tree_t> wandering_trees(ConsensusTest& test, int ntrees, int wildcards)
{
    tree_t base = test.canonical_random(0.0, 1.0);
    std::vector<int> wild;
    for (int i = 0; i < wildcards; ++i) wild.push_back(static_cast<int>(test.rng() % static_cast<unsigned>(nt)));
    std::vector<tree_t> trees;
    for (int k = 0; k < ntrees; ++k) {
        tree_t t = base;
        for (int w : wild) {
            int c = w;
            if (test.rng() % 5 == 0) c = t[static_cast<size_t>(w)];  // its clade
            for (int tries = 0; tries < 50; ++tries)
                if (move_onto(t, c, static_cast<int>(test.rng() % static_cast<unsigned>(t[static_cast<size_t>(nt)])))) break;
        }
        trees.push_back(t);
    }
    return trees;
}

// Rounds on one number of taxa: every command form with and without
// reduced trees must print the same; most rounds must gain nodes.
void compare_ways(ConsensusTest& test, int taxa, int rounds)
{
    struct restore {
        ~restore()
        {
            prunnel_full_only = minimpro = 0;
            collapse_consensuses = 1;
        }
    } back;
    collapse_consensuses = 0;
    test.make_data(taxa);
    int rounds_gaining = 0;
    const char* forms[] = {"prunnelsen &", "prunnelsen & =2", "prunnelsen", "prunnelsen =2", "prunnelsen & =3 >1"};
    for (int round = 0; round < rounds; ++round) {
        trees_in_mem = 0;
        int ntrees = 2 + static_cast<int>(test.rng() % 8);
        for (const tree_t& t : wandering_trees(test, ntrees, 2 + static_cast<int>(test.rng() % 4))) stortree(t.data());
        std::string command = forms[round % 5];
        if (round % 4 == 1) command += " / T" + std::to_string(test.rng() % static_cast<unsigned>(nt));
        if (round % 6 == 2) command += " \\ T" + std::to_string(test.rng() % static_cast<unsigned>(nt));
        if (round % 7 == 3) command += " > 3";
        command += ";";
        minimpro = 0;
        prunnel_full_only = 0;
        std::string reduced = test.run(command);
        minimpro = 0;
        prunnel_full_only = 1;
        std::string full = test.run(command);
        prunnel_full_only = 0;
        ASSERT_EQ(full, reduced) << taxa << " taxa, round " << round << ": " << command;
        rounds_gaining += full.find("gained") != std::string::npos;
    }
    EXPECT_GE(rounds_gaining * 2, rounds) << taxa << " taxa";
}

}  // namespace

TEST_F(ConsensusTest, PrunedConsensusOfReducedTreesEqualsFullConsensusOn12Taxa) { compare_ways(*this, 12, 15); }
TEST_F(ConsensusTest, PrunedConsensusOfReducedTreesEqualsFullConsensusOn25Taxa) { compare_ways(*this, 25, 15); }
TEST_F(ConsensusTest, PrunedConsensusOfReducedTreesEqualsFullConsensusOn40Taxa) { compare_ways(*this, 40, 8); }
TEST_F(ConsensusTest, PrunedConsensusOfReducedTreesEqualsFullConsensusOn70Taxa) { compare_ways(*this, 70, 3); }
