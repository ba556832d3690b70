// The landmark rise and fall of a move, which the relative fit difference
// weighs, against the same sums computed here from a fresh score of every
// point on the tree before the move and on the tree after it: each point's
// part of the score (its length, or under implied weighting its fit
// w h/(k + h) with h its length above its minimum) is compared between the
// two trees, rises summed into "up" and falls into "down". Their difference
// must also be the change of the landmark score of the move.
#include "data/data_support.h"
#include "landmarks/landmarks.h"
#include "landmarks/landswap.h"
#include "landmarks/schland.h"
#include "optim/optim_state.h"
#include "search/pack/evaluate.h"
#include "search/pack/handovers.h"
#include "search/pack/schdata.h"
#include "search/search_support.h"
#include "search/swap/surgery.h"
#include "trees/treemodel.h"
#include <cmath>
#include <random>
#include <vector>

namespace {

struct UpdnTest : ShellTest {
    void SetUp() override
    {
        ShellTest::SetUp();
        base_landrandseed = 1;
        user_land_threads = 0;
    }
    void TearDown() override
    {
        dozolf = 0;
        ShellTest::TearDown();
    }
};

std::string random_landmarks(std::mt19937& rng, int taxa)
{
    std::uniform_real_distribution<double> u(0, 10);
    text_of t;
    t << "2 " << taxa << "\n&[landmark 2d]\n";
    char buf[64];
    for (int i = 0; i < taxa; ++i) {
        t << "T" << i;
        for (int c = 0; c < 2; ++c) {
            if (c) t << " |";
            for (int p = 0; p < 3; ++p) {
                snprintf(buf, sizeof buf, " %.4f,%.4f", u(rng), u(rng));
                t << buf;
            }
        }
        t << "\n";
    }
    t << ";";
    return t.s;
}

// Point i's part of the score on tree (search numbering), scored afresh.
double point_part(const short* tree, int i)
{
    const landpoint_rec& r = landlist[i];
    double s = sch_landoptimize_one(tree, i);
    if (!dozolf) return s;
    return s <= 0 ? 0.0 : r.weight * s / (konk + s);
}

} // namespace

TEST_F(UpdnTest, RiseAndFallOfMovesMatchTheRescoredTrees)
{
    std::mt19937 rng(4711);
    int moves = 0;
    for (int iw : {0, 1}) {
        ASSERT_TRUE(read_text(random_landmarks(rng, 7)));
        dozolf = iw;
        konk = 3;
        do_full_pack(0, 1);
        std::vector<int> taxa;
        for (int t = 0; t < nt; ++t) taxa.push_back(t);
        for (unsigned seed = 1; seed <= 3; ++seed) {
            std::vector<short> tree = to_search(random_tree(seed + 10 * static_cast<unsigned>(iw), taxa));
            short* T = tree.data();
            std::vector<short> whole_tree = tree;
            for (int c = 1; c < hinod; ++c) {
                if (c == ntax || parent_of(T, c) == ntax) continue;
                schoptimize(T, sch_score);
                std::vector<double> before(static_cast<size_t>(totpoints));
                for (int i = 0; i < totpoints; ++i) before[static_cast<size_t>(i)] = point_part(whole_tree.data(), i);
                double whole = land_search.score(T);
                int s = sis[c];
                clip_subtree(T, c);
                int j = parent_of(T, c);
                for (int d = 1; d < hinod; ++d) {
                    if (d == ntax || d == j || d == s) continue;
                    bool in_clade = false;
                    for (int v = d; v != ntax && !in_clade; v = parent_of(T, v)) in_clade = v == c;
                    if (in_clade) continue;
                    double exact = land_search.exact(T, c, d, c, -1);
                    std::vector<short> cand(land_cand, land_cand + hinod + 1);
                    double up, down;
                    land_search.exact_updn(up, down);
                    double W = 0, B = 0;
                    for (int i = 0; i < totpoints; ++i) {
                        double x = point_part(cand.data(), i) - before[static_cast<size_t>(i)];
                        (x > 0 ? W : B) += std::fabs(x);
                    }
                    EXPECT_NEAR(up, W, 1e-9) << "iw " << iw << " clip " << c << " dest " << d;
                    EXPECT_NEAR(down, B, 1e-9) << "iw " << iw << " clip " << c << " dest " << d;
                    EXPECT_NEAR(up - down, exact - whole, 1e-9);
                    ++moves;
                }
                join_subtree(T, c, s);
                whole_tree = tree;
            }
        }
    }
    EXPECT_GT(moves, 100);
}
