// Files written over a long run or in one piece (tree files, exports,
// autosaves, the command history) are written under a temporary name beside
// the final one and renamed over it once complete: a run killed at any moment
// leaves the old file or the complete new one, never a cut one under the
// final name. The temporary name is made by mkstemp: unpredictable, created
// exclusively, so a file or link planted in the folder is never written
// through.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

// Room a temporary path takes beyond the final name: ".XXXXXX" and the zero.
constexpr size_t TEMP_SUFFIX = 8;

// Creates the temporary file of name in name's folder and opens it (mode as
// for fopen: "w", "wb", "w+b"); its path goes into temp, of size bytes
// (strlen(name) + TEMP_SUFFIX will do). Null on failure, temp then empty;
// errno EISDIR when a folder has the name.
FILE* open_temporary(const char* name, const char* mode, char* temp, size_t size);
// The same, holding a copy of the file name, open for reading and writing at
// its start; null when name cannot be read or the copy fails (the temporary
// file is then removed).
FILE* copy_to_temporary(const char* name, char* temp, size_t size);
// Flushes f (the open temporary file temp) to disk, closes it and renames it
// over name. False on any failure, and the temporary file is removed, so name
// keeps its old contents. A device or named pipe at name is written with the
// temporary's contents instead, so that no plain file takes its place.
bool commit_temporary(FILE* f, const char* temp, const char* name);
// Closes f (when open) and removes the temporary file temp; name is untouched.
void discard_temporary(FILE* f, const char* temp);
// A file of a fixed name written in place (a copy that is run as it stands):
// whatever has the name is removed first (a link, not what it points to) and
// the file is created exclusively, so it is never written through a link
// planted under that name. Null on failure.
FILE* create_fresh_file(const char* name, const char* mode);
// A file written in place over a long time (the log, appended to by every
// command): opened for writing from its start ("w") or for appending ("a+"),
// created when absent, but never through a link. A symbolic link at the name,
// or a plain file that has other names (a hard link), is refused: null with
// errno ELOOP (EMLINK for a hard link). Devices and named pipes are opened as
// they are. Null with errno set on any other failure.
FILE* open_in_place(const char* name, bool append);

// An output file written by several calls (a plot file kept open between
// commands, a diagram): the writes go to a temporary file beside name, and
// commit renames it over name once the file is whole. Until then name keeps
// its old contents (or stays absent), and a link planted at name is replaced,
// never written through. A device or named pipe at name is written directly.
struct safe_output {
    FILE* f = nullptr;                    // the open temporary file; null when closed
    std::string name, temp;

    // Opens the temporary file for name (mode as for fopen); false on failure.
    // A file still open is discarded first.
    bool open(const char* final_name, const char* mode);
    // Flushes, closes and renames; false on any failure, when name keeps its
    // old contents. Closed either way; true when nothing was open.
    bool commit();
    void discard();                       // closes and removes the temporary file
};
