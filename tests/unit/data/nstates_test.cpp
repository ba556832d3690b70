// "nstates" where the end-to-end cases cannot look: the symbol table after
// "/", and the text of characters and cells in reports.
#include "data/nstates.h"
#include "data/symbols.h"
#include "data_support.h"
#include "shell/output.h"
#include "shell/tables.h"

struct NstatesTest : ShellTest {
    void TearDown() override
    {
        statenames = nullptr;
        charnames = nullptr;
        use_charnames = 0;
        display_in_original_scale = 0;
        ShellTest::TearDown();
    }
};

static std::string run(const char* args)
{
    init_input_stack(args);
    std::string out = captured([] { nstatescom(); });
    return out;
}

// The text a writer appended to the output line, which is then dropped.
template <class F> static std::string line_of(F write)
{
    discard_line();
    write();
    std::string text(spew_line, static_cast<size_t>(spew_at - spew_line));
    discard_line();
    return text;
}

TEST_F(NstatesTest, SlashChangesOnlyHowStatesAreRead)
{
    run("16;");
    ASSERT_EQ(celldim, 2);
    int type_was = data_type;
    EXPECT_EQ(run("/ dna;"), "Reading states as DNA \n");
    EXPECT_EQ(celldim, 2);
    EXPECT_EQ(maxstate, 16);
    EXPECT_EQ(MISSING, 0xffffu);
    EXPECT_EQ(data_type, type_was);
    // DNA letters are read; '?' is the missing cell of the width in force
    EXPECT_EQ(tmpmask[static_cast<unsigned char>('G')], 1u << 1);
    EXPECT_EQ(tmpmask[static_cast<unsigned char>('?')], 0xffffu);
    EXPECT_EQ(tmpmask[static_cast<unsigned char>('-')], 1u << 4);
    run("/ 8;");
    EXPECT_EQ(tmpmask[static_cast<unsigned char>('-')], 0xffffu);
    EXPECT_EQ(tmpmask[static_cast<unsigned char>('9')], 0u);
}

TEST_F(NstatesTest, TextOfCharactersAndCells)
{
    run("8;");
    bool read = false;
    captured([&] { read = read_text("2 4 a 00 b [02]1 c ?? d 1[23];"); });
    ASSERT_TRUE(read);
    // the second character as if it had been read as DNA
    charcodes[1].type = DNA_TYPE;
    types_read |= DNA_TYPE;
    set_state_mask();
    EXPECT_EQ(line_of([] { writestates(0, 1); }), "02");
    EXPECT_EQ(line_of([] { writestates(0, 2); }), " ? ");
    EXPECT_EQ(line_of([] { writestates(1, 3); }), "CT");
    EXPECT_EQ(line_of([] { writechar(1); }), "Char. 1");
    char absent[] = "absent", red[] = "red", tail[] = "tail";
    char* states0[8] = {absent, nullptr, red};
    char** names[2] = {states0, nullptr};
    char* chars[2] = {tail, nullptr};
    statenames = names;
    charnames = chars;
    use_charnames = 1;
    EXPECT_EQ(line_of([] { writestates(0, 1); }), "absent, or red");
    EXPECT_EQ(line_of([] { writechar(0); }), "tail (0)");
    EXPECT_EQ(line_of([] { writechar(1); }), "Char. 1");
}

TEST_F(NstatesTest, TextOfContinuousCells)
{
    run("cont;");
    bool read = false;
    captured([&] { read = read_text("1 4 a 1.5 b 2-3 c ? d 4;"); });
    ASSERT_TRUE(read);
    EXPECT_EQ(line_of([] { writestates(0, 0); }), "1.500");
    EXPECT_EQ(line_of([] { writestates(0, 1); }), "2.000-3.000");
    EXPECT_EQ(line_of([] { writestates(0, 2); }), "?");
    // back in the original scale, with the table precision
    cont_scale_back[0] = {2.0, 10.0, 0, 0};
    display_in_original_scale = 1;
    table_precision = 2;
    EXPECT_EQ(line_of([] { writestates(0, 1); }), "11.00-11.50");
    table_precision = 5;
}
