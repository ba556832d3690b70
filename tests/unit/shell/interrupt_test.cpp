// Stopping a background run through its stop file, and the keyboard left
// alone when there is no terminal.
#include "data/data_state.h"
#include "shell/screen.h"
#include "shell/util.h"
#include "support.h"
#include <filesystem>
#include <fstream>
#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <thread>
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

// The stop signals caught as the program catches them, for one test; the
// handlers that were there are put back at the end.
struct stop_handlers_caught {
    struct sigaction old_int = {}, old_term = {};
    stop_handlers_caught()
    {
        sigaction(SIGINT, nullptr, &old_int);
        sigaction(SIGTERM, nullptr, &old_term);
        catch_stop_signals();
    }
    ~stop_handlers_caught()
    {
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGTERM, &old_term, nullptr);
    }
};

// SIGINT and SIGTERM only set a flag; the next poll takes it as the interrupt
// key: a search ends at that safe point and keeps its trees.
TEST_F(InterruptTest, StopSignalEndsOnlyTheRunningSearch)
{
    inbground = 0;
    stop_handlers_caught caught;
    for (int sig : {SIGTERM, SIGINT}) {
        doing_a_search = 1;
        userstop = stop_none;
        raise(sig);
        EXPECT_EQ(stop_signalled, sig);  // the flag holds the signal's number
        EXPECT_EQ(userstop, stop_none);  // nothing happens until the search polls
        intrupt(1);
        EXPECT_EQ(userstop, stop_asked) << sig;
        EXPECT_EQ(stop_signalled, 0);
        EXPECT_EQ(safecall_depth, 0);
    }
}

// A stop signal that comes while a file is being read is taken by the reader
// of that file at its next block, whatever loop reads it: the reading ends
// as an interrupt (the rest of the command line is dropped, as for the key),
// the next command runs, and no second signal is needed.
TEST_F(InterruptTest, StopSignalEndsTheReadingOfAFile)
{
    inbground = 0;
    stop_handlers_caught caught;
    {
        std::ofstream trees("t.tre");
        for (int i = 0; i < 2000; ++i) trees << "(1,(2,(3,(4,(5,(6,(7,8)))))));\n";
    }
    std::string out = captured([] {
        vukpivot("xread 1 8 a 0 b 0 c 1 d 1 e 0 f 1 g 0 h 1 ; quote READ;");
        raise(SIGTERM);
        vukpivot("procedure [t.tre; quote DROPPED;");
        vukpivot("quote AFTER;");
        // a matrix that comes through a pipe: the signal arrives when half of
        // it has been written, and the reading ends at the next block (the
        // writer then meets a closed pipe)
        signal(SIGPIPE, SIG_IGN);
        mkfifo("d.xread", 0600);
        std::thread writer([] {
            FILE* f = fopen("d.xread", "w");
            if (!f) return;
            std::string row = " " + std::string(2000, '0') + "\n";
            fputs("xread 2000 200\n", f);
            for (int i = 0; i < 200; ++i) {
                // the rows after it, far more than one block, are read after it
                if (i == 100) raise(SIGTERM);
                fprintf(f, "t%d%s", i, row.c_str());
            }
            fputs(";\nquote READ ON;\n", f);
            fclose(f);
        });
        vukpivot("procedure d.xread;");
        writer.join();
        signal(SIGPIPE, SIG_DFL);
    });
    EXPECT_NE(out.find("User interrupt..."), std::string::npos) << out;
    EXPECT_NE(out.find("AFTER"), std::string::npos) << out;
    EXPECT_EQ(out.find("trees read"), std::string::npos) << out;
    EXPECT_EQ(out.find("DROPPED"), std::string::npos) << out;
    EXPECT_EQ(out.find("READ ON"), std::string::npos) << out;
    EXPECT_NE(nt, 200);  // the matrix (announced before its rows) was not read whole
    EXPECT_NE(out.find("User interrupt...", out.find("AFTER")), std::string::npos) << out;
    EXPECT_EQ(stop_signalled, 0);
    EXPECT_EQ(userstop, stop_none);
    EXPECT_EQ(curproc, procnest);
}

// A script loop sent back to its start for ever reads no new input: each turn
// takes a stop signal, so the loop ends at the first one.
TEST_F(InterruptTest, StopSignalEndsAScriptLoopThatNeverEnds)
{
    inbground = 0;
    stop_handlers_caught caught;
    std::thread signaller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        raise(SIGTERM);
    });
    std::string out = captured([] {
        vukpivot("macro= ; var: t ; set t 0 ; loop 1 10 if (#1 == 3) setloop 0 ; end set t ++ ; stop quote DROPPED ;");
    });
    signaller.join();
    out += captured([] { vukpivot("quote AFTER ; macro- ;"); });
    EXPECT_NE(out.find("User interrupt..."), std::string::npos) << out;
    EXPECT_EQ(out.find("DROPPED"), std::string::npos) << out;
    EXPECT_NE(out.find("AFTER"), std::string::npos) << out;
    EXPECT_EQ(stop_signalled, 0);
}

// A block of many megabytes is filled a slice at a time, so that a stop signal
// that comes meanwhile ends the command before the rest of its pages are
// taken; a small block is filled at once, a signal left to the next poll.
TEST_F(InterruptTest, StopSignalEndsTheFillingOfALargeBlock)
{
    inbground = 0;
    stop_handlers_caught caught;
    ram_autoreset(100000016);
    raise(SIGTERM);
    EXPECT_NE(zloram(1 << 20), nullptr);
    EXPECT_EQ(stop_signalled, SIGTERM);
    std::string out = captured([] { EXPECT_TRUE(fails([] { zloram(40u << 20); })); });
    EXPECT_NE(out.find("User interrupt..."), std::string::npos) << out;
    EXPECT_EQ(stop_signalled, 0);
    ram_refresh();
    char* block = static_cast<char*>(fulloram(40u << 20));
    EXPECT_EQ(block[(40u << 20) - 1], static_cast<char>(0xff));
    EXPECT_STREQ(ram_check(), "");
}

// "pcrprune" counts triplets over every tree for minutes on large trees, and
// prunes step by step: both loops take a stop signal at each turn (a pruning
// with tags on once never ended, and went on after SIGTERM).
TEST_F(InterruptTest, StopSignalEndsPcrprune)
{
    inbground = 0;
    stop_handlers_caught caught;
    captured([] {
        vukpivot("xread 4 7 a 0000 b 0011 c 0111 d 1100 e 1110 f 1111 g 0101;"
                 "tread (0 (1 (2 (3 (4 (5 6)))))) * ((0 1) (2 3) (4 5 6)) * (0 (2 (1 (3 (4 (6 5))))));");
    });
    for (const char* command : {"pcrprune;", "pcrprune (majority);", "pcrprune &;"}) {
        raise(SIGTERM);
        std::string out = captured([&] {
            vukpivot(command);
            vukpivot("quote AFTER;");
        });
        EXPECT_NE(out.find("User interrupt..."), std::string::npos) << command << out;
        EXPECT_EQ(out.find("no further improvement"), std::string::npos) << command << out;
        EXPECT_EQ(out.find("Original tree"), std::string::npos) << command << out;
        EXPECT_NE(out.find("AFTER"), std::string::npos) << command << out;
        EXPECT_EQ(stop_signalled, 0);
    }
}

// Random rootings of tree fusing ("xroot") take long on their own when asked
// for in their millions: the loop over them takes a stop signal at each turn.
TEST_F(InterruptTest, StopSignalEndsTfuseRootings)
{
    inbground = 0;
    stop_handlers_caught caught;
    captured([] {
        vukpivot("xread 3 6 a 001 b 110 c 101 d 011 e 001 f 111; hold 20; mult = rep 5;");
    });
    raise(SIGTERM);
    std::string out = captured([] {
        vukpivot("tfuse = xroot 2000000000;");
        vukpivot("quote AFTER;");
    });
    EXPECT_NE(out.find("AFTER"), std::string::npos) << out;
    EXPECT_EQ(stop_signalled, 0);
    captured([] { vukpivot("tfuse = xroot 0;"); });
}
