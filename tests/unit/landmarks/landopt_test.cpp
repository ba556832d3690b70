// Landmark points optimized on small trees, against an independent answer:
// for a fixed tree the length is a convex function of the internal nodes'
// positions, minimized here by moving each node in turn to the weighted
// median of its neighbours (smoothed Weiszfeld steps) until nothing moves.
// The program's grid, refinement and Fermat passes must reach that length
// closely and never go below it; the positions it leaves must give the
// length it returns.
#include "data/data_support.h"
#include "landmarks/landmarks.h"
#include "landmarks/landopt.h"
#include "optim/optim_support.h"
#include "optim/optmem.h"
#include "shell/keep.h"
#include "trees/treemodel.h"
#include <cmath>
#include <functional>
#include <string>
#include <random>
#include <vector>

namespace {

struct LandoptTest : ShellTest {
    void SetUp() override
    {
        ShellTest::SetUp();
        base_landrandseed = 1;
    }
};

using P = land_xyz;

double dist(const P& a, const P& b, int dims)
{
    double dx = a.x - b.x, dy = a.y - b.y, dz = dims == 3 ? a.z - b.z : 0;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A matrix of ntax taxa and one configuration of the given points per taxon.
std::string matrix_text(const std::vector<std::vector<P>>& taxa, int dims, const std::vector<bool>& missing = {})
{
    text_of t;
    t << "1 " << static_cast<int>(taxa.size()) << "\n&[landmark " << dims << "d]\n";
    char buf[96];
    for (size_t i = 0; i < taxa.size(); ++i) {
        t << "T" << static_cast<int>(i);
        for (const P& p : taxa[i]) {
            if (!missing.empty() && missing[i]) {
                t << " ?";
                continue;
            }
            if (dims == 3) snprintf(buf, sizeof buf, " %.12f,%.12f,%.12f", p.x, p.y, p.z);
            else snprintf(buf, sizeof buf, " %.12f,%.12f", p.x, p.y);
            t << buf;
        }
        t << "\n";
    }
    t << ";";
    return t.s;
}

// Neighbours of every node of the tree, the root's two branches taken as one.
std::vector<std::vector<int>> neighbours(const std::vector<short>& tree)
{
    std::vector<std::vector<int>> nb(static_cast<size_t>(nodz));
    std::vector<int> rootkids;
    for (int v = 0; v < nodz; ++v) {
        if (v == nt || (v < nt && !tree[v]) || (v > nt && v >= tree[nt])) continue;
        int a = tree[v];
        if (a == nt) rootkids.push_back(v);
        else {
            nb[static_cast<size_t>(v)].push_back(a);
            nb[static_cast<size_t>(a)].push_back(v);
        }
    }
    nb[static_cast<size_t>(rootkids[0])].push_back(rootkids[1]);
    nb[static_cast<size_t>(rootkids[1])].push_back(rootkids[0]);
    return nb;
}

// Bounds on the shortest length of the tree with the taxa's points fixed.
// The length smoothed by eps per branch (sqrt(d^2 + eps^2)) is convex and
// smooth; it is minimized by reweighted least squares: with each branch
// weighted by 1 over its smoothed length, the best positions of all internal
// nodes at once solve a linear system. The true minimum lies between the
// smoothed minimum less eps per branch and the true length of the positions
// found.
struct bounds {
    double low, high;
};

bounds reference_length(const std::vector<short>& tree, std::vector<P> pos, int dims)
{
    auto nb = neighbours(tree);
    std::vector<int> inner;
    std::vector<int> index(static_cast<size_t>(nodz), -1);
    for (int v = nt + 1; v < tree[nt]; ++v) {
        index[static_cast<size_t>(v)] = static_cast<int>(inner.size());
        inner.push_back(v);
    }
    size_t m = inner.size();
    for (int v : inner) pos[static_cast<size_t>(v)] = {0, 0, 0};
    const double eps = 1e-7;
    auto smooth = [&](const P& a, const P& b) { return std::sqrt(std::pow(dist(a, b, dims), 2) + eps * eps); };
    for (int iter = 0; iter < 20000; ++iter) {
        std::vector<double> A(m * m, 0.0), bx(m, 0.0), by(m, 0.0), bz(m, 0.0);
        for (size_t i = 0; i < m; ++i) {
            int v = inner[i];
            for (int u : nb[static_cast<size_t>(v)]) {
                const P& q = pos[static_cast<size_t>(u)];
                if (land_missing(q)) continue;
                double w = 1 / smooth(pos[static_cast<size_t>(v)], q);
                A[i * m + i] += w;
                int j = index[static_cast<size_t>(u)];
                if (j >= 0) A[i * m + static_cast<size_t>(j)] -= w;
                else {
                    bx[i] += w * q.x;
                    by[i] += w * q.y;
                    bz[i] += w * q.z;
                }
            }
        }
        // Gaussian elimination (the matrix is symmetric and diagonally dominant)
        for (size_t k = 0; k < m; ++k)
            for (size_t i = k + 1; i < m; ++i) {
                double f = A[i * m + k] / A[k * m + k];
                for (size_t j = k; j < m; ++j) A[i * m + j] -= f * A[k * m + j];
                bx[i] -= f * bx[k];
                by[i] -= f * by[k];
                bz[i] -= f * bz[k];
            }
        double moved = 0;
        for (size_t k = m; k-- > 0;) {
            double x = bx[k], y = by[k], z = bz[k];
            for (size_t j = k + 1; j < m; ++j) {
                const P& q = pos[static_cast<size_t>(inner[j])];
                x -= A[k * m + j] * q.x;
                y -= A[k * m + j] * q.y;
                z -= A[k * m + j] * q.z;
            }
            P n{x / A[k * m + k], y / A[k * m + k], z / A[k * m + k]};
            moved = std::max(moved, dist(n, pos[static_cast<size_t>(inner[k])], dims));
            pos[static_cast<size_t>(inner[k])] = n;
        }
        if (moved < 1e-13) break;
    }
    double len = 0, smoothed = 0;
    int branches = 0;
    for (int v = 0; v < nodz; ++v)
        for (int u : nb[static_cast<size_t>(v)])
            if (u > v && !land_missing(pos[static_cast<size_t>(u)]) && !land_missing(pos[static_cast<size_t>(v)])) {
                len += dist(pos[static_cast<size_t>(u)], pos[static_cast<size_t>(v)], dims);
                smoothed += smooth(pos[static_cast<size_t>(u)], pos[static_cast<size_t>(v)]);
                ++branches;
            }
    return {smoothed - branches * eps, len};
}

// A random binary tree on all taxa.
std::vector<short> random_binary_tree(std::mt19937& rng) { return random_tree(rng, 0.0); }

// The unweighted length of point k on the tree, and the positions left.
double optimized_length(const std::vector<short>& tree, int k)
{
    optmem();
    keep_setting<int> raw(avoid_all_wt_factors, 1);
    mkoptlist(nodlist, tree.data());
    landrandinit(-1);
    return landoptimize(tree.data(), landlist[k]);
}

// The length of the positions the optimization left in the record.
double length_of_positions(const std::vector<short>& tree, const landpoint_rec& r)
{
    auto nb = neighbours(tree);
    double len = 0;
    for (int v = 0; v < nodz; ++v)
        for (int u : nb[static_cast<size_t>(v)])
            if (u > v && !land_missing(r.coords[u]) && !land_missing(r.coords[v])) len += dist(r.coords[u], r.coords[v], r.dims);
    return len;
}

// How far the root's position lies off the branch joining its two children
// (0 when it is on it, wherever the children are).
double off_the_root_branch(const std::vector<short>& tree, const landpoint_rec& r)
{
    std::vector<int> kids;
    for (int v = 0; v < tree[nt]; ++v)
        if (v != nt && (v > nt || tree[v]) && tree[v] == nt) kids.push_back(v);
    const P &a = r.coords[kids[0]], &b = r.coords[kids[1]], &root = r.coords[nt];
    return dist(a, root, r.dims) + dist(root, b, r.dims) - dist(a, b, r.dims);
}

TEST_F(LandoptTest, RandomPointsReachTheShortestLengthOfTheTree)
{
    std::mt19937 rng(5601);
    std::uniform_real_distribution<double> u(0, 10);
    double worst = 0;
    for (int dims : {2, 3})
        for (int rep = 0; rep < 12; ++rep) {
            int taxa = 4 + rep % 4;
            std::vector<std::vector<P>> pts(static_cast<size_t>(taxa));
            for (auto& row : pts)
                for (int k = 0; k < 2; ++k) row.push_back({u(rng), u(rng), dims == 3 ? u(rng) : 0});
            ASSERT_TRUE(read_text(matrix_text(pts, dims)));
            for (int tr = 0; tr < 3; ++tr) {
                auto tree = random_binary_tree(rng);
                for (int k = 0; k < 2; ++k) {
                    std::vector<P> pos(static_cast<size_t>(nodz), P{0, 0, 0});
                    for (int t = 0; t < nt; ++t) pos[static_cast<size_t>(t)] = pts[static_cast<size_t>(t)][static_cast<size_t>(k)];
                    bounds best = reference_length(tree, pos, dims);
                    double got = optimized_length(tree, k);
                    EXPECT_NEAR(got, length_of_positions(tree, landlist[k]), 1e-9 * best.high);
                    EXPECT_LT(off_the_root_branch(tree, landlist[k]), 1e-9 * best.high);
                    EXPECT_GE(got, best.low - 1e-9);
                    worst = std::max(worst, got / best.high - 1);
                }
            }
        }
    // the approximation stays within a small fraction of the optimum
    EXPECT_LT(worst, 0.01);
    RecordProperty("worst_relative_excess", std::to_string(worst));
}

// The same unrooted tree rooted on each of its branches, as texts of taxon
// numbers.
std::vector<std::string> every_rooting(const std::vector<short>& tree)
{
    auto nb = neighbours(tree);
    std::function<std::string(int, int)> side = [&](int x, int from) {
        if (x < nt) return std::to_string(x);
        std::string text = "(";
        for (int y : nb[static_cast<size_t>(x)])
            if (y != from) {
                if (text.size() > 1) text += ' ';
                text += side(y, x);
            }
        return text + ")";
    };
    std::vector<std::string> texts;
    for (int v = 0; v < nodz; ++v)
        for (int u : nb[static_cast<size_t>(v)])
            if (u > v) {
                std::string text = "(";
                text += side(v, u);
                text += ' ';
                text += side(u, v);
                texts.push_back(text + ")");
            }
    return texts;
}

// A tree scores the same however it is rooted: every point of every rooting
// of a few random trees gets exactly one length.
TEST_F(LandoptTest, EveryRootingOfATreeScoresTheSame)
{
    std::mt19937 rng(4242);
    std::uniform_real_distribution<double> u(0, 10);
    for (int dims : {2, 3})
        for (int rep = 0; rep < 2; ++rep) {
            std::vector<std::vector<P>> pts(7);
            for (auto& row : pts)
                for (int k = 0; k < 3; ++k) row.push_back({u(rng), u(rng), dims == 3 ? u(rng) : 0});
            ASSERT_TRUE(read_text(matrix_text(pts, dims)));
            for (int tr = 0; tr < 2; ++tr) {
                auto rootings = every_rooting(random_binary_tree(rng));
                ASSERT_EQ(rootings.size(), 11u);
                for (int k = 0; k < 3; ++k) {
                    double first = -1;
                    for (const std::string& text : rootings) {
                        std::vector<short> tree = tree_from_text(text.c_str(), static_cast<size_t>(nodz));
                        double got = optimized_length(tree, k);
                        if (first < 0) first = got;
                        EXPECT_EQ(got, first) << text << " point " << k;
                        EXPECT_LT(off_the_root_branch(tree, landlist[k]), 1e-9 * first) << text;
                    }
                }
            }
        }
}

TEST_F(LandoptTest, MissingPointsAddNothing)
{
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> u(0, 10);
    std::vector<std::vector<P>> pts(6);
    for (auto& row : pts) row.push_back({u(rng), u(rng), 0});
    std::vector<bool> missing{false, true, false, false, true, false};
    ASSERT_TRUE(read_text(matrix_text(pts, 2, missing)));
    auto tree = random_binary_tree(rng);
    std::vector<P> pos(static_cast<size_t>(nodz), P{0, 0, 0});
    for (int t = 0; t < nt; ++t)
        pos[static_cast<size_t>(t)] = missing[static_cast<size_t>(t)] ? P{LAND_MISSING, LAND_MISSING, LAND_MISSING}
                                                                        : pts[static_cast<size_t>(t)][0];
    bounds best = reference_length(tree, pos, 2);
    double got = optimized_length(tree, 0);
    EXPECT_GE(got, best.low - 1e-9);
    EXPECT_LT(got, best.high * 1.01);
}

TEST_F(LandoptTest, SettingsGiveTheSameOrCloseLengths)
{
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> u(0, 10);
    std::vector<std::vector<P>> pts(7);
    for (auto& row : pts) row.push_back({u(rng), u(rng), 0});
    ASSERT_TRUE(read_text(matrix_text(pts, 2)));
    auto tree = random_binary_tree(rng);
    double plain = optimized_length(tree, 0);
    {
        // the candidate distances computed per point give the same choices
        keep_setting<int> low(use_low_mem_opt, 1);
        wipetag(&opttag);
        EXPECT_DOUBLE_EQ(optimized_length(tree, 0), plain);
    }
    wipetag(&opttag);
    {
        // shaking draws from the seed: the same seed, the same result
        keep_setting<int> shake(shake_grid, 3);
        double a = optimized_length(tree, 0), b = optimized_length(tree, 0);
        EXPECT_DOUBLE_EQ(a, b);
        EXPECT_LT(a, plain * 1.01);
        EXPECT_GT(a, plain * 0.99);
    }
    for (int setting = 0; setting < 4; ++setting) {
        keep_setting<int> skip(skip_sankoff_cells, setting == 0), terms(add_termpoints, setting != 0),
            only(use_terms_only, setting == 2), iterate(iterate_landmarks, setting != 3);
        wipetag(&opttag);
        double got = optimized_length(tree, 0);
        EXPECT_GE(got, plain * 0.99) << setting;
        EXPECT_LT(got, plain * 1.2) << setting;
    }
    wipetag(&opttag);
}

TEST_F(LandoptTest, AllPointsAtOnePlaceScoreZero)
{
    std::vector<std::vector<P>> pts(5, std::vector<P>{{2, 3, 0}});
    ASSERT_TRUE(read_text(matrix_text(pts, 2)));
    std::mt19937 rng(1);
    auto tree = random_binary_tree(rng);
    EXPECT_EQ(optimized_length(tree, 0), 0.0);
    for (int v = nt; v < tree[nt]; ++v) {
        EXPECT_EQ(landlist[0].coords[v].x, 2.0);
        EXPECT_EQ(landlist[0].coords[v].y, 3.0);
    }
}

} // namespace
