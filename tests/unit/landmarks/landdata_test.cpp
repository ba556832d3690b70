// The landmark matrix as the other landmark code reads it: configurations and
// landmarks named on the command line, the names of a single selected
// configuration, the layout after reading, and one configuration packed from
// a working copy (the alignment's entry).
#include "data/cnames.h"
#include "data/data_support.h"
#include "landmarks/landmarks.h"
#include "landmarks/landopt.h"
#include "shell/errors.h"
#include <cmath>
#include <cstdio>
#include <string>

namespace {

struct LanddataTest : ShellTest {
    void SetUp() override
    {
        ShellTest::SetUp();
        ASSERT_TRUE(read_text("3 4\n&[landmark 2d]\nA 0,0 1,1 | 0,0\nB 1,0 2,1 | 1,0\nC 1,1 3,3 | 1,1\nD ? 5,5 | ?\n"
                              "&[num]\nA 0\nB 1\nC 1\nD 0\n;"));
    }
    int config(const char* text)
    {
        init_input_stack(text);
        int c = -2;
        if (fails([&] { c = get_a_config(); })) return -1;
        return c;
    }
    int land(int chr, const char* text)
    {
        init_input_stack(text);
        int p = -2;
        if (fails([&] { p = get_a_land(chr); })) return -1;
        return p;
    }
};

TEST_F(LanddataTest, TheMatrixIsLaidOutByConfiguration)
{
    EXPECT_EQ(landnc, 2);
    EXPECT_EQ(totlands, 3);
    EXPECT_EQ(goestoland[0], 0);
    EXPECT_EQ(goestoland[1], 1);
    EXPECT_EQ(goestoland[2], -1);
    EXPECT_EQ(landstartpoint[1], 2);
    EXPECT_EQ(land_matrix[3][0].numpoints, 2);
    EXPECT_TRUE(land_missing(land_matrix[3][0].points[0]));
    EXPECT_EQ(land_matrix[3][0].points[1].x, 5.0);
    // an absent configuration has no count but missing points all the same
    EXPECT_EQ(land_matrix[3][1].numpoints, 1);
    EXPECT_TRUE(land_missing(land_matrix[3][1].points[0]));
    EXPECT_EQ(charcodes[0].type, LANDMARK_TYPE);
    EXPECT_EQ(charcodes[2].type, NUMERIC_TYPE);
    EXPECT_STREQ(ram_check(), "");
}

TEST_F(LanddataTest, ConfigurationsAndLandmarksByNumberOrName)
{
    EXPECT_EQ(config("1"), 1);
    EXPECT_EQ(config("2"), -1);          // not a landmark configuration
    EXPECT_EQ(config("shape"), -1);      // no names yet
    init_input_stack("{0 shape tip base ; {1 other single;");
    ASSERT_FALSE(fails(cnamescom));
    EXPECT_EQ(config("shape"), 0);
    EXPECT_EQ(config(":THE"), 1);        // part of a name, any case
    EXPECT_EQ(config("nosuch"), -1);
    EXPECT_EQ(config(";"), -1);
    EXPECT_EQ(land(0, "1"), 1);
    EXPECT_EQ(land(0, "2"), -1);
    EXPECT_EQ(land(0, "base"), 1);
    EXPECT_EQ(land(0, ":TI"), 0);
    EXPECT_EQ(land(0, "root"), -1);
    signed char one[3] = {1, 0, 0}, two[3] = {1, 1, 0};
    ASSERT_NE(named_single_landlist(one), nullptr);
    EXPECT_STREQ(named_single_landlist(one)[1], "base");
    EXPECT_EQ(named_single_landlist(two), nullptr);
}

TEST_F(LanddataTest, OneConfigurationFromAWorkingCopy)
{
    land_xyz moved[4][2] = {{{0, 0, 0}, {2, 2, 0}}, {{2, 0, 0}, {4, 2, 0}}, {{2, 2, 0}, {6, 6, 0}}, {{9, 9, 0}, {5, 5, 0}}};
    land_config_rec copy[4];
    for (int t = 0; t < 4; ++t) copy[t] = {moved[t], 2};
    taxact[3] = 0;
    char* mark = losegis();
    loc_landpack(0, copy);
    ASSERT_EQ(totpoints, 2);
    const landpoint_rec& r = landlist[0];
    EXPECT_EQ(r.factor, 1.0);
    EXPECT_EQ(r.matchar, 0);
    // every taxon counts in the frame, active or not
    EXPECT_EQ(r.xmax, 9.0);
    EXPECT_EQ(r.coords[1].x, 2.0);
    EXPECT_NEAR(r.maxdist, std::sqrt(162.0), 1e-12);
    loset(mark);
    taxact[3] = 1;
}

TEST_F(LanddataTest, ConfigurationsNameMoreLandmarksThanStates)
{
    std::string row, names = "{0 wing";
    for (int p = 0; p < 20; ++p) {
        char item[32];
        snprintf(item, sizeof item, " %i,%i", p, p % 3);
        row += item;
        snprintf(item, sizeof item, " p%i", p);
        names += item;
    }
    text_of matrix;
    matrix << "1 4\n&[landmark 2d]\n";
    for (const char* taxon : {"A", "B", "C", "D"}) matrix << taxon << row << "\n";
    matrix << ";";
    ASSERT_TRUE(read_text(matrix.s));
    names += ";";
    init_input_stack(names.c_str());
    ASSERT_FALSE(fails(cnamescom));
    EXPECT_STREQ(statenames[0][19], "p19");
    init_input_stack("p19");
    int p = -1;
    EXPECT_FALSE(fails([&] { p = get_a_land(0); }));
    EXPECT_EQ(p, 19);
    // the names block laid out again (a new name) keeps every landmark name
    init_input_stack("{0 wing2 q0;");
    ASSERT_FALSE(fails(cnamescom));
    EXPECT_STREQ(charnames[0], "wing2");
    EXPECT_STREQ(statenames[0][0], "q0");
    EXPECT_STREQ(ram_check(), "");
}

} // namespace
