// The rows kept of what was written on the screen: cut at the width as the
// terminal shows them, overwritten in place by carriage returns and
// backspaces, and drawn again for a new size.
#include "shell/screen_record.h"
#include <gtest/gtest.h>
#include <string>

static std::string put(screen_record& r, const std::string& text, int width)
{
    return r.put(text.data(), text.size(), width);
}

TEST(ScreenRecord, RowsAreCutAtTheWidthAndWhatIsCutIsNotKept)
{
    screen_record r;
    // a status line rewritten in place, wider than a 10-column screen
    EXPECT_EQ(put(r, "\rRepl. Algor. Tree", 10), "\rRepl. Alg");
    EXPECT_EQ(put(r, "\r1  TBR  6 of 6", 10), "\r1  TBR  6");
    // the rest of the line, written at the cut column, is dropped too
    EXPECT_EQ(put(r, "X\n\rnext\n\r", 10), "\n\rnext\n\r");
    EXPECT_EQ(r.redraw(5, 80, false), "1  TBR  6\n\rnext\n\r");
    // no cut without a width
    EXPECT_EQ(put(r, "a long row of text", 0), "a long row of text");
}

TEST(ScreenRecord, CarriageReturnsBackspacesAndTabsMoveAsOnTheTerminal)
{
    screen_record r;
    put(r, "Program is paused", 80);
    put(r, "\b \b\b \b", 80);
    EXPECT_EQ(r.redraw(5, 80, true), "Program is paus  \rProgram is paus");
    put(r, "\rab", 80);
    put(r, "\tc", 80);
    EXPECT_EQ(r.redraw(5, 80, true), "abogram cs paus  \rabogram c");
    // escape sequences and beeps pass through and are not kept
    EXPECT_EQ(put(r, "\033[A\a\033(Bd", 80), "\033[A\a\033(Bd");
    EXPECT_EQ(r.redraw(5, 80, true), "abogram cd paus  \rabogram cd");
}

TEST(ScreenRecord, RedrawShowsTheLastRowsThatFitCutToTheNewWidth)
{
    screen_record r;
    for (int i = 0; i < 6; ++i) put(r, "row " + std::to_string(i) + " of the output\n\r", 100);
    put(r, "partial", 100);
    // four rows of screen: three finished rows and the current one, the
    // cursor left at the current row's column
    EXPECT_EQ(r.redraw(4, 8, true), "row 3 o\n\rrow 4 o\n\rrow 5 o\n\rpartial\rpartial");
    // for a line editor the current row is its own: the cursor ends below
    EXPECT_EQ(r.redraw(4, 100, false), "row 3 of the output\n\rrow 4 of the output\n\rrow 5 of the output\n\r");
    r.finish_row("vuk*>quote x;");
    EXPECT_EQ(r.redraw(2, 100, false), "vuk*>quote x;\n\r");
    r.clear();
    EXPECT_EQ(r.redraw(10, 100, true), "\r");
}

TEST(ScreenRecord, KeepsABoundedNumberOfRows)
{
    screen_record r;
    for (size_t i = 0; i < screen_record::MAX_ROWS + 20; ++i) put(r, std::to_string(i) + "\n", 0);
    std::string all = r.redraw(100000, 100, false);
    size_t rows = 0;
    for (char c : all) rows += c == '\n';
    EXPECT_EQ(rows, screen_record::MAX_ROWS);
    EXPECT_EQ(all.substr(0, 4), "20\n\r");
}

TEST(ScreenRecord, ARowWrittenAgainNarrowerKeepsNothingBeyondTheWidth)
{
    screen_record r;
    // a status line at 40 columns, then the screen narrows to 12: the next
    // status rewrites the row, and the older numbers past 11 columns are gone
    put(r, "\r1  TBR 0:00:02 1,289,297,244", 40);
    put(r, "\r3  TBR 0:00:05 3,681,675,110", 12);
    put(r, "\n\r", 12);
    EXPECT_EQ(r.redraw(5, 40, false), "3  TBR 0:00\n\r");
    // rows finished at the wider width are drawn as they were shown
    put(r, "a row written wide\n\r", 40);
    EXPECT_EQ(r.redraw(5, 40, false), "3  TBR 0:00\n\ra row written wide\n\r");
}

TEST(ScreenRecord, QuestionsWrapAtBlanksAndWrapAgainWhenRedrawn)
{
    screen_record r;
    // 11 columns: words go to the next row whole; the blanks at a break and
    // those reaching the cut are dropped
    std::string question = "Stop current search? (y/n)          \n\r";
    EXPECT_EQ(r.put(question.data(), question.size(), 12, true), "Stop\n\rcurrent\n\rsearch?\n\r(y/n)      \n\r");
    // a word longer than the row is broken at the cut
    put(r, "status line cut\n\r", 12);
    EXPECT_EQ(r.put("Abcdefghijklmno? ", 17, 6, true), "Abcde\n\rfghij\n\rklmno\n\r? ");
    // drawn again at 4 columns: rows written wrapping are broken over more
    // rows (blanks at their end take none), other rows are cut; the cursor
    // ends where it was in the current row
    EXPECT_EQ(r.redraw(13, 4, true), "sea\n\rrch\n\r?\n\r(y/\n\rn)\n\rsta\n\rAbc\n\rde\n\rfgh\n\rij\n\rklm\n\rno\n\r? \r? ");
    // narrower than it was written, each row breaks at its blanks again
    screen_record q;
    std::string sure = "Are you sure you want to stop current search? (y/n)\n\r";
    q.put(sure.data(), sure.size(), 40, true);
    EXPECT_EQ(q.redraw(5, 30, false), "Are you sure you want to stop\n\rcurrent\n\rsearch? (y/n)\n\r");
    EXPECT_EQ(q.redraw(7, 9, false), "sure you\n\rwant to\n\rstop\n\rcurrent\n\rsearch?\n\r(y/n)\n\r");
    // at the width it was written at, as it was written
    EXPECT_EQ(r.redraw(9, 12, false), "Stop\n\rcurrent\n\rsearch?\n\r(y/n)\n\rstatus line\n\rAbcde\n\rfghij\n\rklmno\n\r");
}
