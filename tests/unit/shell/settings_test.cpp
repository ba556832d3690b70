// Settings that a script cannot show: the background rule of "silent" and the
// name size, which is fixed once data are read.
#include "data/data.h"
#include "shell/settings.h"
#include "shell/tokens.h"
#include "support.h"

TEST_F(ShellTest, BackgroundRunsKeepTheConsoleSilent)
{
    inbground = 1;
    for (const char* words : {"-all;", "-console;", "=file;"}) {
        feed(words);
        silentcom();
        EXPECT_EQ(silent & 2, 2) << words;
    }
    inbground = 0;
    feed("-all;");
    silentcom();
    EXPECT_EQ(silent, 0);
}

TEST_F(ShellTest, NameSizeIsSetOnlyBeforeDataWithRoomForTheTerminator)
{
    struct {
        const char* text;
        bool fails;
        int size;
    } cases[] = {{"+2;", false, 2}, {"+0;", true, 2}, {"+1;", true, 2}, {"+2049;", true, 2}, {"+64;", false, 64}};
    for (auto& c : cases) {
        feed(c.text);
        EXPECT_EQ(fails([] { captured([] { taxnamecom(); }); }), c.fails) << c.text;
        EXPECT_EQ(Namesize, c.size) << c.text;
    }
    datatag = 1;
    feed("+32;");
    EXPECT_TRUE(fails([] { captured([] { taxnamecom(); }); }));
    EXPECT_EQ(Namesize, 64);
    datatag = 0;
    Namesize = 32;
}
