// Files the program writes. A file written in one piece (exports, autosaves,
// merged data, plots, the command history) is written under a temporary name
// beside the final one and renamed over it once complete: a run killed at any
// moment leaves the old file or the complete new one, never a cut one under
// the final name. The temporary name is made by mkstemp: unpredictable,
// created exclusively, so a file or link planted in the folder is never
// written through. A file kept open and added to as a run goes (the log, the
// tree file) is written at its name, each addition whole, so that what a run
// reported written is there however the run ends.
//
// Every writer holds the file it writes while it is open, and a file held by
// one writer is refused to every other: two writers on one file would each
// lose the other's text.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

// Room a temporary path takes beyond the final name: ".XXXXXX" and the zero.
constexpr size_t TEMP_SUFFIX = 8;

// --- files held by open writers ---
// A writer's file is known by its device and inode (the same file under
// another path or a second name is the same file) and, for a name where no
// file is yet, by its folder's device and inode and the last part of the name.

// The writer that holds the file at name (its description, as "the log
// file"), or null; the hold numbered except (a writer that opens its own file
// anew) is passed over.
const char* holder_of(const char* name, int except = 0);
// An error ("Can't open file NAME (it is open as HOLDER)") when another writer
// holds the file at name.
void refuse_held(const char* name, int except = 0);
// Holds the file at name for the writer described by holder (a text that
// lasts); fd, when given, is the open file itself. Returns the hold's number.
int hold_file(const char* name, const char* holder, int fd = -1);
void release_hold(int hold);              // 0 is no hold

// Creates the temporary file of name in name's folder and opens it (mode as
// for fopen: "w", "wb", "w+b"); its path goes into temp, of size bytes
// (strlen(name) + TEMP_SUFFIX will do). Null on failure, temp then empty;
// errno EISDIR when a folder has the name, EBUSY when another writer holds
// the file (holder_of names it). The file at name is held until the
// temporary is committed or discarded.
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
// A file that a run adds to at its name (a tree file): opened for reading and
// appending (O_APPEND: every write goes to the end of the file, also when
// another run appends to it too), emptied first unless append is set, created
// when absent. A link at the name (a symbolic link, or a second name of a
// file) is never written through: the name becomes a file of its own first,
// holding a copy of what the link led to when appending. Devices and named
// pipes are opened for writing as they are. Null with errno set on failure.
FILE* open_at_name(const char* name, bool append);
// An exclusive lock on an open file for one addition (flock): two runs
// adding to one file take turns. Given up after about ten seconds, and not
// taken on what is no plain file; released when it goes.
struct addition_lock {
    int fd = -1;
    explicit addition_lock(int file);
    ~addition_lock();
    addition_lock(const addition_lock&) = delete;
    addition_lock& operator=(const addition_lock&) = delete;
};
// Writes all of text to fd (one write where the system takes it whole);
// false with errno set when it could not.
bool write_whole(int fd, const char* text, size_t size);

// An output file written by several calls (a plot file kept open between
// commands, a diagram): the writes go to a temporary file beside name, and
// commit renames it over name once the file is whole. Until then name keeps
// its old contents (or stays absent), and a link planted at name is replaced,
// never written through. A device or named pipe at name is written directly.
struct safe_output {
    FILE* f = nullptr;                    // the open temporary file; null when closed
    std::string name, temp;
    int hold = 0;                         // the hold on the file at name while open

    // Opens the temporary file for name (mode as for fopen); false on failure
    // (errno EBUSY when another writer holds the file). A file still open is
    // discarded first. holder describes this writer to others refused the
    // file while it is open.
    bool open(const char* final_name, const char* mode, const char* holder);
    // Flushes, closes and renames; false on any failure, when name keeps its
    // old contents. Closed either way; true when nothing was open.
    bool commit();
    void discard();                       // closes and removes the temporary file
};
