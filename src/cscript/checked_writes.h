// The C library's writing functions as scripts call them: each checks its
// count against the room at its destination first (checked_writes.cpp);
// with them bsearch, which writes nothing but calls the script back.
#pragma once
#include <cstdio>

class cs_engine;
// Binds the checked versions in place of the C library's; call before compile.
void bind_checked_writes(cs_engine& e);

// Which arguments of a call the prelude notes when they are arrays (so that
// the function knows their size): the first or the second (the one written
// through), or all (the scanning functions, whose destinations follow the
// format).
enum class noted_args { first, second, all };
struct checked_write {
    const char* name;
    noted_args noted;
};
// The checked functions, ended by a null name (the prelude records the line
// of each call and notes its arrays).
const checked_write* checked_writes();

// The scanning functions as scripts call them: every destination is checked,
// and a text conversion without a width into known room reads at most what
// the room holds (a longer word is a script error).
int checked_sscanf(const char* text, const char* format, ...);
int checked_fscanf(FILE* f, const char* format, ...);
