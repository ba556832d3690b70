// The two-Steiner-point tree of four points that the swapping estimates use:
// on the unit square (E1, E2 joined at one Steiner point, E3, E4 at the
// other) its length is 1 + sqrt(3), and the returned length is that of the
// tree through the two points it gives back.
#include "landmarks/landswap.h"
#include <cmath>
#include <gtest/gtest.h>

namespace {

double dist2d(const land_xyz& a, const land_xyz& b) { return std::hypot(a.x - b.x, a.y - b.y); }

TEST(SteinerFour, UnitSquareHasTheFullSteinerTree)
{
    landpoint_rec r{};
    r.dims = 2;
    r.maxdist = std::sqrt(2.0);
    const land_xyz E1{0, 0, 0}, E2{0, 1, 0}, E3{1, 1, 0}, E4{1, 0, 0};
    land_xyz s1{}, s2{};
    double len = steiner_four(E1, E2, E3, E4, r, s1, s2);
    EXPECT_NEAR(len, 1 + std::sqrt(3.0), 1e-6);
    double through = dist2d(s1, E1) + dist2d(s1, E2) + dist2d(s1, s2) + dist2d(s2, E3) + dist2d(s2, E4);
    EXPECT_NEAR(through, len, 1e-6);
    // the Steiner points lie on the square's middle line, sqrt(3)/6 from the sides they join
    EXPECT_NEAR(s1.y, 0.5, 1e-4);
    EXPECT_NEAR(s2.y, 0.5, 1e-4);
    EXPECT_NEAR(std::fabs(s2.x - s1.x), 1 - 2 * std::sqrt(3.0) / 6, 1e-4);
}

} // namespace
