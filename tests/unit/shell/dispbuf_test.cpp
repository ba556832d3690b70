// The display buffer: blank-run compression, the ring of lines once the text
// area and the line table fill, the viewer page and the search.
#include "shell/dispbuf.h"
#include "support.h"
#include <cstdio>
#include <string>

struct DispbufTest : ShellTest {
    void SetUp() override
    {
        ShellTest::SetUp();
        pressbuff = 1;
        initialize_winbufsiz(50);
    }
    void TearDown() override
    {
        clear_text_buffer();
        ShellTest::TearDown();
    }
};

static std::string stored(int i) { return giveme_one_line(i); }

TEST_F(DispbufTest, BlankRunsAreStoredAsMarkerAndLength)
{
    struct {
        std::string line;
        std::string bytes;
    } cases[] = {
        {"a b", "a b"},
        {"a      b", std::string("a\x01\x06") + "b"},
        {std::string(130, ' ') + "x", std::string("\x01\x7d \x01\x04", 5) + "x"},
        {std::string(125, ' '), std::string("\x01\x7d", 2)},
        {std::string(126, ' '), std::string("\x01\x7d ", 3)},
    };
    for (auto& c : cases) {
        clear_text_buffer();
        spewtogil((c.line + "\n").c_str());
        ASSERT_EQ(give_total_lines(), 1);
        EXPECT_EQ(stored(0), c.bytes) << c.line.size();
        EXPECT_EQ(buflinlen(giveme_one_line(0)), static_cast<int>(c.line.size()));
        EXPECT_EQ(expand_line(giveme_one_line(0)), c.line);
    }
    // a run goes on across two stores of the same line
    clear_text_buffer();
    spewtogil("a   ");
    spewtogil("   b\n");
    EXPECT_EQ(stored(0), std::string("a\x01\x06") + "b");
    // a byte 1 in the text cannot pass for a marker
    clear_text_buffer();
    spewtogil("x\x01y\n");
    EXPECT_EQ(expand_line(giveme_one_line(0)), "x y");
    // uncompressed mode stores every blank
    pressbuff = 0;
    clear_text_buffer();
    spewtogil("a      b\n");
    EXPECT_EQ(stored(0), "a      b");
}

// Once the area or the line table is full, the oldest lines go and every line
// still held is whole and in order, for short, middling and long lines.
TEST_F(DispbufTest, FullBufferDropsOldestLinesAndKeepsTheRestWhole)
{
    for (int width : {9, 40, 300}) {
        clear_text_buffer();
        const int count = 12000;
        for (int n = 0; n < count; ++n) {
            char head[16];
            snprintf(head, sizeof head, "L%06d", n);
            std::string line = head + std::string(static_cast<size_t>(width) - 7, n % 2 ? '.' : ' ') + "\n";
            spewtogil(line.c_str());
        }
        int total = give_total_lines();
        ASSERT_GT(total, 10) << width;
        ASSERT_LT(total, count) << width;
        int first = std::stoi(stored(0).substr(1, 6));
        for (int i = 0; i < total; ++i) {
            std::string line = expand_line(giveme_one_line(i));
            ASSERT_EQ(line.size(), static_cast<size_t>(width)) << width << " line " << i;
            ASSERT_EQ(std::stoi(line.substr(1, 6)), first + i) << width;
        }
        EXPECT_EQ(first + total, count) << width;
    }
    EXPECT_EQ(give_display_buffer_use(), 100);
}

TEST_F(DispbufTest, FullLineTableBeforeAnyWrapStartsAgainWithANote)
{
    for (int n = 0; n < maxlines + 10; ++n) spewtogil("x\n");
    EXPECT_EQ(stored(0), "NOTE: wrapped lines before wrapping buffer contents!");
    EXPECT_EQ(give_total_lines(), 11);
}

TEST_F(DispbufTest, LineLongerThanHalfTheAreaIsCutNotLost)
{
    spewtogil("before\n");
    std::string chunk(1000, 'z');
    for (int i = 0; i < 40; ++i) spewtogil(chunk.c_str());
    spewtogil("\nafter\n");
    int total = give_total_lines();
    ASSERT_GE(total, 2);
    EXPECT_EQ(stored(total - 1), "after");
    for (int i = 0; i < total; ++i) EXPECT_LE(buflinlen(giveme_one_line(i)), 40000);
}

TEST_F(DispbufTest, PageNeverHoldsMoreThanItsTable)
{
    for (int n = 0; n < 400; ++n) spewtogil("line\n");
    screen_size = 1000;
    copygil(0);
    EXPECT_EQ(linsdone, PAGE_LINES);
    screen_size = 25;
    copygil(-390);
    EXPECT_EQ(first_linout, 390);
    EXPECT_EQ(linsdone, 10);
    copygil(-1000);  // kept within the lines held
    EXPECT_EQ(scrollpos, -400);
    EXPECT_EQ(linsdone, 0);
}

TEST_F(DispbufTest, SearchMovesThePageAndReportsTheColumn)
{
    spewtogil("alpha\n  beta one\nnothing\n      Beta two\n");
    int col = search_text_buffer("BETA", -1);
    EXPECT_EQ(col, 2);
    EXPECT_EQ(first_linout, 1);
    col = search_text_buffer("beta", col);  // from one character after the last match
    EXPECT_EQ(col, 6);
    EXPECT_EQ(first_linout, 3);
    EXPECT_EQ(search_text_buffer("gamma", 0), -1);
    EXPECT_EQ(first_linout, 0);
    EXPECT_EQ(search_text_buffer(nullptr, 7), 7);
}
