// Data files that scripts read on their own: the records of the open files
// (kept in the scripting memory block), the reading steps of the "hif"
// expressions and of the moving options of "hifile", the selector getdafp and
// the command "hifile". The expressions themselves are in iexpr_state.cpp.
#include "script/hifile.h"
#include "shell/errors.h"
#include "shell/tokens.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#define HIFILE_FILE_STATE(X, A) \
    X(state, hifile_rec*, hifile_recs, nullptr)              /* the records (in the scripting memory block) */ \
    X(state, int, hifile_slots, 0)                           /* how many records there are */ \
    X(state, int, numhifiles, 0)                             /* the next opening number */ \
    X(state, int, acthifile, -1)                             /* slot of the active file, -1 none */ \
    X(state, int, curhifile, 0)                              /* slot last selected by getdafp */ \
    X(state, int, setting_active, 0)                         /* "active" is reading its file name */

VUK_FILE_STATE(HIFILE_FILE_STATE)

// --- reading one file ---------------------------------------------------------------------------

int hif_byte(hifile_rec& f)
{
    int c = getc(f.fp);
    if (c == '\n') ++f.lines;
    return c == EOF ? -1 : c;
}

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

double hif_number(hifile_rec& f)
{
    char text[10000];
    size_t n = 0;
    int c = hif_byte(f);
    while (white(c)) c = hif_byte(f);
    while (c >= 0 && (isdigit(c) || c == '.')) {
        if (n < sizeof text - 1) text[n++] = static_cast<char>(c);
        c = hif_byte(f);
    }
    text[n] = 0;
    return n ? strtod(text, nullptr) : 0.0;
}

int hif_at_end(hifile_rec& f)
{
    int c = getc(f.fp);
    if (c == EOF) return 1;
    ungetc(c, f.fp);
    return 0;
}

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
    for (long i = 0; i < n && hif_byte(f) >= 0; ++i) {
    }
}

void hif_skiplines(hifile_rec& f, long n)
{
    for (long i = 0; i < n;) {
        int c = hif_byte(f);
        if (c < 0) return;
        if (c == '\n') ++i;
    }
}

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
    if (hif_byte(f) < 0) return;
    for (long found = 0; found < n;) {
        int c = hif_byte(f);
        if (c < 0) return;
        if (c == target) ++found;
    }
}

void hif_seeks(hifile_rec& f, const char* s, long n)
{
    size_t len = strlen(s);
    // bytes read past a failed start, to be looked at again before the file
    std::string pending;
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
            pending = seen.substr(1) + pending;
        }
    }
}

// --- the set of open files ------------------------------------------------------------------------

void nithifilesystem(void* records, int slots)
{
    hifile_recs = static_cast<hifile_rec*>(records);
    hifile_slots = slots;
    for (int i = 0; i < slots; ++i) {
        hifile_recs[i].name[0] = 0;
        hifile_recs[i].fp = nullptr;
    }
    numhifiles = 0;
    acthifile = -1;
    curhifile = 0;
    setting_active = 0;
}

void closehifiles()
{
    for (int i = 0; i < hifile_slots; ++i)
        if (hifile_recs[i].fp) {
            fclose(hifile_recs[i].fp);
            hifile_recs[i].fp = nullptr;
        }
    setting_active = 0;
    numhifiles = 0;
    acthifile = -1;
}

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
        for (int i = 0; i < hifile_slots && found < 0; ++i)
            if (hifile_recs[i].fp && !strcmp(hifile_recs[i].name, cmdname)) found = i;
        if (found < 0) myerr("No open file named %s", cmdname);
        curhifile = found;
    }
    if (slot) *slot = curhifile;
    return hifile_recs[curhifile].fp;
}

hifile_rec& selected_hifile() { return hifile_recs[curhifile]; }

void pluslins() { ++hifile_recs[curhifile].lines; }

int num_lines_in_hifile(int slot) { return hifile_recs[slot].lines; }
