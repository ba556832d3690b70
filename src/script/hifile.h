// Data files that scripts read on their own ("hifile"): the records of the
// open files, the reading steps the "hif" expressions and the moving options
// share, the selector of the file an operation works on, and the command.
#pragma once
#include <cstdint>
#include <cstdio>

// One slot of the scripting memory block (its layout is fixed at 176 bytes).
struct hifile_rec {
    char name[160];                       // file name as written after "open"
    int32_t opening;                      // numhifiles when it was opened
    int32_t lines;                        // line breaks consumed so far
    FILE* fp;                             // null for a free slot
};
static_assert(sizeof(hifile_rec) == 176, "hifile records take 176 bytes of the scripting memory");

// --- reading one file (each consumed line break adds to its line count) ---------------------
int hif_byte(hifile_rec& f);              // the next byte, -1 at the end
int hif_spy(hifile_rec& f);               // the next non-blank byte, left unread (blanks skipped uncounted)
double hif_number(hifile_rec& f);         // digits and points after blanks; the byte after is consumed
int hif_at_end(hifile_rec& f);            // 1 when no byte is left
// Copies bytes into dest up to and including a stop byte (any of stops), or
// until limit bytes are stored, or until the file ends; a zero byte follows
// them. exstatus gets each byte as a signed byte, -1 at the end of the file.
// Returns the bytes stored before the stop byte.
int hif_text(hifile_rec& f, unsigned char* dest, int limit, const unsigned char* stops, int nstops, double& exstatus);
void hif_skip(hifile_rec& f, long n);     // n bytes
void hif_skiplines(hifile_rec& f, long n);
void hif_skipwords(hifile_rec& f, long n);
void hif_seek(hifile_rec& f, int c, long n);  // one byte, then up to the n-th c
void hif_seeks(hifile_rec& f, const char* s, long n);  // past the n-th s (n < 0: as often as found)

// --- the set of open files ------------------------------------------------------------------
// Closes every open file and forgets them: at switch-off and on errors.
void closehifiles();
void hifile_startup();                    // lends the memory block closehifiles
// Selects the file of an operation: the bracketed name when "[" follows (a
// bare name while "active" reads its file), else the active file.
FILE* getdafp(int* slot = nullptr);
hifile_rec& selected_hifile();            // the slot getdafp chose last

void hifilecom();
