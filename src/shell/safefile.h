// Files written over a long run or in one piece (tree files, exports,
// autosaves) are written under a temporary name beside the final one and
// renamed over it once complete: a run killed at any moment leaves the old
// file or the complete new one, never a cut one under the final name.
#pragma once
#include <cstdio>
#include <string>

std::string temporary_name(const char* name);  // NAME.tmp, in NAME's folder
// Opens the temporary file of name (mode as for fopen); null on failure.
FILE* open_temporary(const char* name, const char* mode);
// The temporary file of name starts as a copy of name; false when name
// cannot be read (the temporary is then not made).
bool copy_to_temporary(const char* name);
// Flushes f (the open temporary file of name) to disk, closes it and renames
// it over name. False on any failure, and the temporary file is removed, so
// name keeps its old contents.
bool commit_temporary(FILE* f, const char* name);
// Closes f and removes the temporary file of name; name is untouched.
void discard_temporary(FILE* f, const char* name);
