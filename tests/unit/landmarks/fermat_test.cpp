// Fermat points against an independent computation: Weiszfeld's iteration
// written here, with the optimality test at the vertices (a vertex is the
// answer when the unit vectors from it to the other two sum to length 1 or
// less, i.e. its angle is 120 degrees or more). Random triangles in 2-D and
// 3-D, and the degenerate ones: collinear, coincident, nearly coincident,
// one angle of 120 degrees or more, vertical sides, missing points.
#include "landmarks/fermat.h"
#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace {

using P = land_xyz;

double dist(const P& a, const P& b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)); }
double total(const P& f, const P& a, const P& b, const P& c) { return dist(f, a) + dist(f, b) + dist(f, c); }

// The minimizer of the summed distance, by the vertex test and Weiszfeld's
// iteration from the centroid.
P weiszfeld(const P& a, const P& b, const P& c)
{
    const P v[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        double sx = 0, sy = 0, sz = 0;
        bool coincide = false;
        for (int j = 0; j < 3; ++j) {
            if (j == i) continue;
            double d = dist(v[i], v[j]);
            if (d == 0) {
                coincide = true;
                continue;
            }
            sx += (v[j].x - v[i].x) / d;
            sy += (v[j].y - v[i].y) / d;
            sz += (v[j].z - v[i].z) / d;
        }
        if (coincide || std::sqrt(sx * sx + sy * sy + sz * sz) <= 1.0) return v[i];
    }
    P f{(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3};
    for (int k = 0; k < 100000; ++k) {
        double wx = 0, wy = 0, wz = 0, w = 0;
        for (const P& p : v) {
            double d = dist(f, p);
            if (d < 1e-300) return p;
            wx += p.x / d;
            wy += p.y / d;
            wz += p.z / d;
            w += 1 / d;
        }
        P g{wx / w, wy / w, wz / w};
        double moved = dist(f, g);
        f = g;
        if (moved < 1e-15) break;
    }
    return f;
}

P fermat(int dims, const P& a, const P& b, const P& c)
{
    double scale = std::max({dist(a, b), dist(a, c), dist(b, c)});
    P r{0, 0, 0};
    if (dims == 3) dofermatpoint_3d(a, b, c, r, scale);
    else dofermatpoint_2d(a, b, c, r, scale);
    return r;
}

void expect_fermat(int dims, const P& a, const P& b, const P& c, double tolerance)
{
    P f = fermat(dims, a, b, c), w = weiszfeld(a, b, c);
    double scale = std::max({dist(a, b), dist(a, c), dist(b, c), 1e-300});
    ASSERT_TRUE(std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.z));
    EXPECT_NEAR(total(f, a, b, c), total(w, a, b, c), 1e-9 * scale)
        << "(" << a.x << "," << a.y << "," << a.z << ") (" << b.x << "," << b.y << "," << b.z << ") (" << c.x
        << "," << c.y << "," << c.z << ")";
    EXPECT_LE(dist(f, w), tolerance * scale);
}

TEST(FermatTest, RandomTrianglesMatchWeiszfeld)
{
    std::mt19937 rng(56);
    std::uniform_real_distribution<double> u(-10, 10);
    for (int dims : {2, 3}) {
        for (int i = 0; i < 2000; ++i) {
            P a{u(rng), u(rng), dims == 3 ? u(rng) : 0}, b{u(rng), u(rng), dims == 3 ? u(rng) : 0},
                c{u(rng), u(rng), dims == 3 ? u(rng) : 0};
            // the point is well placed when no angle is near 120 degrees
            expect_fermat(dims, a, b, c, 1e-4);
        }
    }
}

TEST(FermatTest, DegenerateTrianglesMatchWeiszfeld)
{
    const double h = std::sqrt(3.0) / 2;
    struct triangle {
        P a, b, c;
    } cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0.5, h, 0}},            // equilateral, one side vertical from the pivot
        {{0, 0, 0}, {0, 1, 0}, {1, 0.5, 0}},            // a vertical side
        {{0, 0, 0}, {0, 2, 0}, {0, 5, 0}},              // collinear on a vertical line
        {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}},              // collinear: the middle point
        {{2, 2, 0}, {2, 2, 0}, {7, 1, 0}},              // two points coincide
        {{1, 1, 0}, {4, 4, 0}, {4, 4, 0}},
        {{3, 3, 0}, {3, 3, 0}, {3, 3, 0}},              // all three
        {{0, 0, 0}, {1e-14, 0, 0}, {0, 1, 0}},          // nearly coincident
        {{0, 0, 0}, {1, 0, 0}, {-0.5, h, 0}},           // 120 degrees at A
        {{0, 0, 0}, {1, 0, 0}, {-2, 0.3, 0}},           // more than 120 degrees
        {{0, 0, 0}, {10, 0, 0}, {5, 1e-9, 0}},          // nearly collinear
        {{0, 0, 0}, {1, 0, 0}, {0.5, h, 0}},
    };
    for (const triangle& t : cases) {
        expect_fermat(2, t.a, t.b, t.c, 1e-6);
        expect_fermat(3, t.a, t.b, t.c, 1e-6);
        // the same triangle stood up in space
        P a{t.a.x, 0.3 * t.a.y, t.a.y}, b{t.b.x, 0.3 * t.b.y, t.b.y}, c{t.c.x, 0.3 * t.c.y, t.c.y};
        expect_fermat(3, a, b, c, 1e-6);
    }
}

TEST(FermatTest, EquilateralTriangleGivesItsCentre)
{
    P f = fermat(2, {0, 0, 0}, {1, 0, 0}, {0.5, 0.866025403783588, 0});
    EXPECT_NEAR(f.x, 0.5, 1e-12);
    EXPECT_NEAR(f.y, 0.288675134594813, 1e-12);
    P g = fermat(3, {0, 0, 0}, {1, 0, 0}, {0.5, 0.866025403783588, 0});
    EXPECT_NEAR(g.x, 0.5, 1e-12);
    EXPECT_NEAR(g.y, 0.288675134594813, 1e-12);
    EXPECT_EQ(g.z, 0.0);
}

TEST(FermatTest, MissingPoints)
{
    const P m{LAND_MISSING, LAND_MISSING, LAND_MISSING};
    const P a{0, 0, 0}, b{2, 4, 6}, t{4, 0, 2};
    for (int dims : {2, 3}) {
        P r = fermat(dims, a, b, m);   // T missing: midpoint of A and B
        EXPECT_DOUBLE_EQ(r.x, 1);
        EXPECT_DOUBLE_EQ(r.y, 2);
        if (dims == 3) {
            EXPECT_DOUBLE_EQ(r.z, 3);
        }
        r = fermat(dims, m, b, t);     // A missing: midpoint of T and B
        EXPECT_DOUBLE_EQ(r.x, 3);
        EXPECT_DOUBLE_EQ(r.y, 2);
        r = fermat(dims, a, m, t);     // B missing: midpoint of T and A
        EXPECT_DOUBLE_EQ(r.x, 2);
        EXPECT_DOUBLE_EQ(r.y, 0);
        r = fermat(dims, m, m, t);     // only T
        EXPECT_DOUBLE_EQ(r.x, 4);
        EXPECT_DOUBLE_EQ(r.y, 0);
        r = fermat(dims, a, m, m);     // T missing, B missing: A
        EXPECT_DOUBLE_EQ(r.x, 0);
    }
}

TEST(FermatTest, NearlyCoincidentPairIsOnePoint)
{
    // a pair 1e-11 of the scale apart in every coordinate counts as one point
    P a{1, 1, 1}, b{1 + 1e-11, 1 + 1e-11, 1 + 1e-11}, t{5, -3, 2};
    P r{0, 0, 0};
    dofermatpoint_3d(a, b, t, r, 10);
    EXPECT_DOUBLE_EQ(r.x, b.x);
    EXPECT_DOUBLE_EQ(r.y, b.y);
    EXPECT_DOUBLE_EQ(r.z, b.z);
}

} // namespace
