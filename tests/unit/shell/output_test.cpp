/*
 * Checks the text produced by the number formatters, the line writers, held notes and taxon names.
 * Formatters are compared through the pointers they return; writers run inside captured, which
 * gives back their output as a string. The output switches and name settings are shared globals,
 * so a value set in one step governs the next ones until it is changed.
 */
#include "data/data.h"
#include "support.h"
#include <cstring>

TEST_F(ShellTest, NumberTexts)
{
    // The sign of the width picks the side: 5 pads 42 on the left to five characters, -5 pads it
    // on the right.
    EXPECT_STREQ(wintvert(5, 42), "   42");
    EXPECT_STREQ(wintvert(-5, 42), "42   ");
    EXPECT_STREQ(wintvert(2, 12345), "12345");
    EXPECT_STREQ(floatvert(6, 2, 3.14159), "  3.14");
    const char* a = intvert(1);
    const char* b = intvert(22);
    EXPECT_STREQ(a, "1");  // several numbers in one line stay apart
    EXPECT_STREQ(b, "22");
}

TEST_F(ShellTest, LinesAndSinks)
{
    EXPECT_EQ(captured([] { spewem("Reading", "from", "x"); }), "Reading from x \n");
    EXPECT_EQ(captured([] {
                  joinem("a\n");
                  newln();
              }),
              "a\n \n");
    silent = 2;
    EXPECT_EQ(captured([] { spewem("hidden"); }), "");
    silent = 0;
    screen_width = 80;
    std::string line(100, 'x');
    // Of the 100 characters 79 remain, one less than the screen width, and the blank that
    // otherwise ends the line is cut too.
    EXPECT_EQ(captured([&] { spewem(line); }), std::string(79, 'x') + "\n");
}

TEST_F(ShellTest, NoteHeldWhileEverySinkIsOffComesOnceBeforeTheNextText)
{
    // heard at once
    EXPECT_EQ(captured([] { spew_note("lost"); }), " \nlost \n");
    // under a block's silence it waits; the first text heard after it comes
    // after it, and it is not sent again
    EXPECT_EQ(captured([] {
                  silent = 7;
                  spew_note("lost");
                  spewem("hidden");
                  send_held_notes();
                  silent = 0;
                  spewem("Tree", intvert(3));
                  send_held_notes();
                  spewem("after");
              }),
              " \nlost \nTree 3 \nafter \n");
    // a file writer's output holds it too; the command loop sends it
    EXPECT_EQ(captured([] {
                  tmpsilent = 1;
                  spew_note("lost");
                  tmpsilent = 0;
                  send_held_notes();
                  send_held_notes();
              }),
              " \nlost \n");
}

TEST_F(ShellTest, MegabytesAreRightAligned)
{
    EXPECT_EQ(captured([] {
                  // Bytes are shown in millions, rounded to two decimals: 5004999 gives 5.00,
                  // while 999999 goes up to 1.00.
                  writembytes(32000000, 0);
                  spewout();
                  writembytes(5004999, 4);
                  spewout();
                  writembytes(999999, 0);
                  spewout();
              }),
              "32.00 Mbytes\n    5.00 Mbytes\n1.00 Mbytes\n");
}

TEST_F(ShellTest, TaxonNamesCutForOutput)
{
    static char n0[] = "Homo@sapiens", n1[] = "Pan____troglodytes", n2[] = "Gorilla";
    static char* names[] = {n0, n1, n2};
    taxname = names;
    nt = 3;
    usetaxnames = 1;
    // With -1 a name ends at the @ or at the run of underscores and a blank follows it; the limit
    // of 3 below cuts by length and adds no blank.
    max_namesize_on_output = -1;
    EXPECT_EQ(captured([] {
                  for (int t = 0; t < 3; ++t) gimetax(t);
                  spewout();
              }),
              "Homo Pan Gorilla ");
    max_namesize_on_output = 3;
    EXPECT_EQ(captured([] {
                  gimetax(2);
                  spewout();
              }),
              "Gor");
    EXPECT_STREQ(n2, "Gorilla");
    usetaxnames = 0;
    EXPECT_EQ(captured([] {
                  gimetax(2);
                  spewout();
              }),
              "2");
    taxname = nullptr;
    nt = 0;
    max_namesize_on_output = 0;
}
