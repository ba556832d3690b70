// The checked scanning functions against the C library's own: with every
// destination in a tracked block the text conversions are read one
// directive at a time, bounded by their blocks, and must give the same
// values, counts and stream positions; a word longer than its block is
// refused before it is stored.
#include "cscript/checked_writes.h"
#include "cscript/cscript.h"
#include "cscript/safemem.h"
#include "support.h"
#include <cstring>

struct CheckedScanTest : ShellTest {
    static constexpr size_t ROOM = 32;
    char* blocks[3] = {};
    char plain[3][ROOM] = {};

    void SetUp() override
    {
        ShellTest::SetUp();
        safe_pico_mem = 8;
        initialize_safe_mem();
        for (char*& b : blocks) b = static_cast<char*>(script_calloc(1, ROOM));
    }
    void TearDown() override
    {
        free_all_safe_mem(1);
        safe_pico_mem = 5000;
        ShellTest::TearDown();
    }
    void clear_destinations()
    {
        for (int i = 0; i < 3; ++i) {
            memset(blocks[i], 0, ROOM);
            memset(plain[i], 0, ROOM);
        }
    }
    void expect_same_destinations(const char* what)
    {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(memcmp(blocks[i], plain[i], ROOM), 0) << what << " destination " << i;
    }
};

TEST_F(CheckedScanTest, TextInPiecesScansAsTheCLibrary)
{
    const char* const cases[][2] = {
        {"alpha beta 12", "%s %s %d"},  {"  12abc", "%d%s"},        {"abc", "%*s%n"},
        {"5", "%*d %s"},                {"", "%s"},                 {"   ", " %s"},
        {"abc", "%d%s"},                {"a,b,c", "%[^,],%[^,],%s"}, {"hello", "%3s%s"},
        {"50% done", "%d%% %s"},        {"3.5e2 tail", "%lf %n%s"}, {"word", "%c%c%s"},
        {"x]y", "%[]x]%s"},             {"ab  cd", "%s%n %s"},      {"12 ab", "%hhd %s%hn"},
        {"wide word", "%S %lc%C"},      {"wide", "%l[a-z]"},
    };
    for (const auto& c : cases) {
        clear_destinations();
        int mine = checked_sscanf(c[0], c[1], blocks[0], blocks[1], blocks[2]);
        int theirs = sscanf(c[0], c[1], plain[0], plain[1], plain[2]);
        EXPECT_EQ(mine, theirs) << c[0] << " / " << c[1];
        expect_same_destinations(c[1]);
    }
}

TEST_F(CheckedScanTest, StreamsMoveAsTheCLibraryMovesThem)
{
    const char* text = "abc 12 defghij\nnext line%\n";
    const char* const formats[] = {"%s %d", "%s\n", "%[a-z ]%n", "%*s%s", "%s %%"};
    FILE* a = tmpfile();
    FILE* b = tmpfile();
    ASSERT_TRUE(a && b);
    for (FILE* f : {a, b}) fputs(text, f);
    for (const char* format : formats) {
        rewind(a);
        rewind(b);
        // twice each: the second call goes on where the first stopped
        for (int round = 0; round < 2; ++round) {
            clear_destinations();
            int mine = checked_fscanf(a, format, blocks[0], blocks[1], blocks[2]);
            int theirs = fscanf(b, format, plain[0], plain[1], plain[2]);
            EXPECT_EQ(mine, theirs) << format << " round " << round;
            EXPECT_EQ(ftell(a), ftell(b)) << format << " round " << round;
            expect_same_destinations(format);
        }
    }
    fclose(a);
    fclose(b);
}

TEST_F(CheckedScanTest, AWordLongerThanItsBlockIsRefusedUnstored)
{
    char* four = static_cast<char*>(script_calloc(1, 4));
    EXPECT_EQ(checked_sscanf("abc", "%s", four), 1);
    EXPECT_STREQ(four, "abc");
    memset(four, 0, 4);
    EXPECT_TRUE(fails([&] { checked_sscanf("abcd", "%s", four); }));
    EXPECT_TRUE(fails([&] { checked_sscanf("x abcd", "%s %[a-d]", blocks[0], four); }));
    // the bytes written stay within the block: three characters and the end
    EXPECT_EQ(four[3], 0);
    EXPECT_TRUE(fails([&] { checked_sscanf("1", "%lld", four); }));
    EXPECT_TRUE(fails([&] { checked_sscanf("1", "%1$d", blocks[0]); }));
    script_free(four);
    EXPECT_TRUE(fails([&] { checked_sscanf("1", "%d", four); }));
}
