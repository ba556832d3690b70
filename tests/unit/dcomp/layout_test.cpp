// The layout of the combined data of a comparison: the character number
// translations checked against the order the combined file writes (first
// file's continuous, second's continuous, first's discrete, second's
// discrete), and the file-name helpers.
#include "dcomp/dcomp.h"
#include "data/data_state.h"
#include "support.h"
#include "trees/newick.h"

namespace {

struct DcompLayout : ShellTest {};

TEST_F(DcompLayout, TranslationsFollowTheCombinedOrder)
{
    struct shape {
        int firstnc, firstcont, secnc, seccont;
    };
    for (shape s : {shape{7, 2, 6, 1}, shape{5, 0, 4, 0}, shape{3, 3, 4, 0}, shape{4, 0, 3, 2}}) {
        firstnc = s.firstnc;
        firstcont = s.firstcont;
        secnc = s.secnc;
        seccont = s.seccont;
        totcont = firstcont + seccont;
        num_continuous_chars = totcont;
        // the combined order, written out
        std::vector<std::pair<int, int>> order;   // (file, own number)
        for (int a = 0; a < firstcont; ++a) order.push_back({0, a});
        for (int b = 0; b < seccont; ++b) order.push_back({1, b});
        for (int a = firstcont; a < firstnc; ++a) order.push_back({0, a});
        for (int b = seccont; b < secnc; ++b) order.push_back({1, b});
        if (!totcont) {
            order.clear();
            for (int a = 0; a < firstnc; ++a) order.push_back({0, a});
            for (int b = 0; b < secnc; ++b) order.push_back({1, b});
        }
        for (int c = 0; c < static_cast<int>(order.size()); ++c) {
            auto [file, own] = order[static_cast<size_t>(c)];
            EXPECT_EQ(isfromfirst(c), file == 0) << c;
            if (file == 0) {
                EXPECT_EQ(ortucura(own), c);
                EXPECT_EQ(curtoora(c), own);
            } else {
                EXPECT_EQ(ortucurb(own), c);
                EXPECT_EQ(curtoorb(c), own);
            }
        }
    }
    // 2 continuous and 5 discrete characters against 1 and 5
    firstnc = 7, firstcont = 2, secnc = 6, seccont = 1, totcont = 3;
    EXPECT_EQ(ortucura(2), 3);
    EXPECT_EQ(ortucurb(1), 8);
    EXPECT_EQ(curtoorb(8), 1);
}

TEST_F(DcompLayout, FileNames)
{
    EXPECT_EQ(wipepath("dir/data.txt"), "data");
    EXPECT_EQ(wipepath("data.fasta"), "data.fasta");
    EXPECT_EQ(wipepath("a.b"), "a.b");
    EXPECT_EQ(wipepath(".abc"), ".abc");
    char dest[32] = "untouched";
    const char* name = "plain.xread";
    EXPECT_EQ(getpathin(name, dest), name);
    EXPECT_STREQ(dest, "untouched");
    EXPECT_STREQ(getpathin("runs/one/out.xread", dest), "runs/one/");
}

}  // namespace
