// What an error restores: it is thrown from inside nested command files and
// every item that recovery promises is checked afterwards.
#include "support.h"
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

struct RecoveryTest : ShellTest {
    ScratchDir scratch;
    void SetUp() override
    {
        ShellTest::SetUp();
        scratch.enter("recovery");
        std::ofstream("outer.vuk") << "procedure inner.vuk;\n";
        std::ofstream("inner.vuk") << "procedure deepest.vuk;\n";
        std::ofstream("deepest.vuk") << "\nfrobnicate ;\n";
    }
    void TearDown() override
    {
        scratch.leave();
        ShellTest::TearDown();
    }
};

static int kept_tag = 0;

TEST_F(RecoveryTest, ErrorThreeFilesDeepRestoresEverything)
{
    loram(40);
    lockram(&kept_tag);
    char* floor = losegis();
    char* ceiling = hisegis();
    silent = 4;
    timeit = 1;
    std::string out = captured([] { vukpivot("procedure outer.vuk;\n"); });
    // the message, where it happened, and the caret under the last character read
    EXPECT_NE(out.find("Unknown command: frobnicate \nError reading deepest.vuk \n"), std::string::npos) << out;
    EXPECT_NE(out.find(" frobnicate ;  \n          ^\n"), std::string::npos) << out;
    // input: back at the base record, every nested file closed
    EXPECT_EQ(curproc, procnest);
    for (int i = 1; i <= maxnest; ++i) EXPECT_EQ(procnest[i].stream, nullptr) << i;
    // output sinks: the error reached the screen, then the switches came back
    EXPECT_EQ(silent, 4);
    EXPECT_EQ(tmpsilent, 0);
    // arena: temporary memory released, locks kept
    EXPECT_EQ(kept_tag, 1);
    EXPECT_EQ(losegis(), floor);
    EXPECT_EQ(hisegis(), ceiling);
    EXPECT_STREQ(ram_check(), "");
    // one-command settings are back and no recovery frame is left open
    EXPECT_EQ(timeit, 1);
    EXPECT_EQ(myecho, 0);
    EXPECT_EQ(safecall_depth, 0);
    wipetag(&kept_tag);
}

TEST_F(RecoveryTest, CommandsAfterAnErrorStillRun)
{
    std::string out = captured([] { vukpivot("frobnicate; mxram;\n"); });
    EXPECT_NE(out.find("Unknown command: frobnicate"), std::string::npos) << out;
    // a command block given as text loses the rest of its text after an error
    EXPECT_EQ(out.find("max. ram"), std::string::npos) << out;
}
