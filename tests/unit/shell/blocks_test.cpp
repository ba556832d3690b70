// Command blocks run inside commands: what they run, what they restore, and
// what an error inside them leaves behind.
#include "support.h"
#include "search/pack/search_state.h"
#include "search/strategy/sectors.h"
#include "shell/blocks.h"
#include "shell/cmdfiles.h"
#include "shell/hooks.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

// Runs command blocks from inside other input and checks the state they leave behind. A test
// queues outer input with feed(), hands a block's text to one of the loop runners, run_block or
// tmp_input, and then compares curproc, input_at and the output settings with what the caller had.
// The limit in maxnest serves as a trace: "mxproc N" raises it, so its value tells how far a block
// got before it ended or failed. Files are written in a scratch directory, entered after the base
// set-up and left before the base teardown.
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


TEST_F(BlocksTest, BlockRunsQuietlyAndTheOuterInputResumes)
{
    std::ofstream("f.vuk") << "mxproc 12;\n";
    feed("mxproc 13;");
    // The block raises maxnest to 11 and the file it opens raises it to 12. A final value of 13
    // would mean that the block had read on into the outer input.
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
    // With 4 instead of 0, a block that merely cleared the setting, and did not put back its
    // caller's value, would be noticed.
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
        // The command ahead of the unknown word has run, and its effect stays although the block
        // failed.
        EXPECT_EQ(maxnest, 11);
        // The error throws away the outer input too, so each runner needs it queued again.
        feed("mxproc 13;");
    }
    // the block's own checks
    out = captured([] { EXPECT_TRUE(fails([] { fake_cmd_loop("5;\x01"); })); });
    EXPECT_TRUE(has(out, "Found '5' when expecting a command")) << out;
    std::string text(BLOCK_MAX_LEN + 1, ' ');
    out = captured([&] { EXPECT_TRUE(fails([&] { fake_cmd_loop(text.c_str()); })); });
    EXPECT_TRUE(has(out, "Sorry, instructions are too long (4128 bytes; max. is 4128)")) << out;
    // A bare "mxproc" reports the limit; with a limit of zero the report becomes the error
    // expected below.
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
    // The handler takes the file name from cmdname and the arguments from the waiting input, so x
    // and y become arguments 1 and 2 of f.run at level 1.
    strcpy(cmdname, "f.run");
    captured([] { run_file_handler(); });
    ASSERT_EQ(giveme_curproc_level(), 1);
    char* mark = run_args_at;
    // The block uses the record just above that of f.run. Keeping the pointer lets the test read
    // the arguments the block had after it has closed.
    input_record_rec* block = curproc + 1;
    captured([&] { fake_cmd_loop("mxproc;\x01"); });
    EXPECT_EQ(block->nargs, 2);
    EXPECT_STREQ(block->args[2], "y");
    EXPECT_EQ(giveme_curproc_level(), 1);
    // If closing the block gave the arguments back, this position would fall below the mark while
    // f.run is still open and still needs them.
    EXPECT_EQ(run_args_at, mark);
    EXPECT_STREQ(give_runarg(1), "x");
}

TEST_F(BlocksTest, CommandStringsOfCScripts)
{
    feed("mxproc 13;");
    // The longest text accepted: 4111 characters, going by the message below. The record's copy
    // has " ;; " added behind it, which is why the check reads from that offset.
    std::string text(COMMAND_STRING_MAX_LEN, ';');
    tmp_input(text.c_str(), nullptr);
    EXPECT_EQ(giveme_curproc_level(), 1);
    EXPECT_STREQ(curproc->name, "VUK commands from C-script");
    EXPECT_EQ(std::string(curproc->text).substr(COMMAND_STRING_MAX_LEN), " ;; ");
    closetmpproc();
    EXPECT_EQ(curproc, procnest);
    EXPECT_STREQ(input_at, "mxproc 13;");
    // One character more makes 4112, which is refused.
    text += ';';
    std::string out = captured([&] { EXPECT_TRUE(fails([&] { tmp_input(text.c_str(), nullptr); })); });
    EXPECT_TRUE(has(out, "Sorry, instructions are too long (4112 bytes; max. is 4111)")) << out;
}

// Words only one kind of block knows are tried, typed in full, when no row
// matches; "continue" ends a rearrangement loop's block by its row flag.
static int skips = 0;

TEST_F(BlocksTest, WordsOfOneBlockKind)
{
    void (*skip_was)() = set_the_skipdes;
    // The hook is a plain function pointer, so the lambda can capture nothing and has to count in
    // a static variable.
    set_the_skipdes = [] { ++skips; };
    skips = 0;
    const char* travel = "commands for travelling tree";
    gkeep_reconstructing = 1;
    run_block(travel, "skipdes; mxproc 11; skipdes;\x01", block_kind::travelling, "%i");
    EXPECT_EQ(skips, 2);
    EXPECT_EQ(maxnest, 11);
    EXPECT_EQ(gkeep_reconstructing, 1);
    // a kill word ends the block before the rest runs
    const std::pair<block_kind, const char*> kills[] = {{block_kind::travelling, "killtrav"},
                                                        {block_kind::reconstructions, "killrecs"},
                                                        {block_kind::combinations, "killcomb"}};
    for (auto& [kind, word] : kills) {
        gkeep_reconstructing = 1;
        std::string text = std::string("mxproc 12; ") + word + "; mxproc 13;\x01";
        run_block(travel, text.c_str(), kind, "%i");
        EXPECT_EQ(gkeep_reconstructing, 0) << word;
        // The block stopped at the kill word: 12 was set before it, and 13 after it was not
        // reached.
        EXPECT_EQ(maxnest, 12) << word;
        EXPECT_EQ(curproc, procnest) << word;
    }
    // elsewhere, abbreviated or in another kind of block they are unknown
    const std::pair<block_kind, const char*> unknown[] = {{block_kind::plain, "skipdes"},
                                                          {block_kind::travelling, "skipd"},
                                                          {block_kind::travelling, "killrecs"},
                                                          {block_kind::reconstructions, "killcomb"},
                                                          {block_kind::combinations, "killcom"}};
    for (auto& [row_kind, word] : unknown) {
        const block_kind kind = row_kind; // clang 14 lets no lambda capture a structured binding
        gkeep_reconstructing = 1;
        std::string text = std::string(word) + "; mxproc 14;\x01";
        std::string out = captured([&] { EXPECT_TRUE(fails([&] { run_block(travel, text.c_str(), kind, "%i"); })); });
        EXPECT_TRUE(has(out, std::string("Unknown command: ") + word)) << out;
        EXPECT_EQ(gkeep_reconstructing, 1) << word;
        // Still the 12 left by the kill words above, since the error comes before "mxproc 14" is
        // read.
        EXPECT_EQ(maxnest, 12) << word;
    }
    // Neither "skipdes" in a plain block nor the shortened "skipd" reached the hook, so the count
    // is still that of the first block.
    EXPECT_EQ(skips, 2);
    set_the_skipdes = skip_was;
    gkeep_reconstructing = 0;
    jaking = 0;

    // "continue", or its abbreviation, at the rearrangement loop's level
    int (*loop_was)() = give_macroswap_loop;
    int (*level_was)() = giveme_atloop;
    // Both hooks return 0, which puts the block at the same level as the loop; "continue" depends
    // on that here.
    give_macroswap_loop = [] { return 0; };
    giveme_atloop = [] { return 0; };
    for (const char* word : {"continue", "cont"}) {
        std::string text = std::string("mxproc 15; ") + word + "; mxproc 16;\x01";
        fake_cmd_loop_for_macroswap(text.c_str());
        EXPECT_EQ(maxnest, 15) << word;
        EXPECT_EQ(curproc, procnest) << word;
    }
    // The hooks and the limit are globals, so they are put back by hand for whatever runs next.
    give_macroswap_loop = loop_was;
    giveme_atloop = level_was;
    maxnest = 10;
}

// The blanks on both sides of a comment survive, hence two between a and c in the third case. A
// closing mark with no opening one is ordinary text.
TEST(StripeComments, RemovesCommentsAndAnOpenCommentToTheEnd)
{
    const char* cases[][2] = {
        {"a/*x*/b", "ab"}, {"/**/", ""}, {"a /* b */ c /* d", "a  c "}, {"no comment", "no comment"}, {"a*/b/", "a*/b/"},
    };
    for (auto& c : cases) {
        char text[64];
        // The function edits its argument in place, so each literal is first copied to a writable
        // buffer; the longest case fits easily in 64 bytes.
        strcpy(text, c[0]);
        stripe_comments_out(text);
        EXPECT_STREQ(text, c[1]) << c[0];
    }
}
