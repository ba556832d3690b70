// Minimum and maximum steps and informativeness, checked on small characters
// whose values can be counted by hand.
#include "data_support.h"

namespace {

struct expected_steps {
    const char* column;                   // one character: the cells of taxa 0..n-1
    bool additive;
    int minsteps, maxsteps, informative;
};

}  // namespace

TEST_F(ShellTest, DiscreteMinimaAndMaxima)
{
    const expected_steps cases[] = {
        {"00112", false, 2, 3, 1},
        {"0033", true, 3, 6, 1},
        {"0???", false, 0, 0, 0},         // one taxon scored
        {"????", false, 0, 0, 0},         // nothing scored
        {"0000", false, 0, 0, 0},         // one state
        {"0011[01]", false, 1, 2, 1},
        {"00[12]3", false, 2, 2, 0},
        {"0[23]33", true, 3, 3, 0},
        {"0[12]33", true, 3, 4, 1},
        {"[01][12]??", false, 0, 0, 0},
    };
    for (const expected_steps& e : cases) {
        std::string args = "1 ";
        std::string column = e.column;
        std::vector<std::string> cells;
        for (size_t i = 0; i < column.size(); ++i) {
            size_t j = column[i] == '[' ? column.find(']', i) : i;
            cells.push_back(column.substr(i, j - i + 1));
            i = j;
        }
        args += std::to_string(cells.size());
        for (size_t t = 0; t < cells.size(); ++t) args += " t" + std::to_string(t) + " " + cells[t];
        args += ";";
        ASSERT_TRUE(read_text(args)) << args;
        if (e.additive) {
            init_input_stack("+ 0;");
            ASSERT_FALSE(fails([] { ccodecom(); }));
        }
        const charcode_rec& r = charcodes[0];
        EXPECT_EQ(r.minsteps, e.minsteps) << e.column;
        EXPECT_EQ(r.maxsteps, e.maxsteps) << e.column;
        EXPECT_EQ(r.informative, e.informative) << e.column;
    }
}

TEST_F(ShellTest, AllMissingCharacterHasNoStates)
{
    ASSERT_TRUE(read_text("2 4 a 0? b 1? c 1? d 0?;"));
    EXPECT_EQ(charcodes[1].nstates, 0);
    EXPECT_EQ(charcodes[1].fewstates, 0);
    EXPECT_EQ(charcodes[0].nstates, 2);
    EXPECT_EQ(charcodes[0].fewstates, 1);
}

TEST_F(ShellTest, AdditivePolymorphismIsWidenedToARange)
{
    ASSERT_TRUE(read_text("2 4 a [13][13] b 00 c 22 d 33;"));
    init_input_stack("+ 0;");
    std::string out = captured([] { EXPECT_FALSE(fails([] { ccodecom(); })); });
    EXPECT_EQ(cellof(0, 0), 0xeu);
    EXPECT_EQ(cellof(0, 1), 0xau);  // non-additive: left alone
    EXPECT_NE(out.find("Warning: char.  0 , taxon 0 , converted to range"), std::string::npos) << out;
}

TEST_F(ShellTest, ContinuousMinimaAndMaxima)
{
    celldim = 4;
    maxstate = 32;
    struct {
        const char* rows;
        double contmin, contmax;
        int informative;
    } cases[] = {
        {"a 1-2\nb 1.5-3\nc ?\nd ?", 0, 0, 0},
        {"a 1\nb 3\nc ?\nd ?", 2, 2, 0},
        {"a 1\nb 2\nc 3\nd ?", 2, 2, 0},
        {"a 1\nb 1\nc 3\nd 3", 2, 4, 1},
    };
    for (const auto& e : cases) {
        ASSERT_TRUE(read_text(std::string("1 4 &[cont]\n") + e.rows + "\n;")) << e.rows;
        EXPECT_DOUBLE_EQ(charcodes[0].contmin, e.contmin) << e.rows;
        EXPECT_DOUBLE_EQ(charcodes[0].contmax, e.contmax) << e.rows;
        EXPECT_EQ(charcodes[0].informative, e.informative) << e.rows;
    }
}
