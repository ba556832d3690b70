// A test with the scripting language switched on for its duration (its two
// report lines kept off the test's output).
#pragma once
#include "support.h"
#include "script/macro.h"

struct LanguageTest : ShellTest {
    void SetUp() override
    {
        ShellTest::SetUp();
        captured([] { macroinit(); });
    }
    void TearDown() override
    {
        captured([] { macroonoff(0); });
        ShellTest::TearDown();
    }
};
