// Library functions that take an options text (the words of a command or an
// expression) push it as a temporary input, call the routine that reads it as
// the command does, and then close that input and put "silent" back, on
// every path out.
#pragma once
#include "cscript/cscript.h"
#include "shell/blocks.h"
#include "shell/shell_state.h"

template <class F> auto with_options_input(const char* text, F fn) -> decltype(fn())
{
    if (!text) script_fail("Options can't be NULL");
    unsigned char silent_was = silent;
    tmp_input(text, nullptr);
    struct closer {
        unsigned char was;
        ~closer()
        {
            closetmpproc();
            silent = was;
        }
    } close{silent_was};
    return fn();
}
