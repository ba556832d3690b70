// One run of a C script as the library functions see it: calling back a
// function of the running script by name.
#pragma once
#include "cscript/toplevel.h"

// A function of the running script, found by name for a callback loop.
struct script_callable {
    void* address = nullptr;
    return_kind returns = return_kind::none;   // an integer or other answer is read as an int
};
// Finds the function (a script error when the script defines none of that
// name). The name has at most 63 characters (checked by the caller).
script_callable find_script_function(const char* name);
// Calls it with ints or one double. The answer is what it returned (as an
// int), or previous when it returns nothing.
int call_script_ints(const script_callable& f, int nargs, const int* args, int previous);
int call_script_real(const script_callable& f, double value, int previous);
