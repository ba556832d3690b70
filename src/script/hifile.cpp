// Data files that scripts read on their own: the records of the open files
// (kept in the scripting memory block), the reading steps of the "hif"
// expressions and of the moving options of "hifile", the selector getdafp and
// the command "hifile". The expressions themselves are in iexpr_state.cpp.
#include "script/hifile.h"
#include "script/expr.h"
#include "script/macro.h"
#include "script/script_state.h"
#include "shell/errors.h"
#include "shell/infile.h"
#include "shell/keep.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

// The records lie in the scripting memory block (hifiles, maxhifiles of
// them, laid out cleared when the language is switched on); numhifiles is
// the next opening number and acthifile the active slot.
#define HIFILE_FILE_STATE(X, A) \
    X(state, int, curhifile, 0)                              /* slot last selected by getdafp */ \
    X(state, int, setting_active, 0)                         /* "active" is reading its file name */

VUK_FILE_STATE(HIFILE_FILE_STATE)

static hifile_rec* records() { return reinterpret_cast<hifile_rec*>(hifiles); }
// Gives 0 while the memory block does not exist, so that loops bounded by slots() do not follow a
// null pointer.
static int slots() { return hifiles ? maxhifiles : 0; }

// --- reading one file ---------------------------------------------------------------------------

int hif_byte(hifile_rec& f)
{
    // The counting steps read through here, so lines stays in step with the position. Code that
    // calls getc directly must put the byte back or leave a line break uncounted.
    int c = getc(f.fp);
    if (c == '\n') ++f.lines;
    return c == EOF ? -1 : c;
}

// The sign test comes first because isspace accepts just EOF and unsigned char values; the -1 of
// hif_byte thus ends a run of blanks.
static bool white(int c) { return c >= 0 && isspace(c); }

int hif_spy(hifile_rec& f)
{
    int c;
    while (white(c = getc(f.fp))) {
    }
    if (c == EOF) return -1;
    ungetc(c, f.fp);
    return c;
}

// Reads unsigned decimals without exponent. From "12,7" it returns 12 and the next read gives 7,
// as the comma is consumed. Without a digit or point the result is 0.
double hif_number(hifile_rec& f)
{
    char text[10000];
    size_t n = 0;
    int c = hif_byte(f);
    while (white(c)) c = hif_byte(f);
    while (c >= 0 && (isdigit(c) || c == '.')) {
        // Characters beyond the buffer are read but dropped, so the position still passes the
        // whole number; the last place is kept for the zero byte.
        if (n < sizeof text - 1) text[n++] = static_cast<char>(c);
        c = hif_byte(f);
    }
    text[n] = 0;
    return n ? strtod(text, nullptr) : 0.0;
}

int hif_at_end(hifile_rec& f)
{
    // The end shows only when a read fails, so one byte is tried and put back. A remaining blank
    // counts as a byte here, unlike in hif_spy.
    int c = getc(f.fp);
    if (c == EOF) return 1;
    ungetc(c, f.fp);
    return 0;
}

// dest needs room for limit + 1 bytes, because the zero byte may land at dest[limit]. With ',' as
// stop, "ab,c" leaves "ab," in dest, returns 2 and sets exstatus to 44. A limit of 0 reads nothing
// and leaves exstatus as it was.
int hif_text(hifile_rec& f, unsigned char* dest, int limit, const unsigned char* stops, int nstops, double& exstatus)
{
    int n = 0;
    while (n < limit) {
        int c = hif_byte(f);
        if (c < 0) {
            exstatus = -1;
            break;
        }
        dest[n] = static_cast<unsigned char>(c);
        exstatus = static_cast<signed char>(c);
        // The search goes by nstops and not by a closing zero, so a zero byte can itself be a
        // stop.
        if (memchr(stops, c, static_cast<size_t>(nstops))) {
            dest[n + 1] = 0;
            return n;
        }
        ++n;
    }
    dest[n] = 0;
    return n;
}

void hif_skip(hifile_rec& f, long n)
{
    // The count is tested before the read; the other order would consume one byte too many.
    for (long i = 0; i < n && hif_byte(f) >= 0; ++i) {
    }
}

// From the middle of a line, n = 1 moves to the start of the next one, as the rest of the current
// line counts as a line.
void hif_skiplines(hifile_rec& f, long n)
{
    for (long i = 0; i < n;) {
        int c = hif_byte(f);
        if (c < 0) return;
        if (c == '\n') ++i;
    }
}

// The blank that ends a word is consumed too: after one word of "one two" the next byte is 't'.
// Starting inside a word, its remainder counts as a word.
void hif_skipwords(hifile_rec& f, long n)
{
    for (long i = 0; i < n; ++i) {
        int c;
        while (white(c = hif_byte(f))) {
        }
        while (c >= 0 && !white(c)) c = hif_byte(f);
        if (c < 0) return;
    }
}

void hif_seek(hifile_rec& f, int target, long n)
{
    // The byte at the current position is passed without being compared. Seeking ',' once in
    // ",b,c" therefore stops after the second comma, with 'c' next.
    if (hif_byte(f) < 0) return;
    for (long found = 0; found < n;) {
        int c = hif_byte(f);
        if (c < 0) return;
        if (c == target) ++found;
    }
}

// s must not be empty; seek_string sees to that for the command. With n < 0 the search ends at the
// end of the file.
void hif_seeks(hifile_rec& f, const char* s, long n)
{
    size_t len = strlen(s);
    // bytes read past a failed start, to be looked at again before the file
    std::string pending;
    // Bytes taken from pending were counted when they first came from the file, so they bypass
    // hif_byte and no line break is counted twice.
    auto next = [&]() {
        if (pending.empty()) return hif_byte(f);
        int c = static_cast<unsigned char>(pending[0]);
        pending.erase(0, 1);
        return c;
    };
    for (long found = 0; n < 0 || found < n; ++found) {
        for (;;) {
            int c;
            while ((c = next()) >= 0 && c != static_cast<unsigned char>(s[0])) {
            }
            if (c < 0) return;
            std::string seen(1, static_cast<char>(c));
            size_t k = 1;
            while (k < len) {
                int d = next();
                if (d < 0) return;
                seen += static_cast<char>(d);
                if (d != static_cast<unsigned char>(s[k])) break;
                ++k;
            }
            if (k == len) break;
            // A failed start gives back all but its first byte, so overlapping starts are found.
            // For "aab" in "aaab", the third 'a' fails, "aa" goes back, and the next try matches
            // with the 'b'. pending stays shorter than s, so a match uses it up and no byte is
            // lost on return.
            pending = seen.substr(1) + pending;
        }
    }
}

// --- the set of open files ------------------------------------------------------------------------

void closehifiles()
{
    for (int i = 0; i < slots(); ++i)
        if (records()[i].fp) {
            fclose(records()[i].fp);
            records()[i].fp = nullptr;
        }
    setting_active = 0;
    numhifiles = 0;
    acthifile = -1;
}

void hifile_startup() { close_script_files = closehifiles; }

// Without a bracket the active file is taken and no input is consumed. Otherwise the name is read
// and searched among the open slots. The choice stays in curhifile for selected_hifile.
FILE* getdafp(int* slot)
{
    if (peep() != '[' && !setting_active && acthifile >= 0) {
        curhifile = acthifile;
    } else {
        if (!setting_active) {
            if (peep() != '[') errmsg("No input file is active");
            gtnb();
        }
        rdfilename();
        if (!setting_active && gtnb() != ']') errmsg("Need closing brackets");
        int found = -1;
        for (int i = 0; i < slots() && found < 0; ++i)
            if (records()[i].fp && !strcmp(records()[i].name, cmdname)) found = i;
        if (found < 0) myerr("No open file named %s", cmdname);
        curhifile = found;
    }
    if (slot) *slot = curhifile;
    return records()[curhifile].fp;
}

// Call getdafp first: the slot is not checked here, and its file may have been closed since.
hifile_rec& selected_hifile() { return records()[curhifile]; }

// --- the command ----------------------------------------------------------------------------------

// A count of the moving options: an integral expression when a digit follows, else dflt.
static long hif_count_arg(long dflt)
{
    // When no digit follows, nothing is consumed, and the next option word stays for the loop in
    // hifilecom.
    if (!isdigit(peep())) return dflt;
    return imacnu();
}

static hifile_rec& pick()
{
    int slot;
    getdafp(&slot);
    return records()[slot];
}

static void list_hifiles()
{
    bool any = false;
    for (int i = 0; i < slots(); ++i) any |= records()[i].fp != nullptr;
    if (!numhifiles || !any) errmsg("No input files are open");
    spewem("\nList of open input files (* = active):");
    // Goes through opening numbers, not slots, because a reused slot may hold a newer file than
    // the slots after it. Numbers of closed files match nothing.
    for (int k = 0; k < numhifiles; ++k)
        for (int i = 0; i < slots(); ++i)
            if (records()[i].fp && records()[i].opening == k) {
                tojoinem("    ", records()[i].name, i == acthifile ? " *" : "");
                spewout();
            }
    spewout();
}

static void open_hifile()
{
    int slot = -1;
    for (int i = 0; i < slots() && slot < 0; ++i)
        if (!records()[i].fp) slot = i;
    if (slot < 0) errmsg("Can't have more than", intvert(slots()), "files open simultaneously");
    rdfilename();
    if (strlen(cmdname) >= sizeof records()[slot].name)
        myerr("File name too long (max.: %i characters)", static_cast<int>(sizeof records()[slot].name) - 1);
    // Names must differ among open files, since getdafp finds a file by its name alone.
    for (int i = 0; i < slots(); ++i)
        if (records()[i].fp && !strcmp(records()[i].name, cmdname)) myerr("File \"%s\" is already open", cmdname);
    FILE* fp = open_for_reading(cmdname);
    if (!fp) myerr("Can't open file %s%s", cmdname, is_folder(cmdname) ? " (it is a folder)" : "");
    // The record changes only from here on, after all checks, so a refused file leaves the slot
    // free and the active file as it was.
    hifile_rec& f = records()[slot];
    strcpy(f.name, cmdname);
    f.fp = fp;
    f.opening = numhifiles++;
    f.lines = 0;
    acthifile = slot;
    spewem("Opened file", f.name, "for input");
}

static void set_active_hifile()
{
    int slot;
    {
        // Makes getdafp read a bare name. Without it, "active" with a file already active would
        // select that same file and leave the name unread.
        keep_setting<int> bare(setting_active, 1);
        getdafp(&slot);
    }
    acthifile = slot;
    myp("Setting file \"%s\" as active (=default) input file\n", records()[slot].name);
}

static void close_hifile()
{
    int slot;
    getdafp(&slot);
    hifile_rec& f = records()[slot];
    fclose(f.fp);
    f.fp = nullptr;
    // Only the newest number is given back, which keeps numbers unique. With 0, 1 and 2 open,
    // closing 1 leaves numhifiles at 3; closing 2 then makes it 2.
    if (f.opening == numhifiles - 1) numhifiles = f.opening;
    // The newest file opened before the closed one takes over. If 0 is active and closed while 1
    // and 2 are open, no file is active.
    if (slot == acthifile) {
        acthifile = -1;
        for (int i = 0; i < slots(); ++i)
            if (records()[i].fp && records()[i].opening < f.opening &&
                (acthifile < 0 || records()[i].opening > records()[acthifile].opening))
                acthifile = i;
    }
    tojoinem("Closed file ", f.name);
    if (acthifile >= 0) tojoinem(" (active file is now ", records()[acthifile].name, ")");
    else tojoin(" (no file is active now)");
    spewout();
    // Cleared last, because the message above still needs the name.
    f.name[0] = 0;
}

// The character of "seek": itself, or "&" and its code.
static int seek_char()
{
    keep_setting<int> plain(ignore_quotes, 1);
    int c = gtnb();
    // '&' always introduces a code, so '&' itself must be given as &38; &10 gives the line break.
    if (c == '&') c = imacnu();
    return c;
}

static void seek_string(char* s, size_t size)
{
    size_t n = 0;
    int c = gtnb();
    // The stops are tested on typed characters, not on codes: "a&59" yields "a;", while a typed
    // ';' ends the string and is put back for the command loop.
    while (c > 0 && !isspace(c) && c != ';') {
        if (c == '&') c = imacnu();
        if (n >= size - 1) errmsg("String to seek is too long (max. 200 chars.)");
        s[n++] = static_cast<char>(c);
        c = gtch();
    }
    ungtch();
    while (n && s[n - 1] == ' ') --n;
    s[n] = 0;
    if (!n) errmsg("No string specified");
}

void hifilecom()
{
    full_name_check();
    if (gotc('=')) {
        // The block is laid out for maxhifiles records when macros are switched on; a larger
        // number afterwards would let slots() run past it.
        if (domacros) errmsg("Max. number of input files can't be set with macros ON");
        int n = imacnu();
        if (n > 0) maxhifiles = n;
        return;
    }
    if (!domacros) errmsg("hifile legal only when macros are enabled");
    notime();
    while (rdcmd()) {
        if (!strcmp(cmdname, "list")) {
            list_hifiles();
        } else if (!strcmp(cmdname, "open")) {
            open_hifile();
        } else if (!strcmp(cmdname, "active")) {
            set_active_hifile();
        } else if (!strcmp(cmdname, "close")) {
            close_hifile();
        } else if (!strcmp(cmdname, "skip")) {
            // The file is picked before the count is read, because the bracketed name stands
            // first, as in "skip [data] 5".
            hifile_rec& f = pick();
            hif_skip(f, hif_count_arg(1));
        } else if (!strcmp(cmdname, "skipline")) {
            hifile_rec& f = pick();
            hif_skiplines(f, hif_count_arg(1));
        } else if (!strcmp(cmdname, "skips")) {
            hifile_rec& f = pick();
            hif_skipwords(f, hif_count_arg(1));
        } else if (!strcmp(cmdname, "seek")) {
            hifile_rec& f = pick();
            int c = seek_char();
            hif_seek(f, c, hif_count_arg(1));
        } else if (!strcmp(cmdname, "seeks")) {
            hifile_rec& f = pick();
            // Holds the 200 characters that seek_string allows and the zero byte.
            char s[201];
            seek_string(s, sizeof s);
            hif_seeks(f, s, hif_count_arg(-1));
        } else {
            errmsg("Unidentified option in hifile command");
        }
    }
    if (peep() != ';') errmsg("Unidentified option in hifile command");
}

#undef HIFILE_FILE_STATE
