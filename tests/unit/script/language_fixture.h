// A test with the scripting language switched on for its duration (its two
// report lines kept off the test's output).
#pragma once
#include "support.h"
#include "script/graph_state.h"
#include "script/macro.h"
#include "script/vars.h"

struct LanguageTest : ShellTest {
    void SetUp() override
    {
        ShellTest::SetUp();
        captured([] { macroinit(); });
    }
    void TearDown() override
    {
        captured([] { macroonoff(0); });
        // A plot file a test opened (var!) is left unfinished: its temporary
        // file goes, so no test leaves one in the working folder.
        svg_fp.discard();
        have_svg_file = 0;
        ShellTest::TearDown();
    }
};
