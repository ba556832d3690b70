// Errors, warnings and recovery. errmsg prints, closes nested input, runs the
// common clean-up and throws vuk_error; safecall catches it around each command.
// vuk_exit ends the process and is caught only by main.
#pragma once
#include "shell/output.h"
#include <initializer_list>

struct vuk_error {};                      // an abandoned command
struct vuk_exit { int status; };          // the end of the process, with its status

// --- error state ------------------------------------------------------------------
inline unsigned char warning = 0;         // warnings stop and ask; "warn"
inline int jaking = 0;                    // a quiet repetition (resampling) runs; errors end it
inline int allow_all_commands = 0;        // option "allow" of resampling: repetitions may run every command
inline char aprinbuf[2048];               // shared formatting buffer
inline char junkstr[10000];               // formatting buffer of myerr and myp
inline int safecall_depth = 0;            // active recovery frames (0 before the loop)
inline int doing_user_progress = 0;       // a script's own progress display runs
inline int check_only_active_taxa = 0;    // scopes skip inactive taxa (one command)
inline int print_double_table = 0;        // table printers print two values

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
