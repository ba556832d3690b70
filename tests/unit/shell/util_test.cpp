/*
 * Checks the random generator, the bit functions, the string comparisons, the elapsed-time text
 * and the limit of the tree buffer. Much of this works through globals, so the tests set those
 * first: a new ranseed is followed by randinit, and make_bit_tables runs before the bit functions
 * are compared with plain loops.
 */
#include "shell/util.h"
#include "support.h"
#include "trees/treebuf.h"
#include <algorithm>
#include <cstring>

TEST(Random, SeedOneGivesTheKnownSequence)
{
    ranseed = 1;
    randinit();
    EXPECT_EQ(riduda_rand(), 5758);
    EXPECT_EQ(riduda_rand(), 10113);
    EXPECT_EQ(riduda_rand(), 17515);
}

// Draws below n are uniform: a draw below q of 10000 happens with probability
// q/10000 (a remainder of the generator's 15-bit numbers favoured the low
// values: 0.594 where a branch of length 2 with four states changes with
// 0.649), and ranges wider than 15 bits are covered to their top.
TEST(Random, DrawsBelowNAreUniform)
{
    int saved = ranseed;
    ranseed = 7;
    randinit();
    const int draws = 400000;
    int below = 0;
    for (int i = 0; i < draws; ++i) below += riduda_below(10000) < 6490;
    // The standard error is about 0.00076 here, so 0.004 leaves some five of them, yet 0.594 would
    // fail.
    EXPECT_NEAR(below / static_cast<double>(draws), 0.649, 0.004);
    int top = 0;
    double sum = 0;
    for (int i = 0; i < 200000; ++i) {
        int r = riduda_below(100000);
        ASSERT_GE(r, 0);
        ASSERT_LT(r, 100000);
        top = std::max(top, r);
        sum += r;
    }
    // About 198 of the 200000 draws should fall above 99900.
    EXPECT_GT(top, 99900);
    EXPECT_NEAR(sum / 200000, 49999.5, 300);
    for (int n = 1; n <= 40; ++n)
        for (int i = 0; i < 50; ++i) {
            int r = riduda_below(n);
            ASSERT_TRUE(r >= 0 && r < n) << n;
        }
    ranseed = saved;
    randinit();
}

TEST(Bits, TablesAgreeWithPlainLoops)
{
    make_bit_tables();
    // Zero has no set bit, so the answers lie just outside 0 to 31; lo and hi below start from the
    // same values.
    EXPECT_EQ(flobix(0), 32);
    EXPECT_EQ(fhibix(0), -1);
    EXPECT_EQ(flobix(0x80000000u), 31);
    EXPECT_EQ(fhibix(1), 0);
    EXPECT_EQ(fmems(0xffffffffu), 32);
    uint32_t w = 0x9e3779b9u;
    for (int i = 0; i < 2000; ++i) {
        w = w * 1664525u + 1013904223u;
        // The varying shift moves the highest set bit through the whole word, down to values of 0
        // or 1.
        uint32_t v = w >> (i % 32);
        int count = 0, lo = 32, hi = -1;
        for (int b = 0; b < 32; ++b)
            if (v >> b & 1) {
                ++count;
                if (lo == 32) lo = b;
                hi = b;
            }
        ASSERT_EQ(fmems(v), count) << v;
        ASSERT_EQ(flobix(v), lo) << v;
        ASSERT_EQ(fhibix(v), hi) << v;
    }
}

TEST(Strings, AbbreviationAndNameTests)
{
    admit_inner_typos = 0;
    EXPECT_EQ(brevcomp("tr", "tread"), 0);
    EXPECT_NE(brevcomp("treads", "tread"), 0);
    EXPECT_EQ(brevcomp("", "tread"), 0);
    // namediff accepts a first name that begins the second, ignoring case, but not the reverse;
    // namecomp needs the whole name.
    EXPECT_EQ(namediff("ABC", "abcd"), 0);
    EXPECT_NE(namediff("abcd", "ABC"), 0);
    EXPECT_NE(namecomp("ABC", "abcd"), 0);
    EXPECT_EQ(namecomp("ABC", "abc"), 0);
    char buf[16];
    char* end = namov("ab", buf);
    // namov returns the position of the terminating null, so calls can be chained.
    end = namov("cd", end);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(end, buf + 4);
}

TEST_F(ShellTest, TimestringPadsMinutesAndSeconds)
{
    // 3725 seconds are 3600 + 2 * 60 + 5.
    startime = now_seconds() - 3725;
    EXPECT_STREQ(timestring(), "1:02:05");
}

TEST_F(ShellTest, FullTreeBufferWithoutGrowthIsAnError)
{
    trees_in_mem = maxtrees = 3;
    EXPECT_TRUE(fails([] { trinc(nullptr, 0); }));
    EXPECT_EQ(trees_in_mem, 3);
    // With one slot free the same call succeeds and fills it.
    trees_in_mem = 2;
    EXPECT_FALSE(fails([] { trinc(nullptr, 0); }));
    EXPECT_EQ(trees_in_mem, 3);
}
