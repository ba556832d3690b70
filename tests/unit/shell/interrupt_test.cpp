// Stopping a background run through its stop file, and the keyboard left
// alone when there is no terminal.
#include "shell/screen.h"
#include "shell/util.h"
#include "support.h"
#include <filesystem>
#include <fstream>
#include <csignal>
#include <unistd.h>

namespace fs = std::filesystem;

struct InterruptTest : ShellTest {
    fs::path dir, old;
    std::string stopfile;
    void SetUp() override
    {
        ShellTest::SetUp();
        old = fs::current_path();
        dir = fs::temp_directory_path() / ("vuk_interrupt_" + std::to_string(getpid()));
        fs::create_directories(dir);
        fs::current_path(dir);
        my_linux_ID = getpid();
        stopfile = "stop_vuk_" + std::to_string(my_linux_ID);
        inbground = 1;
    }
    void TearDown() override
    {
        inbground = 0;
        doing_a_search = 0;
        userstop = stop_none;
        fs::current_path(old);
        fs::remove_all(dir);
        ShellTest::TearDown();
    }
};

TEST_F(InterruptTest, StopFileEndsOnlyTheRunningSearch)
{
    doing_a_search = 1;
    std::ofstream(stopfile) << "";
    intrupt(1);  // polls look at the folder at most once in ten seconds
    EXPECT_EQ(userstop, stop_none);
    EXPECT_TRUE(fs::exists(stopfile));
    intrupt(100);
    EXPECT_EQ(userstop, stop_asked);  // the search ends and keeps its trees
    EXPECT_FALSE(fs::exists(stopfile));
    EXPECT_EQ(safecall_depth, 0);
}

TEST_F(InterruptTest, StopFileOutsideASearchEndsTheBackgroundRun)
{
    std::ofstream(stopfile) << "";
    int status = -1;
    captured([&] {
        try {
            fails([] { intrupt(100); });
        } catch (vuk_exit& e) {
            status = e.status;
        }
    });
    EXPECT_EQ(status, 255);
    EXPECT_FALSE(fs::exists(stopfile));
}

TEST_F(InterruptTest, WithoutATerminalNoKeyIsRead)
{
    inbground = 0;
    EXPECT_FALSE(screen_open);
    EXPECT_EQ(kbhit(), 0);
    EXPECT_EQ(getdach(), 'y');
    intrupt(1);
    intrupt(0);
    EXPECT_EQ(userstop, stop_none);
}

// SIGINT and SIGTERM only set a flag; the next poll takes it as the interrupt
// key: a search ends at that safe point and keeps its trees.
TEST_F(InterruptTest, StopSignalEndsOnlyTheRunningSearch)
{
    inbground = 0;
    struct sigaction old_int = {}, old_term = {};
    sigaction(SIGINT, nullptr, &old_int);
    sigaction(SIGTERM, nullptr, &old_term);
    catch_stop_signals();
    for (int sig : {SIGTERM, SIGINT}) {
        doing_a_search = 1;
        userstop = stop_none;
        raise(sig);
        EXPECT_EQ(stop_signalled, 1);
        EXPECT_EQ(userstop, stop_none);  // nothing happens until the search polls
        intrupt(1);
        EXPECT_EQ(userstop, stop_asked) << sig;
        EXPECT_EQ(stop_signalled, 0);
        EXPECT_EQ(safecall_depth, 0);
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
}
