// A refused "lmark" changes nothing: every refused form leaves the landmark
// settings, the per-landmark values, the connections, the ambiguity choices
// and the coordinates byte for byte as they were, whichever keyword or group
// is bad; a command whose action fails while it runs puts back what its
// earlier keywords had set; accepted commands take every keyword in order.
#include "data/data.h"
#include "landmarks/landmarks.h"
#include "optim/optim_state.h"
#include "shell/loop.h"
#include "support.h"
#include "trees/treebuf.h"
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const refusal_data = "xread 6 5\n&[numeric]\nA 0110\nB 1010\nC 1100\nD 0011\nE 1111\n"
                                 "&[landmark 2d]\nA 0,0 1,1 2,0\nB 1,0 2,1 ?\nC 1,1 3,3 2,2\nD 0,1 1,0 4,4\nE 2,2 0,3 1,1\n"
                                 "&[landmark 3d]\nA 0,0,0 1,1,1\nB 1,0,0 ?\nC 0,1,0 2,2,2\nD 0,0,1 3,1,2\nE 1,1,1 -1,-2,-3\n;\n"
                                 "cnames {4 shape tip mid base; {5 solid top bottom;;\n"
                                 "tread ((A B) (C (D E)));\n"
                                 "lmark wts =0.5 4/1 =2 5/0; lmark factors =3 4/2; lmark usmin =1.5 4/0 =(0) 5;\n"
                                 "lmark ambig xY 4 / Z 5; lmark connect 4 0-1-2 /5 0-1;\n"
                                 "lmark cells 8 shake 2 nest 2 0.5 refine 3x4 maxprec 0.01 noiterate inscale skip "
                                 "errmargin 5-10/20-40;\n";

template <class T> void append(std::vector<unsigned char>& bytes, const T* from, size_t n)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(from);
    bytes.insert(bytes.end(), p, p + n * sizeof(T));
}

// Everything "lmark" can change, as bytes.
std::vector<unsigned char> landmark_state()
{
    std::vector<unsigned char> bytes;
    walk_land_state(
        [](const state_row& row, void* context) {
            if (row.life == vuk_life::setting)
                append(*static_cast<std::vector<unsigned char>*>(context), static_cast<const unsigned char*>(row.at),
                       row.size);
        },
        &bytes);
    append(bytes, landuserwts, static_cast<size_t>(totlands));
    append(bytes, landusermins, static_cast<size_t>(totlands));
    append(bytes, landuserfactors, static_cast<size_t>(totlands));
    append(bytes, usambchoice, static_cast<size_t>(nc));
    append(bytes, &numuserconnexs, 1);
    append(bytes, reinterpret_cast<const int*>(connectlist), static_cast<size_t>(2 * numuserconnexs));
    append(bytes, &did_searched_minima, 1);
    append(bytes, &dozolf, 1);
    append(bytes, &trees_in_mem, 1);
    for (int t = 0; t < nt; ++t)
        for (int j = 0; j < landnc; ++j) {
            const land_config_rec& cell = land_matrix[t][j];
            append(bytes, &cell.numpoints, 1);
            if (cell.points) append(bytes, cell.points, static_cast<size_t>(gnumrecs[j]));
        }
    for (int c = 0; c < nc; ++c) {
        append(bytes, &charcodes[c].active, 1);
        append(bytes, &charcodes[c].weight, 1);
    }
    return bytes;
}

struct LmarkRefusedTest : ShellTest {
    std::string run(const std::string& text)
    {
        return captured([&] { vukpivot(text.c_str()); });
    }
    void SetUp() override
    {
        ShellTest::SetUp();
        std::string out = run(refusal_data);
        ASSERT_EQ(landnc, 2) << out;
        ASSERT_EQ(numuserconnexs, 3) << out;
        ASSERT_EQ(trees_in_mem, 1) << out;
    }
};

} // namespace

TEST_F(LmarkRefusedTest, ARefusedFormChangesNothing)
{
    struct form {
        const char* command;
        const char* message;
    };
    const form forms[] = {
        {"lmark connect 4 1-1;", "Cannot connect a landmark 1 with itself!"},
        {"lmark connect 4 -1;", "Connections cannot start with"},
        {"lmark connect 4 0-7;", "Character 4 has only 3 points"},
        {"lmark connect 4 0-1 /5 1 0;", "Landmarks to connect must be separated by"},
        {"lmark rescale =2 4 =0 5;", "Rescaling factor must be greater than 0"},
        {"lmark rescale =2 4 =;", "Rescaling factor must be greater than 0"},
        {"lmark rescale =* 4 =2 99;", "No character 99"},
        {"lmark rescale =2 4/0 =3 4/9;", "No point 9"},
        {"lmark swap xy rescale =2 4 =0 5;", "Rescaling factor must be greater than 0"},
        {"lmark wts =0 4 =3 99;", "No character 99"},
        {"lmark wts =0 4/0 =3 4/9;", "No point 9"},
        {"lmark factors =0.9 4 =1 zz;", "No character named zz"},
        {"lmark factors =0.9 4/0 =1 5/7;", "No point 7"},
        {"lmark usmin =1.5 4 =2 99;", "No character 99"},
        {"lmark usmin =(0) 4 =! 5;", "Cannot use search and tree scores together"},
        {"lmark usmin =0.7 4/1 =(0 4;", "Expected closing parenthesis"},
        {"lmark usmin =! 4 =(0) 5;", "Cannot use search and tree scores together"},
        {"lmark usmin =(3) 4;", "Tree number 3 ?"},
        {"lmark ambig * 4 / yy 5;", "Cannot set y-coordinate again"},
        {"lmark ambig Y 4 / xzx 5;", "Cannot set x-coordinate again"},
        {"lmark cells 10 foo;", "Unrecognized landmark option: foo"},
        {"lmark shake 5 foo;", "Unrecognized landmark option: foo"},
        {"lmark nest 3 0.7 bogus;", "Unrecognized landmark option: bogus"},
        {"lmark refine 1x1 bogus;", "Unrecognized landmark option: bogus"},
        {"lmark maxprec 0.5 bogus;", "Unrecognized landmark option: bogus"},
        {"lmark noconfsample bogus;", "Unrecognized landmark option: bogus"},
        {"lmark termpoints - bogus;", "Unrecognized landmark option: bogus"},
        {"lmark inscale noshrink skip zz;", "Unrecognized landmark option: zz"},
        {"lmark threads 4 foo;", "Unrecognized landmark option: foo"},
        {"lmark cells 9 list 4;", "Characters can be one- to three-dimensional!"},
        {"lmark swap yz foo;", "Unrecognized landmark option: foo"},
        {"lmark swap xy cells 3000;", "at most 1000 cells per axis"},
        {"lmark iterate lowmem lookahead quickwag showhtus 3 map 7;", "No tree 7"},
        {"lmark shake 1 lscores 0/4/9;", "No point 9"},
        {"lmark shake 1 multimap 5 0 4 9;", "Character 4 has only 3 points"},
        {"lmark xthreads threads 4;", "Cannot change number of threads"},
        {"lmark confsample 5;", "No tree 5"},
        {"lmark errmargin 5-4/10;", "Stages of error margin must be increasing"},
        {"lmark errmargin 5-20>1.5;", "Expected slash"},
        {"lmark errmargin 5-10/20-10;", "Swap percentages must be increasing"},
        {"lmark errmargin 1-2-3-4-5-6/10;", "Can't specify more than 5 stages!"},
        {"lmark errmargin 5-10/20-30-40;", "Cannot specify more swap percentages than error margins"},
        {"lmark errmargin 5-/10;", "The dash must be followed by an error margin"},
        {"lmark errmargin 5-10/;", "Swap percentage must be 0-100"},
        {"lmark errmargin 5-10>-1/2;", "Expected number of standard-deviations"},
        {"lmark errmargin 101;", "Percentage error margin must be 0-100"},
        {"lmark errmargin 30 cells 7 bogus;", "Unrecognized landmark option: bogus"},
        {"lmark errmargin + bogus;", "Unrecognized landmark option: bogus"},
    };
    const std::vector<unsigned char> before = landmark_state();
    for (const form& f : forms) {
        std::string out = run(f.command);
        EXPECT_TRUE(has(out, f.message)) << f.command << "\n" << out;
        EXPECT_TRUE(landmark_state() == before) << f.command << "\n" << out;
        EXPECT_STREQ(ram_check(), "") << f.command;
    }
}

TEST_F(LmarkRefusedTest, AnActionThatFailsPutsBackWhatTheEarlierOnesSet)
{
    const std::vector<unsigned char> before = landmark_state();
    // a grid of 1000 x 1000 cells cannot be packed: the report fails once the
    // coordinates are swapped and the grid and the shaking set
    std::string out = run("lmark swap xz shake 9 cells 1000 precision;");
    EXPECT_TRUE(has(out, "out of ram")) << out;
    EXPECT_TRUE(has(out, "Swapped x-z coordinates")) << out;
    EXPECT_TRUE(landmark_state() == before) << out;
    EXPECT_STREQ(ram_check(), "");
    out = run("lmark precision;");
    EXPECT_TRUE(has(out, "Precision (X,Y,Z) with current settings:")) << out;
}

TEST_F(LmarkRefusedTest, AcceptedKeywordsTakeEffectInOrder)
{
    std::string out = run("lmark cells 12 cells 7 shake 4 errmargin 30 swap xy swap xy wts =3 4/2;");
    EXPECT_EQ(landcells, 7) << out;
    EXPECT_EQ(shake_grid, 4) << out;
    EXPECT_EQ(numstages_plandsch_errmarg, 0) << out;
    EXPECT_DOUBLE_EQ(plandsch_errmarg, 0.3) << out;
    EXPECT_EQ(landuserwts[landstartpoint[0] + 2], 3.0) << out;
    EXPECT_EQ(land_matrix[3][0].points[2].x, 4.0) << out;
    // the confirmations in the order of the keywords, after the whole command was read
    size_t a = out.find("12x12"), b = out.find("7x7"), c = out.find("Shaking grid 4"), d = out.find("Error margin");
    EXPECT_TRUE(a < b && b < c && c < d && d != std::string::npos) << out;
    // (a swap taken twice leaves the data.) A margin without its percentages
    // leaves the end of the command to the command loop
    out = run("lmark errmargin 5-20>0; lmark shake 6;");
    EXPECT_TRUE(has(out, "Shaking grid 6 times")) << out;
    EXPECT_FALSE(has(out, "Unrecognized")) << out;
    EXPECT_EQ(numstages_plandsch_errmarg, 2) << out;
}
