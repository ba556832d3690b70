// What an error restores: it is thrown from inside nested command files and
// every item that recovery promises is checked afterwards.
#include "support.h"
#include "cscript/cscript.h"
#include "data/data.h"
#include "search/pack/search_state.h"
#include "search/strategy/sectors.h"
#include "shell/keep.h"
#include "shell/tokens.h"
#include "trees/treebuf.h"
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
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

// Piped base input: a stop taken inside a search purges the input, and the
// error that then ends what ran the search purges it again. The rest of the
// line being read goes once; the next line is never lost.
TEST_F(RecoveryTest, PurgingPipedInputTwiceKeepsTheNextLine)
{
    for (const char* text : {"first; rest\nsecond;\nthird;\n", "first;\nsecond;\nthird;\n"}) {
        std::ofstream("piped.vuk") << text;
        FILE* f = fopen("piped.vuk", "r");
        ASSERT_NE(f, nullptr);
        init_input_stack(nullptr);
        procnest[0].stream = f;
        procnest[0].from_terminal = 0;
        parsing_args = 0;
        ASSERT_EQ(rdcmd(), 5);
        EXPECT_STREQ(cmdname, "first");
        EXPECT_EQ(gtch(), ';');
        inpurge();
        inpurge();
        EXPECT_EQ(rdcmd(), 6) << text;
        EXPECT_STREQ(cmdname, "second") << text;
        procnest[0].stream = nullptr;
        fclose(f);
    }
}

// An error in a search run from a nested file: the search bracket closes and
// the higher layers' parts of the clean-up (the on_error hooks) all run.
TEST_F(RecoveryTest, SearchEndedByAnErrorInANestedFileIsClosed)
{
    std::ofstream("deepest.vuk") << "xread 3 5 A 000 B 000 C 100 D 110 E 111 ;\nhold 20;\nmult = frobnicate;\n";
    use_user_ss_insts = 1;                // sectors: user commands in force
    doing_pico_progress = 1;              // C scripts: inside a progress callback
    skip_pack_one = 1;                    // packing: trees left alone
    std::string out = captured([] { vukpivot("procedure outer.vuk;\n"); });
    EXPECT_NE(out.find("Unidentified string in mult options: frobnicate \nError reading deepest.vuk \n"),
              std::string::npos)
        << out;
    ASSERT_NE(schtag, 0) << "the search was prepared before the error";
    EXPECT_EQ(doing_a_search, 0);
    EXPECT_EQ(trees_are_packed, 0);
    EXPECT_EQ(maxtrees, 20);
    EXPECT_EQ(ntax, nt);
    EXPECT_EQ(use_user_ss_insts, 0);
    EXPECT_EQ(doing_pico_progress, 0);
    EXPECT_EQ(skip_pack_one, 0);
    EXPECT_EQ(curproc, procnest);
    EXPECT_STREQ(ram_check(), "");
}

// Memory from the system (not the arena) that runs out abandons the command
// like an error, and the loop goes on.
TEST_F(RecoveryTest, SystemMemoryExhaustedAbandonsOnlyTheCommand)
{
    current_command = "bbreak";
    int done = -1;
    std::string out = captured([&] { done = safecall([] { throw std::bad_alloc(); }); });
    EXPECT_EQ(done, 0);
    EXPECT_NE(out.find("bbreak - out of system memory"), std::string::npos) << out;
    EXPECT_EQ(safecall_depth, 0);
    EXPECT_EQ(curproc, procnest);
    EXPECT_STREQ(ram_check(), "");
}

// A clean-up hook that fails (as one that runs out of ram while the command
// that ran out of ram is cleaned up) ends only itself: the error is not
// cleaned up again and the other hooks still run.
static int failing_hook_armed = 0;
static int failing_hook_calls = 0;
static void failing_hook()
{
    if (!failing_hook_armed) return;
    ++failing_hook_calls;
    errmsg("the clean-up failed");
}

TEST_F(RecoveryTest, ErrorInsideTheCleanUpDoesNotStartItAgain)
{
    add_hook(on_error, failing_hook);  // runs first: the last added runs first
    failing_hook_armed = 1;
    doing_a_search = 1;                // the search hook, run after it, ends the search
    int done = -1;
    std::string out = captured([&] { done = safecall([] { errmsg("the command failed"); }); });
    failing_hook_armed = 0;
    EXPECT_EQ(done, 0);
    EXPECT_EQ(failing_hook_calls, 1);
    EXPECT_NE(out.find("the command failed"), std::string::npos) << out;
    EXPECT_NE(out.find("the clean-up failed"), std::string::npos) << out;
    EXPECT_EQ(doing_a_search, 0);
    EXPECT_EQ(safecall_depth, 0);
    EXPECT_STREQ(ram_check(), "");
}

// A restorer runs also while an error unwinds through it, after the clean-up,
// which may already have given back the memory it would release. Here memory
// locked before the command goes in the clean-up, and with it everything
// taken since, while "xmult", run by a resampling from a nested file, holds
// its scope and fails for want of room for its trees.
static int taken_before = 0;
static int release_taken_before = 0;
static void release_before()
{
    if (release_taken_before) wipetag(&taken_before);
}

TEST_F(RecoveryTest, RestorersDoNotThrowWhenTheCleanUpTookTheirMemory)
{
    std::ofstream("deepest.vuk") << "resample = rep 2 [ xmult = rep 5 hit 10 ; ];\n";
    captured([] {
        vukpivot("xread 6 8 A 000000 B 000011 C 001111 D 110000 E 111100 F 111111 G 011000 H 100001 ;\n"
                 "hold 2; mult1=ho1;\n");
    });
    ASSERT_EQ(trees_in_mem, 1);
    add_hook(on_error, release_before);
    for (int release = 0; release <= 1; ++release) {
        wipetag(&schtag);                 // (the search and optimization buffers come above)
        wipetag(&opttag);
        loram(64);
        hiram(64);
        lockram(&taken_before);
        char* floor = losegis();
        char* ceiling = hisegis();
        release_taken_before = release;
        double subopt_was = suboptimal;
        std::string out = captured([] { vukpivot("procedure outer.vuk;\n"); });
        release_taken_before = 0;
        EXPECT_NE(out.find("No space to store more trees!"), std::string::npos) << out;
        // the scopes of the search and of the resampling put back what is left
        EXPECT_EQ(taken_before != 0, !release) << release;
        if (!release) {
            EXPECT_EQ(losegis(), floor);
            EXPECT_EQ(hisegis(), ceiling);
        }
        EXPECT_STREQ(ram_check(), "") << release;
        EXPECT_EQ(suboptimal, subopt_was);
        EXPECT_EQ(jaking, 0);
        EXPECT_EQ(doing_a_search, 0);
        EXPECT_EQ(curproc, procnest);
        EXPECT_EQ(safecall_depth, 0);
        wipetag(&taken_before);
        // and the program goes on
        out = captured([] { vukpivot("length;\n"); });
        EXPECT_NE(out.find("Tree lengths"), std::string::npos) << out;
    }
}

// The clean-up runs before the stack unwinds. A count or size that a run
// switched for itself and that the clean-up reads is kept with
// keep_for_cleanup: the hooks see it back (a hybridization's own count of
// trees once made the end of the search convert slots past the buffer);
// values kept outside the innermost recovery frame stay as that frame's
// caller has them; and the scope ends with every value back.
static int kept_watching = 0;
static int kept_seen = -1;
static void note_kept_value()
{
    if (kept_watching) kept_seen = trees_in_mem;
}

TEST_F(RecoveryTest, ValuesKeptForTheCleanUpAreBackBeforeItsHooks)
{
    add_hook(on_error, note_kept_value);
    kept_watching = 1;
    trees_in_mem = 3;
    std::string out = captured([] {
        EXPECT_EQ(safecall([] {
                      keep_for_cleanup<int> narrowed(trees_in_mem, 99);
                      keep_for_cleanup<int> again(trees_in_mem, 98);
                      errmsg("failed inside");
                  }),
                  0);
    });
    EXPECT_EQ(kept_seen, 3);
    EXPECT_EQ(trees_in_mem, 3);
    // an error caught by an inner frame: the outer run's value stays
    kept_seen = -1;
    out += captured([] {
        keep_for_cleanup<int> outer(trees_in_mem, 50);
        EXPECT_EQ(safecall([] {
                      keep_for_cleanup<int> inner(trees_in_mem, 7);
                      errmsg("failed further in");
                  }),
                  0);
        EXPECT_EQ(trees_in_mem, 50);
    });
    kept_watching = 0;
    EXPECT_EQ(kept_seen, 50) << out;
    EXPECT_EQ(trees_in_mem, 3);
    EXPECT_EQ(safecall_depth, 0);
}
