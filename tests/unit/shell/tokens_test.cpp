/*
 * Feeds short texts to the command readers and checks both what they return and where they stop. A
 * gtch after a reader shows the first character it left unread. Words and names land in the shared
 * buffer cmdname, so it is checked before the next read replaces it.
 */
#include "shell/tokens.h"
#include "support.h"

TEST_F(ShellTest, NumbersStopWhereTheNextReaderStarts)
{
    feed("  12;");
    EXPECT_EQ(gtnu(), 12);
    EXPECT_EQ(gtch(), ';');
    feed("12 x");
    EXPECT_EQ(gtnu(), 12);
    EXPECT_EQ(gtch(), 'x');
    feed("x");
    EXPECT_EQ(gtnu(), -1);
    EXPECT_EQ(gtch(), 'x');
    feed("3.5.2");
    EXPECT_DOUBLE_EQ(gtdouble(), 3.5);
    EXPECT_EQ(gtch(), '.');
    feed(".5");
    EXPECT_DOUBLE_EQ(gtdouble(), 0.5);
    // Here -1.0 means no number was found, as with gtnu above: the minus sign is still unread.
    feed("-1");
    EXPECT_DOUBLE_EQ(gtdouble(), -1.0);
    EXPECT_EQ(gtch(), '-');
}

TEST_F(ShellTest, OverlongNumbersAreErrors)
{
    feed("1234567890123456;");
    EXPECT_TRUE(fails([] { gtnu(); }));
    feed("000000000000042;");  // fifteen digits are allowed
    EXPECT_EQ(gtnu(), 42);
}

TEST_F(ShellTest, WordsFileNamesAndNames)
{
    feed("XRead;");
    EXPECT_EQ(rdcmd(), 5);
    EXPECT_STREQ(cmdname, "xread");
    EXPECT_EQ(gtch(), ';');
    feed("?");
    EXPECT_EQ(rdcmd(), 0);
    feed(" data.tre;");
    EXPECT_EQ(rdfilename(), 8);
    EXPECT_STREQ(cmdname, "data.tre");
    EXPECT_EQ(gtch(), ';');
    feed(";");
    EXPECT_EQ(rdfilename(), 0);
    // A dot belongs to the name, a hyphen ends it.
    feed("sp.nov-2");
    getdastr();
    EXPECT_STREQ(cmdname, "sp.nov");
    EXPECT_EQ(gtch(), '-');
    feed("abcdefghijabcdefghijabcdefghijabcdefghij;");
    EXPECT_TRUE(fails([] { rdcmd(); }));
}

TEST_F(ShellTest, SeparatorsAndCommas)
{
    feed("  ;x");
    EXPECT_EQ(gotc(';'), 1);
    EXPECT_EQ(gtch(), 'x');
    // On a mismatch the character stays for the next reader.
    feed("  x");
    EXPECT_EQ(gotc(';'), 0);
    EXPECT_EQ(gtch(), 'x');
    feed("a,b");  // at the base input a comma separates commands
    EXPECT_EQ(gtch(), 'a');
    EXPECT_EQ(gtch(), ';');
}
