// Crossing between the program and compiled script code. Script frames carry
// no unwind tables, so no C++ exception may pass through them: each call into
// a script goes through run_protected, which sets a jump point; each library
// function the script calls runs its body under guarded, which catches any
// exception, keeps it, and jumps back to the innermost jump point, where it
// is thrown again in the program's own frames. A fault signal inside script
// code (bad pointer, division by zero, stack overflow) jumps there too and is
// thrown as script_fault.
#pragma once
#include <exception>
#include <utility>

struct script_fault {
    int signal;
};

// Runs fn(ctx) under a jump point. Throws what a library function threw, or
// script_fault for a fault signal.
void run_protected(void (*fn)(void*), void* ctx);
// Depth of run_protected calls in progress (0: no script code runs).
int protected_depth();

// Keeps the exception being handled, to be thrown again by the innermost
// run_protected once bounce_kept_exception has jumped there.
void keep_current_exception();
[[noreturn]] void bounce_kept_exception();

// The body of a library function. Outside any script call (the program's own
// code, unit tests) exceptions pass as usual.
template <class F> auto guarded(F f) -> decltype(f())
{
    try {
        return f();
    } catch (...) {
        if (!protected_depth()) throw;
        keep_current_exception();
    }
    bounce_kept_exception();
}
