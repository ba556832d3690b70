// Errors, warnings and recovery. errmsg prints, closes nested input, runs the
// common clean-up and throws vuk_error; safecall catches it around each command.
// vuk_exit ends the process and is caught only by main.
#pragma once
#include "shell/shell_state.h"
#include "shell/output.h"
#include <initializer_list>

struct vuk_error {};                      // an abandoned command
struct vuk_exit { int status; };          // the end of the process, with its status

[[noreturn]] void errmsg_words(std::initializer_list<const char*> words);
template <class... W> [[noreturn]] void errmsg(const W&... w) { errmsg_words({word_of(w)...}); }
[[noreturn]] void myerr(const char* format, ...) __attribute__((format(printf, 1, 2)));
void warnem_words(std::initializer_list<const char*> words);
template <class... W> void warnem(const W&... w) { warnem_words({word_of(w)...}); }

// Runs fn under a recovery frame: 1 when it returned, 0 when an error ended it.
int safecall(void (*fn)());
void inpurge();
[[noreturn]] void errtrap();
void slow_warn();

// --- standard argument checks ------------------------------------------------------
[[noreturn]] void errarg(int ch);
void nodaterror(const char* what);
void notreeerror();
void isneg(long n, const char* what);
void islarg(long n, long limit, const char* What);
void isatree(long n);
void isatax(long n);
void isachar(long n);
void isanod(long node, long tree);
void notinjak();                          // refuses the command inside a resampling replication
void not_in_slave();                      // refuses the command inside a parallel slave task
