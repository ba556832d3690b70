// Tree searches with landmark characters, against what single trees give:
// the best score a search reports is the score the command "length" and the
// expression "score" give its stored trees, whatever the outgroup (a search
// numbers the taxa from the outgroup, single trees keep the data's numbers).
#include "data/data.h"
#include "optim/optmem.h"
#include "optim/packed.h"
#include "script/iexpr.h"
#include "search/pack/pack_state.h"
#include "shell/loop.h"
#include "support.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Landmark configurations of random 2-D points that change by small normal
// steps along a random tree (each taxon derived from a node drawn among
// those made before it); a taxon of same[t] >= 0 takes the configurations
// of taxon same[t].
std::string landmark_text(unsigned seed, int taxa, int configs, int points, const std::vector<int>& same = {})
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> place(0, 10);
    std::normal_distribution<double> step(0, 0.3);
    size_t values = static_cast<size_t>(configs * points * 2);
    std::vector<std::vector<double>> nodes(1, std::vector<double>(values));
    for (double& v : nodes[0]) v = place(rng);
    while (static_cast<int>(nodes.size()) < 2 * taxa) {
        std::vector<double> next = nodes[rng() % nodes.size()];
        for (double& v : next) v += step(rng);
        nodes.push_back(next);
    }
    std::vector<std::vector<double>> rows(nodes.end() - taxa, nodes.end());
    for (int t = 0; t < taxa && t < static_cast<int>(same.size()); ++t)
        if (same[static_cast<size_t>(t)] >= 0) rows[static_cast<size_t>(t)] = rows[static_cast<size_t>(same[static_cast<size_t>(t)])];
    char point[64];
    snprintf(point, sizeof point, "xread %i %i\n&[landmark 2d]\n", configs, taxa);
    std::string text = point;
    for (int t = 0; t < taxa; ++t) {
        snprintf(point, sizeof point, "T%i", t);
        text += point;
        for (int c = 0; c < configs; ++c) {
            if (c) text += " |";
            for (int p = 0; p < points; ++p) {
                size_t k = static_cast<size_t>((c * points + p) * 2);
                snprintf(point, sizeof point, " %.4f,%.4f", rows[static_cast<size_t>(t)][k], rows[static_cast<size_t>(t)][k + 1]);
                text += point;
            }
        }
        text += "\n";
    }
    return text + ";\n";
}

struct LandsearchTest : ShellTest {
    std::string run(const std::string& text)
    {
        return captured([&] { vukpivot(text.c_str()); });
    }
};

TEST_F(LandsearchTest, TheReportedBestScoreIsTheScoreOfTheStoredTrees)
{
    struct setting {
        const char* taxa;   // taxa left out, if any
        int outgroup;
    };
    const setting settings[] = {{"", 0}, {"", 3}, {"", 8}, {"", 13}, {"taxcode - 2 6; ", 9}};
    for (int threads : {0, 2})
        for (const setting& s : settings) {
            run(landmark_text(41, 14, 3, 4));
            char commands[200];
            snprintf(commands, sizeof commands, "%soutgroup %i; rseed 1; lmark threads %i; mult = replications 2 hold 3;",
                     s.taxa, s.outgroup, threads);
            std::string out = run(commands);
            std::string where = std::string(commands) + "\n" + out;
            ASSERT_GT(trees_in_mem, 0) << where;
            double best = overall_bestscore;
            for (int i = 0; i < trees_in_mem; ++i) {
                EXPECT_NEAR(tree_value_of("score", i, -1), best, 1e-9 * best) << where;
                optmem();
                EXPECT_NEAR(packdownpass(gettre(i)), best, 1e-9 * best) << where;
            }
        }
}

} // namespace
