// Command blocks run inside commands: what they run, what they restore, and
// what an error inside them leaves behind.
#include "support.h"
#include "search/pack/search_state.h"
#include "search/strategy/sectors.h"
#include "shell/blocks.h"
#include "shell/cmdfiles.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

struct BlocksTest : ShellTest {
    ScratchDir scratch;
    void SetUp() override
    {
        ShellTest::SetUp();
        scratch.enter("blocks");
    }
    void TearDown() override
    {
        scratch.leave();
        ShellTest::TearDown();
    }
};

static bool has(const std::string& out, const std::string& piece) { return out.find(piece) != std::string::npos; }

TEST_F(BlocksTest, BlockRunsQuietlyAndTheOuterInputResumes)
{
    std::ofstream("f.vuk") << "mxproc 12;\n";
    feed("mxproc 13;");
    std::string out = captured([] { fake_cmd_loop("mxproc 11; procedure f.vuk; mx;\x01"); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(maxnest, 12);
    EXPECT_EQ(curproc, procnest);
    EXPECT_EQ(silent, 0);
    EXPECT_EQ(report_status, 1);
    EXPECT_EQ(jaking, 0);
    // the command that ran the block goes on where it was
    EXPECT_STREQ(input_at, "mxproc 13;");
    EXPECT_STREQ(ram_check(), "");
}

TEST_F(BlocksTest, ErrorInsideABlockAbandonsTheOuterCommandAndRestoresOutput)
{
    feed("mxproc 13;");
    silent = 4;
    report_status = 1;
    std::string out;
    for (auto runner : {fake_cmd_loop, fake_cmd_loop_for_dcomp, fake_cmd_loop_for_ss, fake_cmd_loop_for_macroswap}) {
        int levels_was = ss_recurse_level;
        out = captured([&] { EXPECT_TRUE(fails([&] { runner("mxproc 11; frob;\x01"); })); });
        EXPECT_TRUE(has(out, "Unknown command: frob")) << out;
        EXPECT_EQ(curproc, procnest);
        EXPECT_EQ(silent, 4);
        EXPECT_EQ(report_status, 1);
        EXPECT_EQ(jaking, 0);
        EXPECT_EQ(ss_recurse_level, levels_was);
        EXPECT_EQ(maxnest, 11);
        feed("mxproc 13;");
    }
    // the block's own checks
    out = captured([] { EXPECT_TRUE(fails([] { fake_cmd_loop("5;\x01"); })); });
    EXPECT_TRUE(has(out, "Found '5' when expecting a command")) << out;
    std::string text(BLOCK_MAX_LEN + 1, ' ');
    out = captured([&] { EXPECT_TRUE(fails([&] { fake_cmd_loop(text.c_str()); })); });
    EXPECT_TRUE(has(out, "Sorry, instructions are too long (4128 bytes; max. is 4128)")) << out;
    maxnest = 0;
    out = captured([] { EXPECT_TRUE(fails([] { fake_cmd_loop("mxproc;\x01"); })); });
    EXPECT_TRUE(has(out, "Can't run \"resample\" or \"qnelsen\" with 0 open files\nYou may increase \"mxproc\" and try again"))
        << out;
    maxnest = 10;
}

TEST_F(BlocksTest, BlockTakesOverItsCallersArgumentsWithoutReleasingThem)
{
    std::ofstream("f.run") << "mxproc;\n";
    feed("x y;");
    strcpy(cmdname, "f.run");
    captured([] { run_file_handler(); });
    ASSERT_EQ(giveme_curproc_level(), 1);
    char* mark = run_args_at;
    input_record_rec* block = curproc + 1;
    captured([&] { fake_cmd_loop("mxproc;\x01"); });
    EXPECT_EQ(block->nargs, 2);
    EXPECT_STREQ(block->args[2], "y");
    EXPECT_EQ(giveme_curproc_level(), 1);
    EXPECT_EQ(run_args_at, mark);
    EXPECT_STREQ(give_runarg(1), "x");
}

TEST_F(BlocksTest, CommandStringsOfCScripts)
{
    feed("mxproc 13;");
    std::string text(COMMAND_STRING_MAX_LEN, ';');
    tmp_input(text.c_str(), nullptr);
    EXPECT_EQ(giveme_curproc_level(), 1);
    EXPECT_STREQ(curproc->name, "VUK commands from C-script");
    EXPECT_EQ(std::string(curproc->text).substr(COMMAND_STRING_MAX_LEN), " ;; ");
    closetmpproc();
    EXPECT_EQ(curproc, procnest);
    EXPECT_STREQ(input_at, "mxproc 13;");
    text += ';';
    std::string out = captured([&] { EXPECT_TRUE(fails([&] { tmp_input(text.c_str(), nullptr); })); });
    EXPECT_TRUE(has(out, "Sorry, instructions are too long (4112 bytes; max. is 4111)")) << out;
}

TEST(StripeComments, RemovesCommentsAndAnOpenCommentToTheEnd)
{
    const char* cases[][2] = {
        {"a/*x*/b", "ab"}, {"/**/", ""}, {"a /* b */ c /* d", "a  c "}, {"no comment", "no comment"}, {"a*/b/", "a*/b/"},
    };
    for (auto& c : cases) {
        char text[64];
        strcpy(text, c[0]);
        stripe_comments_out(text);
        EXPECT_STREQ(text, c[1]) << c[0];
    }
}
