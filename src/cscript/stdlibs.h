// The C library as scripts see it: the seven standard libraries that
// "runc =" lists and every script may call without "#include", and the text
// that declares them (with the program's own library) ahead of each script.
#pragma once
#include <string>

struct std_library {
    const char* name;                     // "ctype", "math", ...
    const char* const* prototypes;        // declarations, null-ended
};
// ctype, math, stdio, stdlib, string, time, unistd, in that order.
const std_library* std_libraries();
constexpr int NUM_STD_LIBRARIES = 7;

// The platform variables: read-only values of the program, in listing order.
// Each script defines them as const globals of its own (the compiler
// mishandles comparisons with doubles bound from outside); the program writes
// their values into the script at the start of the run and after everything
// that may change them.
struct platform_var_rec {
    const char* name;
    const char* ctype;                    // "double", "char" or "int"
    const void* address;
    bool listed;                          // shown by the help listings
    bool declared;                        // a C keyword ("break") cannot be declared
};
const platform_var_rec* platform_vars();
int num_platform_vars();
// Where the running script keeps variable i (null: detached).
void attach_platform_var(int i, void* at);
void detach_platform_vars();
// Writes the current values into the running script's variables.
void push_platform_values();

// Arrays of one library call whose sizes the prelude notes (a power of two).
constexpr int HINT_SLOTS = 16;

// The declarations every script is compiled with: types and macros of the C
// library, the standard functions, the program's functions (with the macros
// that record the line of each call and pass optional numbers), and the
// platform variables.
const std::string& script_prelude();
// The start of the name that a call of a library function with fewer
// arguments than its fixed ones turns into; the function's name follows it.
const char* too_few_marker();
