// Superimposition of landmark configurations: taxa made from a reference by
// known turns, shifts and (where the method may) changes of size come back
// onto the reference; the resistant fit ignores a far outlier; no method
// leaves a coordinate that is not finite.
#include "data/data_support.h"
#include "landmarks/align.h"
#include "landmarks/landmarks.h"
#include "landmarks/landopt.h"
#include "trees/treemodel.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

struct pt {
    double x, y, z;
};

// The reference (taxon A) and three taxa moved from it: each turned about z
// by angle, scaled by size (when sized) and shifted.
struct moved_set {
    std::vector<pt> ref;
    std::vector<std::vector<pt>> taxa;
};

moved_set make_set(std::mt19937& rng, int points, bool solid, bool sized, bool turn_3d, double turns = 0.6)
{
    std::uniform_real_distribution<double> coord(-1, 1), angle(-turns, turns), shift(-0.5, 0.5), size(0.7, 1.4);
    moved_set s;
    for (int i = 0; i < points; ++i) s.ref.push_back({coord(rng), coord(rng), solid ? coord(rng) : 0.0});
    for (int t = 0; t < 3; ++t) {
        double a = angle(rng), b = turn_3d ? angle(rng) : 0.0, f = sized ? size(rng) : 1.0;
        double dx = shift(rng), dy = shift(rng), dz = solid ? shift(rng) : 0.0;
        std::vector<pt> q;
        for (const pt& p : s.ref) {
            double x = p.x * std::cos(a) - p.y * std::sin(a), y = p.x * std::sin(a) + p.y * std::cos(a), z = p.z;
            double y2 = y * std::cos(b) - z * std::sin(b), z2 = y * std::sin(b) + z * std::cos(b);
            q.push_back({x * f + dx, y2 * f + dy, z2 * f + dz});
        }
        s.taxa.push_back(q);
    }
    return s;
}

std::string point_text(const pt& p, bool solid)
{
    // 16 significant digits, at most 25 characters a number at any size
    int decimals = std::clamp(15 - static_cast<int>(std::floor(std::log10(std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z), 1.0})))), 0, 15);
    char text[200];
    if (solid) snprintf(text, sizeof text, " %.*f,%.*f,%.*f", decimals, p.x, decimals, p.y, decimals, p.z);
    else snprintf(text, sizeof text, " %.*f,%.*f", decimals, p.x, decimals, p.y);
    return text;
}

std::string matrix_text(const moved_set& s, bool solid)
{
    std::string text = std::string("1 4\n&[landmark ") + (solid ? "3d" : "2d") + "]\nA";
    for (const pt& p : s.ref) text += point_text(p, solid);
    const char* names[] = {"B", "C", "D"};
    for (size_t t = 0; t < s.taxa.size(); ++t) {
        text += std::string("\n") + names[t];
        for (const pt& p : s.taxa[t]) text += point_text(p, solid);
    }
    return text + "\n;";
}

double worst_gap(const moved_set& s)
{
    double worst = 0;
    for (int t = 1; t < 4; ++t)
        for (size_t i = 0; i < s.ref.size(); ++i) {
            const land_xyz& p = land_matrix[t][0].points[i];
            worst = std::max({worst, std::fabs(p.x - s.ref[i].x), std::fabs(p.y - s.ref[i].y),
                              std::fabs(p.z - s.ref[i].z)});
        }
    return worst;
}

struct AlignTest : ShellTest {
    bool align(const char* options)
    {
        feed(options);
        return !fails([] { lmrealigncom(); });
    }
};

TEST_F(AlignTest, MovedTaxaComeBackOntoTheReference)
{
    struct method {
        const char* options;
        bool solid, sized, turn_3d;
        double tolerance;
    };
    // Two-point registration wraps angles with 6.283185, which leaves up to
    // about 3e-7 radians, and the 3-D turns of pairlin go by steps of 2^-20
    // radians about each axis; the size search of pairlin resolves factors
    // to 1e-5, so a size it had to change comes back to that resolution.
    const method methods[] = {
        {"(0 1);", false, true, false, 1e-6},    {"rftra;", false, false, false, 1e-9},
        {"rftra !;", false, true, false, 1e-9},   {"pairlin;", false, false, false, 1e-6},
        {"pairlin !;", false, true, false, 2e-5}, {"pairlin;", true, false, true, 1e-6},
        {"pairlin !;", true, true, true, 2e-5},
    };
    std::mt19937 rng(7);
    for (const method& m : methods)
        for (int round = 0; round < 6; ++round) {
            moved_set s = make_set(rng, 6, m.solid, m.sized, m.turn_3d);
            ASSERT_TRUE(read_text(matrix_text(s, m.solid)));
            ASSERT_TRUE(align(m.options)) << m.options;
            EXPECT_LT(worst_gap(s), m.tolerance) << m.options << " round " << round;
        }
}

// Taxa turned by random angles, up to a half turn either way, come back
// exactly under the resistant fit.
TEST_F(AlignTest, TheResistantFitBringsBackTurnsOfAnyAngle)
{
    std::mt19937 rng(3);
    for (const char* options : {"rftra;", "rftra !;"})
        for (int round = 0; round < 30; ++round) {
            moved_set s = make_set(rng, 5, false, options[5] == '!', false, 3.14);
            ASSERT_TRUE(read_text(matrix_text(s, false)));
            ASSERT_TRUE(align(options));
            EXPECT_LT(worst_gap(s), 1e-9) << options << " round " << round;
        }
}

TEST_F(AlignTest, TheResistantFitIsNotPulledByOneOutlier)
{
    std::mt19937 rng(11);
    moved_set s = make_set(rng, 7, false, false, false);
    s.taxa[0][3].x += 40;
    s.taxa[0][3].y -= 25;
    ASSERT_TRUE(read_text(matrix_text(s, false)));
    ASSERT_TRUE(align("rftra;"));
    for (size_t i = 0; i < s.ref.size(); ++i) {
        if (i == 3) continue;
        EXPECT_NEAR(land_matrix[1][0].points[i].x, s.ref[i].x, 1e-9);
        EXPECT_NEAR(land_matrix[1][0].points[i].y, s.ref[i].y, 1e-9);
    }
}

// The least-squares fit of copy q onto reference r: the turn (and, when
// sized, the size) about the centroids that brings q nearest r, then the
// centroids made one.
std::vector<pt> least_squares_fit(const std::vector<pt>& r, const std::vector<pt>& q, bool sized)
{
    double n = static_cast<double>(r.size()), rx = 0, ry = 0, qx = 0, qy = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        rx += r[i].x / n;
        ry += r[i].y / n;
        qx += q[i].x / n;
        qy += q[i].y / n;
    }
    double dot = 0, cross = 0, qq = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        double ax = q[i].x - qx, ay = q[i].y - qy, bx = r[i].x - rx, by = r[i].y - ry;
        dot += ax * bx + ay * by;
        cross += ax * by - ay * bx;
        qq += ax * ax + ay * ay;
    }
    double a = std::atan2(cross, dot), f = sized ? std::hypot(dot, cross) / qq : 1.0;
    std::vector<pt> fit;
    for (const pt& p : q) {
        double ax = p.x - qx, ay = p.y - qy;
        fit.push_back({rx + f * (ax * std::cos(a) - ay * std::sin(a)), ry + f * (ax * std::sin(a) + ay * std::cos(a)), 0});
    }
    return fit;
}

// Copies of random references turned by every angle of a table (half turns
// either way, and turns just short of them, included), each also shifted and,
// with "!", scaled. A pair of landmarks turned by about half a turn gives a
// turn just above -pi or just below pi: the medians of such turns are taken
// on the circle, so no copy is left upside down. Without noise every copy
// comes back exactly; with noise (the same noise in every copy of a
// reference) every copy lands where the unturned one does, near the
// least-squares fit of that copy.
TEST_F(AlignTest, TheResistantFitTakesTurnsOfEveryAngle)
{
    const double pi = 3.14159265358979323846;
    // each matrix holds the unturned copy and a few turned ones (a command
    // text has room for a few taxa of full precision)
    const std::vector<std::vector<double>> groups = {{0, pi / 6, -pi / 2, 5 * pi / 6, -5 * pi / 6, 3.1, -3.1},
                                                     {0, pi - 0.05, -pi + 0.05, pi, -pi, 2 * pi - 0.2},
                                                     {0, pi - 1e-9, -pi + 1e-9, 3.14159, -3.14159, pi + 1e-9}};
    std::mt19937 rng(29);
    std::uniform_real_distribution<double> coord(-1, 1), shift(-2, 2), size(0.6, 1.6);
    std::normal_distribution<double> noise(0, 0.01);
    for (const char* options : {"rftra;", "rftra !;"})
        for (double sigma : {0.0, 1.0})
            for (int round = 0; round < 12; ++round) {
                const std::vector<double>& turns = groups[static_cast<size_t>(round) % groups.size()];
                bool sized = options[5] == '!';
                std::vector<pt> ref, base;
                for (int i = 0; i < 8; ++i) ref.push_back({coord(rng), coord(rng), 0});
                for (const pt& p : ref) base.push_back({p.x + sigma * noise(rng), p.y + sigma * noise(rng), 0});
                std::string text = std::string("1 ") + std::to_string(1 + turns.size()) + "\n&[landmark 2d]\nA";
                for (const pt& p : ref) text += point_text(p, false);
                std::vector<std::vector<pt>> copies;
                for (double a : turns) {
                    double f = sized ? size(rng) : 1.0, dx = shift(rng), dy = shift(rng);
                    std::vector<pt> q;
                    for (const pt& p : base)
                        q.push_back({f * (p.x * std::cos(a) - p.y * std::sin(a)) + dx,
                                     f * (p.x * std::sin(a) + p.y * std::cos(a)) + dy, 0});
                    text += "\nT" + std::to_string(copies.size());
                    for (const pt& p : q) text += point_text(p, false);
                    copies.push_back(q);
                }
                ASSERT_TRUE(read_text(text + "\n;"));
                ASSERT_TRUE(align(options));
                const land_xyz* unturned = land_matrix[1][0].points;
                std::vector<pt> fit = least_squares_fit(ref, copies[0], sized);
                for (size_t k = 0; k < copies.size(); ++k) {
                    const land_xyz* got = land_matrix[k + 1][0].points;
                    double apart = 0, from_fit = 0, from_ref = 0;
                    for (size_t i = 0; i < ref.size(); ++i) {
                        apart = std::max({apart, std::fabs(got[i].x - unturned[i].x), std::fabs(got[i].y - unturned[i].y)});
                        from_fit = std::max({from_fit, std::fabs(got[i].x - fit[i].x), std::fabs(got[i].y - fit[i].y)});
                        from_ref = std::max({from_ref, std::fabs(got[i].x - ref[i].x), std::fabs(got[i].y - ref[i].y)});
                    }
                    std::string where = std::string(options) + " noise " + std::to_string(sigma) + " round " +
                                        std::to_string(round) + " turn " + std::to_string(turns[k]);
                    EXPECT_LT(apart, 1e-9) << where;
                    EXPECT_LT(from_fit, 0.08) << where;
                    if (sigma == 0) {
                        EXPECT_LT(from_ref, 1e-9) << where;
                    }
                }
            }
}

// Degenerate taxa (all points at one place, registration points together, a
// single shared landmark, a reference at one place) keep finite coordinates
// under every method, in 2-D and 3-D.
TEST_F(AlignTest, DegenerateTaxaNeverGetCoordinatesThatAreNotFinite)
{
    const char* sets[] = {
        "1 4\n&[landmark 2d]\nA 0,0 1,0 0,1 1,1\nB 2,2 2,2 2,2 2,2\nC 5,5 ? ? ?\nD 0,0 0,0 3,1 1,3\n;",
        "1 4\n&[landmark 2d]\nA 1,1 1,1 1,1 1,1\nB 2,2 2,2 2,2 2,2\nC 5,5 5,5 5,5 5,5\nD 0,0 0,0 3,1 1,3\n;",
        "1 4\n&[landmark 3d]\nA 0,0,0 1,0,0 0,1,0 0,0,1\nB 2,2,2 2,2,2 2,2,2 2,2,2\nC 5,5,5 ? ? ?\n"
        "D 0,0,0 0,0,0 3,1,1 1,3,1\n;",
        "1 4\n&[landmark 3d]\nA 1,1,1 1,1,1 1,1,1 1,1,1\nB 2,2,2 2,2,2 2,2,2 2,2,2\nC 5,5,5 5,5,5 5,5,5 5,5,5\n"
        "D 0,0,0 0,0,0 3,1,1 1,3,1\n;",
    };
    for (const char* data : sets)
        for (const char* options :
             {"(0 1);", "rftra;", "rftra !;", "pairlin;", "pairlin !;", "random 5;", "tree 0 level 3 cycles 2;"}) {
            ASSERT_TRUE(read_text(data));
            std::vector<short> tree = tree_from_text("((0 1)(2 3))", static_cast<size_t>(nodz));
            stortree(tree.data());
            align(options);
            for (int t = 0; t < 4; ++t)
                for (int i = 0; i < 4; ++i) {
                    const land_xyz& p = land_matrix[t][0].points[i];
                    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << options;
                }
        }
}

// The 3-D pairwise fit ends whatever the size of the coordinates: its
// tolerances follow the size of the pair, so the same taxa at any scale are
// fitted alike (the gap left, relative to the scale, is the same). The taxa
// are turned about the reference's centre; all coordinates are kept positive
// (a point below -1000000 reads as missing) and within the 25 characters of
// a number.
TEST_F(AlignTest, TheSolidPairwiseFitEndsAlikeAtAnyScale)
{
    std::mt19937 rng(19);
    std::uniform_real_distribution<double> coord(-1, 1), angle(-0.5, 0.5), shift(-0.3, 0.3);
    for (int round = 0; round < 3; ++round) {
        moved_set base;
        for (int i = 0; i < 4; ++i) base.ref.push_back({coord(rng), coord(rng), coord(rng)});
        pt c{0, 0, 0};
        for (const pt& p : base.ref) c = {c.x + p.x / 4, c.y + p.y / 4, c.z + p.z / 4};
        for (int t = 0; t < 3; ++t) {
            double a = angle(rng), b = angle(rng), dx = shift(rng), dy = shift(rng), dz = shift(rng);
            std::vector<pt> q;
            for (const pt& p : base.ref) {
                double x0 = p.x - c.x, y0 = p.y - c.y, z0 = p.z - c.z;
                double x = x0 * std::cos(a) - y0 * std::sin(a), y = x0 * std::sin(a) + y0 * std::cos(a);
                double y2 = y * std::cos(b) - z0 * std::sin(b), z2 = y * std::sin(b) + z0 * std::cos(b);
                q.push_back({x + c.x + dx, y2 + c.y + dy, z2 + c.z + dz});
            }
            base.taxa.push_back(q);
        }
        double unit_gap = -1;
        for (double scale : {1.0, 1e-3, 1e6, 1e12, 1e17}) {
            moved_set s = base;
            for (auto* row : {&s.ref, &s.taxa[0], &s.taxa[1], &s.taxa[2]})
                for (pt& p : *row) p = {(p.x + 3) * scale, (p.y + 3) * scale, (p.z + 3) * scale};
            ASSERT_TRUE(read_text(matrix_text(s, true))) << scale;
            ASSERT_TRUE(align("pairlin;"));
            double gap = worst_gap(s) / scale;
            if (unit_gap < 0) unit_gap = gap;
            EXPECT_NEAR(gap, unit_gap, 1e-6) << "round " << round << " scale " << scale;
        }
    }
}

// A stop signal ends every method at its next loop turn, before the
// configurations are written back.
TEST_F(AlignTest, AStopSignalEndsEveryMethod)
{
    std::mt19937 rng(23);
    for (bool solid : {false, true})
        for (const char* options : {"pairlin;", "pairlin !;", "random 5;", "tree 0 level 4 cycles 50;"}) {
            moved_set s = make_set(rng, 5, solid, false, solid);
            ASSERT_TRUE(read_text(matrix_text(s, solid)));
            std::vector<short> tree = tree_from_text("((0 1)(2 3))", static_cast<size_t>(nodz));
            stortree(tree.data());
            std::vector<land_xyz> before(land_matrix[1][0].points, land_matrix[1][0].points + 5);
            stop_signalled = 1;
            EXPECT_FALSE(align(options)) << options;
            EXPECT_EQ(stop_signalled, 0);
            stop_signalled = 0;
            for (int i = 0; i < 5; ++i) EXPECT_EQ(land_matrix[1][0].points[i].x, before[static_cast<size_t>(i)].x);
        }
}

// Random moves keep every configuration's size: distances between a taxon's
// landmarks are unchanged.
TEST_F(AlignTest, RandomMovesKeepSizes)
{
    std::mt19937 rng(3);
    for (bool solid : {false, true}) {
        moved_set s = make_set(rng, 5, solid, false, false);
        ASSERT_TRUE(read_text(matrix_text(s, solid)));
        ASSERT_TRUE(align("random 20;"));
        for (int t = 1; t < 4; ++t) {
            const land_xyz* p = land_matrix[t][0].points;
            const std::vector<pt>& q = s.taxa[static_cast<size_t>(t - 1)];
            for (int i = 0; i < 5; ++i)
                for (int j = i + 1; j < 5; ++j) {
                    double a = std::hypot(p[i].x - p[j].x, p[i].y - p[j].y, p[i].z - p[j].z);
                    double b = std::hypot(q[i].x - q[j].x, q[i].y - q[j].y, q[i].z - q[j].z);
                    EXPECT_NEAR(a, b, 1e-9);
                }
        }
    }
}

} // namespace

namespace {

// The landmark score of one configuration on tree 0, unscaled, as the tree
// alignment measures it.
double raw_score(int land)
{
    low_mark mark;
    std::vector<land_config_rec> copy(static_cast<size_t>(nt));
    for (int t = 0; t < nt; ++t) copy[static_cast<size_t>(t)] = land_matrix[t][land];
    short* tree = gettre(0);
    mkoptlist(nodlist, tree);
    loc_landpack(land, copy.data());
    landrandinit(-1);
    double total = 0;
    for (int p = 0; p < totpoints; ++p) total += landoptimize(tree, landlist[p]);
    landlist = nullptr;
    totpoints = 0;
    return total;
}

TEST_F(AlignTest, TreeAlignmentNeverRaisesTheScoreOfTheTree)
{
    const char* data = "2 6\n&[landmark 2d]\n"
                       "A 0,0 1,0 0.5,0.9 0.2,0.4\nB 0.1,0.05 1.1,0.1 0.6,0.95 0.3,0.45\n"
                       "C 2,2 2.9,2.4 2.1,3.1 2.2,2.5\nD 2.1,2 3,2.5 2.2,3.05 2.3,2.55\n"
                       "E -1,3 -1.2,4 -2,3.3 -1.5,3.4\nF -1.1,3.1 -1.3,4.1 -2.1,3.3 -1.6,3.5\n"
                       "&[landmark 3d]\nA 0,0,0 1,0,0 0,1,0 0,0,1\nB 0.1,0,0 1.1,0.1,0 0,1.1,0.1 0,0.1,1\n"
                       "C 1,1,1 2,1,1 1,2,1 1,1,2.2\nD 1.1,1,1 2,1.2,1 1,2,1.1 1,1.1,2.1\n"
                       "E 0,2,0 1,2,0 0,3,0 0,2,1\nF 0,2.1,0 1,2.1,0.1 0,3.1,0 0,2.1,1.1\n;";
    for (const char* options : {"tree 0 level 0;", "tree 0;", "tree 0 level 3 cycles 3;"}) {
        ASSERT_TRUE(read_text(data));
        std::vector<short> t = tree_from_text("((0 1)((2 3)(4 5)))", static_cast<size_t>(nodz));
        stortree(t.data());
        double before[2] = {raw_score(0), raw_score(1)};
        ASSERT_TRUE(align(options)) << options;
        for (int land = 0; land < 2; ++land) EXPECT_LE(raw_score(land), before[land] + 1e-9) << options;
        EXPECT_LT(raw_score(0), before[0]) << options;
    }
}

} // namespace
