// Fit tables and the fit of one character under implied weighting.
#include "optim/optmem.h"
#include "optim/weights.h"
#include "optim/xzolf.h"
#include <vector>
#include "optim_support.h"
#include <cmath>

TEST_F(OptimTest, FitTableFollowsTheConcavity)
{
    make_data(10, 1, 2);
    finish_chars();
    EXPECT_GE(zolf_init(), 5);
    EXPECT_DOUBLE_EQ(fitf[0], 0);
    EXPECT_DOUBLE_EQ(fitf[1], 0.25);
    EXPECT_DOUBLE_EQ(fitf[2], 0.4);
    EXPECT_DOUBLE_EQ(fitf[3], 0.5);
    double user[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    userdef_fitf = user;
    EXPECT_GE(zolf_init(), 7);
    userdef_fitf = nullptr;
}

TEST_F(OptimTest, FitTableIsNeverReadPastItsEnd)
{
    make_data(4, 1, 2);
    finish_chars();
    int last = zolf_init();
    EXPECT_DOUBLE_EQ(fitf_at(last + 40), fitf[last]);
    EXPECT_DOUBLE_EQ(fitf_at(-3), 0);
    // a user table shorter than the fit table: its last value is extended
    double user[3] = {0, 1, 1.5};
    userdef_fitf = user;
    userdef_weighting_func = 1;
    userdef_fit_size = 2;
    last = zolf_init();
    EXPECT_DOUBLE_EQ(fitf[last], 1.5);
    userdef_weighting_func = 0;
    userdef_fitf = nullptr;
}

TEST_F(OptimTest, CharacterFit)
{
    make_data(6, 3, 2);
    set_kind(1, ck::sankoff);
    finish_chars();
    zolf_init();
    charcode_rec& plain = charcodes[0];
    plain.minsteps = 1;
    plain.maxsteps = 4;
    plain.steps = 3;
    EXPECT_DOUBLE_EQ(charfit_value(&plain), 0.4);
    EXPECT_DOUBLE_EQ(plain.fit, 0.4);
    plain.weight = 2;
    EXPECT_DOUBLE_EQ(charfit_value(&plain), 0.8);
    // an uninformative character contributes nothing, whatever its steps
    plain.maxsteps = plain.minsteps;
    plain.steps = 9;
    EXPECT_DOUBLE_EQ(charfit_value(&plain), 0);
    // a step matrix of cost unit 2 with 6 extra cost: 3 extra steps
    charcode_rec& sank = charcodes[1];
    sank.mincost = 2;
    sank.minsteps = 2;
    sank.maxsteps = 20;
    sank.steps = 8;
    EXPECT_DOUBLE_EQ(charfit_value(&sank), 0.5);
}

// Interpolation in a fit table: entries at whole positions, the straight line
// on the first segment and where the neighbours lie on one line, and between
// them a curve that bends as the table does.
TEST(InterpolateFit, WholeStraightAndCurvedPositions)
{
    double line[6] = {0, 1, 2, 3, 4, 5};
    double concave[8];
    for (int h = 0; h < 8; ++h) concave[h] = h / (h + 3.0);
    EXPECT_DOUBLE_EQ(interpolate_fit(concave, 8, 3), concave[3]);
    EXPECT_DOUBLE_EQ(interpolate_fit(concave, 8, 0.5), (concave[0] + concave[1]) / 2);
    EXPECT_NEAR(interpolate_fit(line, 6, 1.5), 1.5, 1e-12);
    EXPECT_NEAR(interpolate_fit(line, 6, 7), 7, 1e-12);  // past the end, along the last segment
    for (double x : {1.25, 2.5, 4.75}) {
        double straight = concave[int(x)] + (x - int(x)) * (concave[int(x) + 1] - concave[int(x)]);
        double curve = interpolate_fit(concave, 8, x);
        double truth = x / (x + 3);
        EXPECT_GT(curve, straight) << x;
        EXPECT_LT(curve, concave[int(x) + 1]) << x;
        EXPECT_LT(std::fabs(curve - truth), std::fabs(straight - truth)) << x;
    }
}

// Weighting sets with landmark characters: a set holding both kinds keeps
// its other characters and gives its landmark characters a set of their own;
// then the sets are numbered by first appearance, other characters' sets
// before landmark characters' sets.
TEST_F(OptimTest, WeightingSetsOfLandmarkCharactersComeLast)
{
    make_data(4, 8, 2);
    for (int c : {2, 3, 6}) charcodes[c].type = LANDMARK_TYPE;
    landnc = 3;
    double table = 0;
    userdef_fitf = &table;
    std::vector<int> sets = {0, 1, 0, 2, 3, 3, 2, -1};
    xdozolf_isinset_user = sets.data();
    xdozolf_numsets = 4;
    find_true_number_of_sets();
    EXPECT_EQ(sets, (std::vector<int>{0, 1, 3, 4, 2, 2, 4, -1}));
    EXPECT_EQ(xdozolf_numsets, 5);
    // without landmark characters the sets only close their gaps
    landnc = 0;
    sets = {3, 1, 3, -1, 1, -1, 5, 5};
    xdozolf_numsets = 6;
    find_true_number_of_sets();
    EXPECT_EQ(sets, (std::vector<int>{1, 0, 1, -1, 0, -1, 2, 2}));
    EXPECT_EQ(xdozolf_numsets, 3);
}
