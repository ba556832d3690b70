// C scripts: the command "runc", the start-up routine that adds their part to
// the error clean-up, and what the library functions share (script errors,
// the formatting buffer, the script position).
#pragma once
#include "cscript/cscript_state.h"
#include <cstdarg>
#include <cstddef>

void cscript_startup();
void picoccom();                          // "runc"
void pipes_to_zero();

// A script error: the script position, the message (formatted, bounded) and
// the end of the script and of "runc" through the program's error path.
[[noreturn]] void script_fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with a message that is printed as it stands (never a format).
[[noreturn]] void script_fail_text(const char* text);

// A checked write of the C library (fn) is refused: the error names its line
// and the function.
void note_checked_call(const char* fn);

// The shared text buffer of the library functions.
constexpr size_t XSTRING_SIZE = 512000;
extern char xstring[XSTRING_SIZE];
// Formats into xstring from offset at; a text that does not fit (with room
// for reserve more bytes) is refused with a script error. Returns the length.
size_t format_xstring(size_t at, size_t reserve, const char* format, va_list ap);

// Puts a text of any length on the output line: the line holds 2048 bytes
// and drops a longer text whole, so the text goes in pieces, one per line
// (and per 1000 bytes of a longer line).
void join_long(const char* text);

// Refreshes the copies behind the platform variables.
void initVukPicoEnv();
// Sets "listsize" (the program's and the running script's copy), and
// "regalfa" and "regbeta" (the last regression's values and the copies).
void set_script_listsize(int n);
void set_script_regression(double alfa, double beta);
