// Command files from inside the loop: goto and its targets, recursion,
// arguments given back after failures, the records moved by "mxproc", and
// the instruction files of a background run.
#include "support.h"
#include "parallel/parallel.h"
#include "script/macro.h"
#include "shell/cmdfiles.h"
#include "shell/util.h"
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

// Drives command files through the main loop and judges them by the text they print. Tests write
// small files into a scratch directory, pass a line of commands to vukpivot through run(), and
// search the captured output. Most files hold "mxproc N" commands, whose reports show which lines
// were read and in what order. Goto targets, the run directory and the background file counter are
// globals that outlive a run, so the teardown resets them.
struct CmdFilesTest : ShellTest {
    ScratchDir scratch;
    void SetUp() override
    {
        ShellTest::SetUp();
        scratch.enter("cmdfiles");
        domacros = 1;  // goto and recurse are scripting commands
    }
    void TearDown() override
    {
        domacros = 0;
        rundir[0] = 0;
        // A level of -1 stands for no error target. One left behind would make a later test's
        // error jump into a file.
        goto_error_level = -1;
        goto_default_set = 0;
        execute_count = 1;
        scratch.leave();
        ShellTest::TearDown();
    }
    // The temporary stream is destroyed at the end of the statement, so the file is complete and
    // closed before a command opens it.
    static void write(const char* name, const char* text) { std::ofstream(name) << text; }
    static std::string run(const char* commands)
    {
        // Command errors end up as text in the returned output, so a test can go on after a
        // failing line and inspect what it left.
        return captured([&] { vukpivot(commands); });
    }
};


TEST_F(CmdFilesTest, GotoFindsLabelsAndGoesOnWhenOneIsMissing)
{
    write("f.vuk", "mxproc 11;\nLABEL Here;\nmxproc 12;\nlabel last\n");
    // a label is found whatever its case; the arguments are reported
    std::string out = run("goto f.vuk here a b;");
    EXPECT_TRUE(has(out, "Reading from f.vuk \nGoto Label \"here\" in f.vuk (args: a b )\nMax. number of input files is 12"))
        << out;
    // The commands above the label are passed over without being run.
    EXPECT_FALSE(has(out, "is 11")) << out;
    // "-" is the start of the file; a label at the very end of the file is found
    out = run("goto f.vuk -; goto f.vuk last;");
    EXPECT_TRUE(has(out, "Goto Label \"-\" in f.vuk (no args.)\nMax. number of input files is 12")) << out;
    EXPECT_TRUE(has(out, "Goto Label \"last\" in f.vuk (no args.)")) << out;
    // a missing label is reported, the file is closed, and the commands after
    // the goto still run: the search never reads into the file below
    write("g.vuk", "mxproc 13;\nlabel other;\n\n;\n");
    out = run("goto g.vuk nowhere; mxproc 14;");
    // The report of 14 follows the message directly, so "mxproc 13" was passed over in the search
    // and not run.
    EXPECT_TRUE(has(out, "Label \"nowhere\" not found in g.vuk\nMax. number of input files is 14")) << out;
    EXPECT_EQ(curproc, procnest);
    EXPECT_EQ(maxnest, 14);
}

TEST_F(CmdFilesTest, GotoIntoTheFileBeingRead)
{
    // The label stands below the goto. Were it above, the file would come back to the same goto
    // and circle without end.
    write("self.vuk", "goto self.vuk end;\nmxproc 11;\nlabel end;\nmxproc 15;\n");
    std::string out = run("procedure self.vuk;");
    EXPECT_TRUE(has(out, "Goto Label \"end\" in self.vuk (no args.)\nMax. number of input files is 15")) << out;
    EXPECT_FALSE(has(out, "is 11")) << out;
}

TEST_F(CmdFilesTest, GotoTargets)
{
    write("f.vuk", "mxproc 11;\nlabel here;\nmxproc 12;\n");
    // "goto here" gives only a label and takes the file from the default; "goto -" is refused for
    // lack of a label.
    std::string out = run("goto = f.vuk; goto here; goto -; goto here;");
    EXPECT_TRUE(has(out, "Default target for goto is f.vuk \n")) << out;
    EXPECT_TRUE(has(out, "Goto Label \"here\" in f.vuk (no args.)")) << out;
    EXPECT_TRUE(has(out, "Must give label to go to")) << out;

    // after an error at or above the target's level the loop jumps to it once,
    // without the opening message
    out = run("goto [ f.vuk here; frobnicate; mxproc 16;\n");
    EXPECT_TRUE(has(out, "Target for goto on error/break: f.vuk (label: here)\n")) << out;
    EXPECT_TRUE(has(out, "Unknown command: frobnicate")) << out;
    EXPECT_TRUE(has(out, "\nReading from f.vuk \nMax. number of input files is 12")) << out;
    // The target is used up by the jump, so a second error would not lead back into the file.
    EXPECT_EQ(goto_error_level, -1);
    EXPECT_EQ(pending_goto, 0);

    out = run("goto [ f.vuk here; goto [ f.vuk here;");
    EXPECT_TRUE(has(out, "A target has been defined; undefine first, with 'goto ]'")) << out;
    // The target can be defined afresh, so none is left from the run above. Once "goto ]" has
    // removed it, the unknown command causes no jump.
    out = run("goto [ f.vuk here; goto ]; frobnicate;");
    EXPECT_TRUE(has(out, "Undefined error/break target")) << out;
    EXPECT_FALSE(has(out, "Reading from f.vuk")) << out;
    EXPECT_EQ(goto_error_level, -1);
}

TEST_F(CmdFilesTest, GotoAndRecurseRefuseBadInput)
{
    write("f.vuk", "label here;\n");
    // One character over the limit, the shortest label that must be refused.
    std::string long_label(LABEL_MAX_LEN + 1, 'x');
    struct {
        std::string commands, message;
    } cases[] = {
        {"goto;", "Must give filename"},
        {"goto f.vuk;", "Must give label to go to"},
        {"goto [;", "Define target file for error/break"},
        {"goto [ f.vuk;", "Must give label to go to"},
        {"goto =;", "Define default target file"},
        {"goto f.vuk " + long_label + ";", "Label is too long"},
        {"goto [ f.vuk " + long_label + ";", "Label is too long"},
        {"goto " + std::string(FILENAME_MAX_LEN + 1, 'f') + " here;", "File name too long (max.: 159 characters)"},
        {"goto nosuch.vuk here;", "Can't open nosuch.vuk"},
        {"got f.vuk here;", "Unknown command: got"},
        {"lab here;", "Unknown command: lab"},
    };
    for (auto& c : cases) {
        std::string out = run((c.commands + "\n").c_str());
        EXPECT_TRUE(has(out, c.message)) << c.commands << "\n" << out;
        // A refused "goto [" must not leave a target half set, or the error in the next case would
        // jump to it.
        EXPECT_EQ(goto_error_level, -1) << c.commands;
    }
    domacros = 0;
    EXPECT_TRUE(has(run("goto f.vuk here;"), "goto legal only when macros are enabled"));
    EXPECT_TRUE(has(run("recurse;"), "recurse legal only when macros are enabled"));
}

TEST_F(CmdFilesTest, RecursionCountsInstancesUpToTheNestingLimit)
{
    // Each instance reads the same single line and recurses again, so only the nesting limit ends
    // the chain.
    write("r.vuk", "recurse x y;\n");
    std::string out = run("procedure r.vuk;");
    EXPECT_TRUE(has(out, "Recursing r.vuk (instance 1) with arguments: x y \n \n")) << out;
    EXPECT_TRUE(has(out, "Recursing r.vuk (instance 9) with arguments: x y ")) << out;
    EXPECT_FALSE(has(out, "instance 10")) << out;
    EXPECT_TRUE(has(out, "You can't nest 10 files")) << out;
    EXPECT_EQ(curproc, procnest);
    // The error closes every nested file, and the arguments x and y kept for each instance are
    // given back with them.
    EXPECT_EQ(run_args_at, run_args);
    write("s.vuk", "recurse;\n");
    EXPECT_TRUE(has(run("procedure s.vuk;"), "Recursing s.vuk (instance 1, with no arguments)\n"));
}

TEST_F(CmdFilesTest, ArgumentsAreGivenBackWhenARecordCloses)
{
    write("a.run", "mxproc;\n");
    write("b.run", "mxproc;\n");
    // a failing open keeps nothing: no stream, no arguments
    std::string many = "run a.run";
    // Builds 33 arguments, one more than the 32 the message allows.
    for (int i = 1; i <= MAXARGS + 1; ++i) {
        many += ' ';
        many += std::to_string(i);
    }
    std::string out = run((many + ";\n").c_str());
    EXPECT_TRUE(has(out, "Too many arguments for a.run (max.: 32)")) << out;
    EXPECT_EQ(run_args_at, run_args);
    // The file had its place at level 1; no stream may stay there once the arguments are refused.
    EXPECT_EQ(procnest[1].stream, nullptr);
    // a run file's arguments live while it runs and are given back at its end
    write("c.run", "run b.run q;\n");
    out = run("run c.run one two;");
    EXPECT_TRUE(has(out, "Running c.run with arguments: one two ")) << out;
    EXPECT_TRUE(has(out, "Running b.run with arguments: q ")) << out;
    EXPECT_EQ(run_args_at, run_args);
}

TEST_F(CmdFilesTest, MxprocInsideFilesKeepsEveryReadPosition)
{
    write("outer.vuk", "procedure inner.vuk;\nmxproc 31;\n");
    write("inner.vuk", "mxproc 30; mxproc 29;\n");
    // Raising the limit moves the records of files that are still being read. A command waits
    // after each move, in the inner file, the outer file and the menu line, so a lost read
    // position would show as a missing report. "mxproc 29" leaves the limit at 30.
    std::string out = run("run outer.vuk arg; mxproc 32;");
    EXPECT_TRUE(has(out, "Max. number of input files is 30 \nMax. number of input files is 30 \n"
                         "Again reading from outer.vuk \nMax. number of input files is 31 \n"
                         "Again reading from Menu \nMax. number of input files is 32"))
        << out;
    EXPECT_EQ(maxnest, 32);
    // The bottom record's own argument pointer must survive the moves too.
    EXPECT_EQ(procnest[0].args[0], dabinname);
}

TEST_F(CmdFilesTest, RunFilesAreFoundHereThenInTheRunDirectory)
{
    fs::create_directories("lib");
    write("lib/only.run", "mxproc 12;\n");
    write("both.run", "mxproc 13;\n");
    write("lib/both.run", "mxproc 14;\n");
    // "only" and "both" are not commands, so they are tried as run files with ".run" added. The
    // copy in the current directory wins: 13 is reported, not the 14 of lib/both.run.
    std::string out = run("rdir lib; only; both;");
    EXPECT_EQ(std::string(rundir), "lib/");
    EXPECT_TRUE(has(out, "Reading from lib/only.run \nRunning lib/only.run (with no arguments)\n \n"
                         "Max. number of input files is 12"))
        << out;
    EXPECT_TRUE(has(out, "Running both.run (with no arguments)\n \nMax. number of input files is 13")) << out;
    EXPECT_TRUE(has(run("nowhere;"), "Unknown command: nowhere"));
}

TEST_F(CmdFilesTest, BackgroundRunTakesInstructionFilesInTurn)
{
    // This number becomes part of the instruction file's name, execute_vuk_4242.
    my_linux_ID = 4242;
    inbground = 1;
    FILE* log = tmpfile();
    logfile = log;
    write("execute_vuk_4242", "mxproc 17;\n");
    // No exit gives -1, so the check below fails if vukpivot returns normally instead of throwing.
    int status = -1;
    try {
        vukpivot("mxproc;");
    } catch (vuk_exit& e) {
        status = e.status;
    }
    // Output is buffered, so it has to be flushed before the log is read back.
    fbuf_flush();
    EXPECT_EQ(status, 1);
    // The file was taken over under a numbered name, which frees the old name for the next
    // instructions.
    EXPECT_FALSE(fs::exists("execute_vuk_4242"));
    EXPECT_TRUE(fs::exists(".vukexec_1_vuk_4242"));
    EXPECT_EQ(execute_count, 2);
    EXPECT_EQ(maxnest, 17);
    rewind(log);
    std::string text;
    for (int c; (c = fgetc(log)) != EOF;) text += static_cast<char>(c);
    EXPECT_TRUE(has(text, "Reading from .vukexec_1_vuk_4242 \nMax. number of input files is 17")) << text;
    EXPECT_TRUE(has(text, "\nQuitting VUK...\n")) << text;
    // the next file gets the next number
    EXPECT_EQ(will_not_reset_from_background(), 1);
    write("execute_vuk_4242", "mxproc 18;\n");
    EXPECT_EQ(will_not_reset_from_background(), 0);
    // The run above ended by an exception, so the input stack is set up afresh before the second
    // file is taken.
    init_input_stack("");
    captured([] { reset_from_background(); });
    EXPECT_TRUE(fs::exists(".vukexec_2_vuk_4242"));
    closeproc();
    // The log is redirected before its file is closed, so that later output does not go to a
    // closed stream.
    logfile = stderr;
    fclose(log);
    inbground = 0;
}

TEST_F(CmdFilesTest, SlaveMovesToTheTagAskedFor)
{
    static char instructions[] = "mxproc 11; tagset 3 mxproc 12; tagset 31 mxproc 13; tagset 5";
    input_from_master = instructions;
    setting_dido_tag = 3;
    doing_a_search = 1;  // a search takes the stop; nothing is abandoned
    std::string out = captured([] { set_buffer_in_tag(); });
    EXPECT_TRUE(has(out, "P-VUK: from parent: going to tag 3")) << out;
    // The position is just behind the tag's number, so "mxproc 12" is the next command read.
    EXPECT_EQ(input_at, strstr(instructions, "3 mxproc 12") + 1);
    EXPECT_EQ(attag, 3);
    // The request is cleared once served, so the same jump is not made twice.
    EXPECT_EQ(setting_dido_tag, -1);
    EXPECT_EQ(userstop, stop_asked);
    // a tag that is not there: back to the start of the instructions
    setting_dido_tag = 7;
    out = captured([] { set_buffer_in_tag(); });
    EXPECT_TRUE(has(out, "P-VUK: Error going to tag: no tag 7 in instructions")) << out;
    EXPECT_EQ(input_at, instructions);
    // The instructions and the stop flags are not covered by this fixture's own teardown, so they
    // are cleared here.
    input_from_master = nullptr;
    doing_a_search = userstop = stop_none;
}
