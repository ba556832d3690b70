// Crossing between the program and compiled script code. Script frames carry
// no unwind tables, so no C++ exception may pass through them: each call into
// a script goes through run_protected, which sets a jump point; each library
// function the script calls runs its body under guarded, which catches any
// exception, keeps it, and jumps back to the innermost jump point, where it
// is thrown again in the program's own frames. A fault signal inside script
// code (bad pointer, division by zero, stack overflow) jumps there too and is
// thrown as script_fault; so does a stop signal that must end the script
// (guard.cpp says when).
#pragma once
#include "cscript/engine.h"
#include <cstddef>
#include <exception>
#include <type_traits>
#include <utility>
#include <vector>

struct script_fault {
    int signal;                           // SIGINT or SIGTERM: the script was stopped
    bool in_library = false;              // the fault came inside a library function's body
};

// Runs fn(ctx) under a jump point. Throws what a library function threw, or
// script_fault for a fault or stop signal.
void run_protected(void (*fn)(void*), void* ctx);
// Depth of run_protected calls in progress on this thread (0: no script code runs).
int protected_depth();
// A library function's body is running for the script (script code below it).
bool in_library_call();
// The room at p on the stack of the script's run: on_stack when p lies
// between the program's current frame and the outermost jump point; bytes
// then runs to the end of the script function's frame that holds p (its
// saved frame pointer and return address lie beyond), 0 when p lies in no
// live frame of script code (a frame that has returned, or the program's).
struct stack_room {
    bool on_stack;
    size_t bytes;
};
stack_room script_stack_room(const void* p);
// Where p lies in the compiled script: not in its image (code and data), in
// one of its variables or in a constant the compiler made for a string
// literal (bytes: to its end), or elsewhere in the image (its code).
enum class image_place { outside, variable, literal, code };
struct image_room {
    image_place place;
    size_t bytes;
};
image_room script_image_room(const void* p);
// The bytes from p to the end of an array that the script named in the
// arguments of its current library call (its size known to the compiler);
// 0 when no such array holds p.
size_t script_array_room(const void* p);

// Around a call of the C library that calls script code back (qsort,
// bsearch): the script's frames above it stay within reach of the walk.
void enter_script_callbacks();
void leave_script_callbacks();

// What scripts call in place of a function of the program: a stub that
// records where the script's code called from (its frame and stack pointer)
// and jumps to the function. Where the stub cannot be made, the function.
const void* entry_stub(const void* function);
// Where the script records the arrays named in the arguments of a library
// call: slots addresses and sizes, and their count (written by the prelude's
// call macros, forgotten when the call returns). Null: none.
void set_script_hints(void* const* at, const unsigned long* bytes, int* count, int slots);
// The call is done with its arguments: their array sizes no longer hold.
void forget_call_hints();

// The compiled script's code, so that a stop signal can tell whether it
// interrupted the script itself. Null, null: none.
void set_script_code(const void* begin, const void* end);
// The data objects of the compiled script in increasing order (engine.h);
// empty: none known.
void set_script_objects(std::vector<cs_object> objects);

// Keeps the exception being handled, to be thrown again by the innermost
// run_protected once bounce_kept_exception has jumped there.
void keep_current_exception();
[[noreturn]] void bounce_kept_exception();

// The boundary of a library call: the program's own code runs until
// leave_library (entered says whether script code was running). Each
// crossing polls the interrupt as chkbreak() does and ends the script when
// a stop was asked for.
// Ends the script for a stop signal, through the program's error path.
[[noreturn]] void end_script_for_stop();
// The program's poll took a stop (a user break) while a script runs: the
// script ends at its next library-call boundary.
void note_script_stop();
bool enter_library();
void leave_library(bool entered);
void poll_script_stop();

// The body of a library function. Outside any script call (the program's own
// code, unit tests) exceptions pass as usual, and so they do inside the body
// of another library function (entered false): they unwind the program's
// frames up to that body's own guard, which jumps, so that nothing those
// frames hold is left behind.
template <class F> auto guarded(F f) -> decltype(f())
{
    const bool entered = enter_library();
    try {
        poll_script_stop();
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            poll_script_stop();
            leave_library(entered);
            return;
        } else {
            decltype(f()) result = f();
            poll_script_stop();
            leave_library(entered);
            return result;
        }
    } catch (...) {
        if (!protected_depth() || !entered) {
            leave_library(entered);
            throw;
        }
        keep_current_exception();
    }
    bounce_kept_exception();
}
