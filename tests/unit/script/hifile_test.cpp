/*
 * Checks the number, byte, text and seek readers of hifile_rec against short literal texts. Each
 * test writes its text to a temporary file and reads it forward, so an expected value depends on
 * where the calls before it left the position. The line count in the record is checked along with
 * the bytes, because breaks that are passed over count too.
 */
#include "script/hifile.h"
#include "support.h"
#include <cstring>

// A record reading the given text from a temporary file.
struct HifileRead : ::testing::Test {
    hifile_rec f{};
    // May be called several times in one test: the file before is closed first and the line count
    // starts again. With n left at 0 the length is taken by strlen.
    void open(const char* text, size_t n = 0)
    {
        if (f.fp) fclose(f.fp);
        f.fp = tmpfile();
        fwrite(text, 1, n ? n : strlen(text), f.fp);
        rewind(f.fp);
        f.lines = 0;
    }
    void TearDown() override
    {
        if (f.fp) fclose(f.fp);
    }
};

TEST_F(HifileRead, NumbersBytesAndLines)
{
    open(" 12.5x\n7\n");
    EXPECT_EQ(hif_number(f), 12.5);
    EXPECT_EQ(hif_number(f), 7);
    // The break after 7 is already counted, so the byte that ends a number has been consumed with
    // it.
    EXPECT_EQ(f.lines, 2);
    EXPECT_EQ(hif_at_end(f), 1);
    EXPECT_EQ(hif_number(f), 0);
    EXPECT_EQ(hif_byte(f), -1);
    open("a\n  \n b");
    EXPECT_EQ(hif_byte(f), 'a');
    EXPECT_EQ(hif_byte(f), '\n');
    EXPECT_EQ(f.lines, 1);
    EXPECT_EQ(hif_spy(f), 'b');
    EXPECT_EQ(f.lines, 1);
    EXPECT_EQ(hif_at_end(f), 0);
    EXPECT_EQ(hif_byte(f), 'b');
    EXPECT_EQ(hif_spy(f), -1);
}

TEST_F(HifileRead, TextStopsAtStopByteLimitOrEnd)
{
    unsigned char dest[32];
    const unsigned char nl = '\n', semi[] = {';', ','};
    double status = 0;
    open("one\ntwo;three");
    // The stop byte is stored but not counted: "one\n" returns 3. When the limit ends the copy, as
    // with "tw", the count is the full 2.
    EXPECT_EQ(hif_text(f, dest, 31, &nl, 1, status), 3);
    EXPECT_STREQ(reinterpret_cast<char*>(dest), "one\n");
    EXPECT_EQ(status, '\n');
    EXPECT_EQ(hif_text(f, dest, 2, semi, 2, status), 2);
    EXPECT_STREQ(reinterpret_cast<char*>(dest), "tw");
    EXPECT_EQ(hif_text(f, dest, 31, semi, 2, status), 1);
    EXPECT_STREQ(reinterpret_cast<char*>(dest), "o;");
    // the end of the file ends the copy: no end-of-file byte is stored
    memset(dest, 'z', sizeof dest);
    EXPECT_EQ(hif_text(f, dest, 31, semi, 2, status), 5);
    EXPECT_STREQ(reinterpret_cast<char*>(dest), "three");
    EXPECT_EQ(status, -1);
    EXPECT_EQ(hif_text(f, dest, 31, semi, 2, status), 0);
    EXPECT_EQ(dest[0], 0);
    open("\xe9x", 2);
    hif_text(f, dest, 1, semi, 2, status);
    // The status is the last byte as a signed char: 0xe9 is 233, and 233 - 256 = -23.
    EXPECT_EQ(status, -23);
}

TEST_F(HifileRead, MovingOptions)
{
    open("abc\nde\nfg hi  jk\nl;m;n;o");
    hif_skip(f, 0);
    EXPECT_EQ(hif_spy(f), 'a');
    hif_skip(f, 1);
    EXPECT_EQ(hif_byte(f), 'b');
    hif_skiplines(f, 2);
    EXPECT_EQ(f.lines, 2);
    hif_skipwords(f, 2);
    EXPECT_EQ(hif_byte(f), ' ');
    hif_seek(f, ';', 2);
    EXPECT_EQ(hif_byte(f), 'n');
    EXPECT_EQ(f.lines, 3);
    hif_seek(f, ';', 5);
    EXPECT_EQ(hif_at_end(f), 1);
    // the first byte is passed over whatever it is
    open(";;x");
    hif_seek(f, ';', 1);
    EXPECT_EQ(hif_byte(f), 'x');
}

TEST_F(HifileRead, SeekingStrings)
{
    open("aab aabaab x");
    hif_seeks(f, "aab", 1);
    EXPECT_EQ(hif_byte(f), ' ');
    hif_seeks(f, "aab", 2);
    EXPECT_EQ(hif_byte(f), ' ');
    open("abab abab");
    hif_seeks(f, "ab", -1);
    EXPECT_EQ(hif_at_end(f), 1);
    open("xx\nabx\nab");
    hif_seeks(f, "abx", 1);
    EXPECT_EQ(hif_byte(f), '\n');
    EXPECT_EQ(f.lines, 2);
    open("aaaab");
    hif_seeks(f, "aab", 1);
    EXPECT_EQ(hif_at_end(f), 1);
    open("aaa");
    hif_seeks(f, "aab", 1);
    EXPECT_EQ(hif_at_end(f), 1);
}
