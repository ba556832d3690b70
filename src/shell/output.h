// Output layer: one staging line, a ring of converted numbers, and the
// dispatcher that hands each sent text to the log file, the screen (standard
// error) and the display buffer.
#pragma once
#include "shell/shell_state.h"
#include <cstdio>
#include <initializer_list>
#include <string>

// A word of a word list: C strings and std::strings both pass.
inline const char* word_of(const char* s) { return s; }
inline const char* word_of(const std::string& s) { return s.c_str(); }
inline const char* word_of(std::nullptr_t) { return nullptr; }

// --- building and sending the line --------------------------------------------------
char* joinem_words(std::initializer_list<const char*> words);
void spewem_words(std::initializer_list<const char*> words);
template <class... W> char* joinem(const W&... w) { return joinem_words({word_of(w)...}); }
template <class... W> void spewem(const W&... w) { spewem_words({word_of(w)...}); }
void newln();
char* tospew(const char* s);
char* tojoin(const char* s);
// Appends the words one after another with no blank between and sends
// nothing: unlike joinem, a spewout() after it ends this line.
template <class... W> char* tojoinem(const W&... w)
{
    for (const char* s : {word_of(w)...}) tojoin(s);
    return spew_at;
}
char* spewch(int c);
char* spewln();
char* spewspx(int n);
void spewout();
void spewjn();
void myp(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text of a printf format (at most 1000 characters), for messages built before they are sent.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
void discard_line();                      // drops the pending line unsent
// A note the user must see whatever runs (a service lost under a command),
// sent on a line of its own. While output goes nowhere (the commands of a
// block or the replications of a resampling run with every sink off, or a
// file writer holds the output) it is held, and sent once, before the first
// text heard after that silence.
void spew_note(const std::string& text);
// Sends the held notes when output is heard: the command loop calls it after
// every command, for a silence that lasted to the command's end.
void send_held_notes();

// --- number texts (valid until the line is sent) ------------------------------------
const char* intvert(long long n);
const char* floatvert(int width, int decimals, double v);
const char* wintvert(int width, long long n);
const char* charvert(int c);
void reset_intvert();

// --- sinks -------------------------------------------------------------------------
void fbuf_write(const char* text);
void fbuf_flush();
void no_silent_screen();
void noisy();
bool has_log();                           // a real log file is open
void writembytes(uint64_t bytes, int pad);   // bytes as "%.2f Mbytes", pad: width of the whole part

// --- taxa ---------------------------------------------------------------------------
void joiname(char* name);
