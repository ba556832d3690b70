// Helpers for data tests: reading matrix text or files as "xread" does, and
// capturing what the saving forms write.
#pragma once
#include "data/ccode.h"
#include "data/data.h"
#include "shell/tokens.h"
#include "support.h"
#include <string>

// Runs "xread" on the text that follows the command word; true when it worked.
bool read_text(const std::string& args);
// Runs a command file of "xread" (and optional "ccode") commands; true when all worked.
bool read_file(const std::string& path);
// What "xread" writes for the given form text ("*;", "- *;", ...).
std::string saved(const std::string& form);

// Command text joined piece by piece, numbers given as numbers.
struct text_of {
    std::string s;
    text_of& operator<<(const std::string& x) { s += x; return *this; }
    text_of& operator<<(const char* x) { s += x; return *this; }
    text_of& operator<<(char x) { s += x; return *this; }
    text_of& operator<<(int x) { s += std::to_string(x); return *this; }
    text_of& operator<<(size_t x) { s += std::to_string(x); return *this; }
};
