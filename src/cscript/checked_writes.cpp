// The functions of the C library that write into memory a script hands
// them, in versions that first check the count against the room at the
// destination (safemem.h: a tracked block, an array the call names, the
// script's global variable or the frame of its function). A write that does
// not fit, or that goes into a block the script has freed, ends the script
// through the error path before a byte is written, so that it never
// overruns the program's heap or stack. The scanning functions check every
// destination of their format; a string conversion without a width reads
// at most what its array holds, and a longer word ends the script.
#include "cscript/checked_writes.h"
#include "cscript/cscript.h"
#include "cscript/engine.h"
#include "cscript/guard.h"
#include "cscript/safemem.h"
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void refuse(const char* fn, const void* p, size_t bytes)
{
    note_checked_call(fn);
    guarded([&] { need_room(fn, p, bytes); });
}

inline void check(const char* fn, const void* p, size_t bytes)
{
    if (bytes && !room_for(p, bytes)) refuse(fn, p, bytes);
}

// A checked call with one destination: bytes at p (0: nothing to check),
// then the arrays its arguments named are forgotten (they hold for this call
// only).
void check_call(const char* fn, const void* p, size_t bytes)
{
    check(fn, p, bytes);
    forget_call_hints();
}

// The length of the text at p, read no further than its room: a text that
// runs to the end of its array has the array's length (and no room left).
size_t text_length(const char* p)
{
    size_t room = room_at(p).bytes;
    return room == SIZE_MAX ? strlen(p) : strnlen(p, room);
}

// A checked call that goes on from the text at p and writes the end after
// it, with the text at add (at most most characters of it, none when null)
// first: p must lie in room before either text is read.
void check_text_call(const char* fn, const char* p, const char* add, size_t most)
{
    check(fn, p, 1);
    check_call(fn, p, text_length(p) + (add ? strnlen(add, most) : 0) + 1);
}

[[noreturn]] void refuse_text(const char* fn, const char* text)
{
    note_checked_call(fn);
    guarded([&] { script_fail("%s: %s", fn, text); });
    abort();
}

void* w_memset(void* p, int c, size_t n)
{
    check_call("memset", p, n);
    return memset(p, c, n);
}

void* w_memcpy(void* to, const void* from, size_t n)
{
    check_call("memcpy", to, n);
    return memcpy(to, from, n);
}

void* w_memmove(void* to, const void* from, size_t n)
{
    check_call("memmove", to, n);
    return memmove(to, from, n);
}

char* w_strcpy(char* to, const char* from)
{
    check_call("strcpy", to, strlen(from) + 1);
    return strcpy(to, from);
}

char* w_strncpy(char* to, const char* from, size_t n)
{
    check_call("strncpy", to, n);
    return strncpy(to, from, n);
}

char* w_strcat(char* to, const char* from)
{
    check_text_call("strcat", to, from, SIZE_MAX);
    return strcat(to, from);
}

char* w_strncat(char* to, const char* from, size_t n)
{
    check_text_call("strncat", to, from, n);
    return strncat(to, from, n);
}

int w_sprintf(char* to, const char* format, ...)
{
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    check_call("sprintf", to, n >= 0 ? static_cast<size_t>(n) + 1 : 0);
    int r = vsprintf(to, format, again);
    va_end(again);
    return r;
}

int w_snprintf(char* to, size_t size, const char* format, ...)
{
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    // what is written: the text and its end, at most size bytes
    check_call("snprintf", to, n >= 0 ? std::min(static_cast<size_t>(n) + 1, size) : 0);
    int r = vsnprintf(to, size, format, again);
    va_end(again);
    return r;
}

char* w_fgets(char* to, int n, FILE* f)
{
    check_call("fgets", to, n > 0 ? static_cast<size_t>(n) : 0);
    return fgets(to, n, f);
}

size_t w_fread(void* to, size_t size, size_t count, FILE* f)
{
    check_call("fread", to, size ? count_bytes(count, size) : 0);
    return fread(to, size, count, f);
}

char* w_getcwd(char* to, size_t size)
{
    if (to) {
        check_call("getcwd", to, size);
        return getcwd(to, size);
    }
    // without a buffer the C library allocates the text: the script gets it
    // in a block of its own, which free() takes and the run's end frees
    forget_call_hints();
    // (the system's text is given back also when the script's block is refused)
    return guarded([&] {
        std::unique_ptr<char, decltype(&free)> text(getcwd(nullptr, size), &free);
        if (!text) return static_cast<char*>(nullptr);
        const size_t length = strlen(text.get());
        char* mine = static_cast<char*>(script_malloc(std::max(size, length + 1)));
        if (mine) memcpy(mine, text.get(), length + 1);
        return mine;
    });
}

size_t w_strftime(char* to, size_t size, const char* format, const struct tm* t)
{
    check_call("strftime", to, size);
    return strftime(to, size, format, t);
}

// qsort and bsearch call the script's function: its calls of the library
// reach the script's frames above them.
void w_qsort(void* base, size_t count, size_t size, int (*compare)(const void*, const void*))
{
    check_call("qsort", base, size ? count_bytes(count, size) : 0);
    enter_script_callbacks();
    qsort(base, count, size, compare);
    leave_script_callbacks();
}

void* w_bsearch(const void* key, const void* base, size_t count, size_t size, int (*compare)(const void*, const void*))
{
    forget_call_hints();
    enter_script_callbacks();
    void* found = bsearch(key, base, count, size, compare);
    leave_script_callbacks();
    return found;
}

double w_frexp(double x, int* e)
{
    check_call("frexp", e, sizeof *e);
    return frexp(x, e);
}

double w_modf(double x, double* whole)
{
    check_call("modf", whole, sizeof *whole);
    return modf(x, whole);
}

// the end pointer and the time are optional: null writes nothing
double w_strtod(const char* s, char** end)
{
    check_call("strtod", end, end ? sizeof *end : 0);
    return strtod(s, end);
}

long w_strtol(const char* s, char** end, int base)
{
    check_call("strtol", end, end ? sizeof *end : 0);
    return strtol(s, end, base);
}

unsigned long w_strtoul(const char* s, char** end, int base)
{
    check_call("strtoul", end, end ? sizeof *end : 0);
    return strtoul(s, end, base);
}

time_t w_time(time_t* t)
{
    check_call("time", t, t ? sizeof *t : 0);
    return time(t);
}

time_t w_mktime(struct tm* t)
{
    check_call("mktime", t, sizeof *t);
    return mktime(t);
}

// The time functions that answer with a buffer of the C library's own: the
// script may write into it as C allows (mktime puts right the struct tm that
// localtime gave, strtok cuts the text of ctime), within the buffer.
template <class F> auto given_back(F f, size_t (*bytes)(decltype(f())))
{
    auto r = f();
    if (r) give_script_room(r, bytes(r));
    return r;
}

size_t tm_bytes(struct tm*) { return sizeof(struct tm); }
size_t text_bytes(char* text) { return strlen(text) + 1; }

struct tm* w_gmtime(const time_t* t) { return given_back([&] { return gmtime(t); }, tm_bytes); }
struct tm* w_localtime(const time_t* t) { return given_back([&] { return localtime(t); }, tm_bytes); }
char* w_ctime(const time_t* t) { return given_back([&] { return ctime(t); }, text_bytes); }
char* w_asctime(const struct tm* t) { return given_back([&] { return asctime(t); }, text_bytes); }

// strtok keeps the rest of its text for the calls that follow, here and not
// in the C library, so that a call that goes on in a block freed since is
// refused too. Every run starts without a text.
char* strtok_rest = nullptr;

char* w_strtok(char* s, const char* delimiters)
{
    char* from = s ? s : strtok_rest;
    if (!from) {
        forget_call_hints();
        return nullptr;
    }
    check_text_call("strtok", from, nullptr, 0);
    return strtok_r(from, delimiters, &strtok_rest);
}

// --- scanning -------------------------------------------------------------------------------------

// One conversion of a scanning format.
struct scan_conversion {
    size_t start = 0, end = 0;            // the directive: from its '%' to after its conversion letter
    bool assigns = true;                  // no '*'
    char letter = 0;                      // 'd' for every integer, 'f' for every real, 'c', 's', '[', 'n', 'p'
    size_t width = 0;                     // 0: none given
    bool allocates = false;               // 'm': the function allocates the text, the argument is a char**
    size_t each = 0;                      // bytes of the value (of each character for 'c', 's' and '[')
    char length = 0;                      // the length letter ('H' for hh, 'L' for ll, q, j, z, t)
    std::string set;                      // the scan set of '[', as written ("[...]")
    void* to = nullptr;                   // the argument
    size_t room = 0;                      // characters its array holds, for a text read in pieces (0: no bound)
};

// The conversions of format, or false (with why) when it has one this
// checking cannot read: positional arguments, an unknown letter.
bool parse_scan_format(const char* format, std::vector<scan_conversion>& out, const char*& why)
{
    for (size_t i = 0; format[i]; ++i) {
        if (format[i] != '%') continue;
        size_t j = i + 1;
        if (format[j] == '%') {
            i = j;
            continue;
        }
        scan_conversion c;
        c.start = i;
        if (format[j] == '*') c.assigns = false, ++j;
        while (isdigit(static_cast<unsigned char>(format[j]))) {
            c.width = c.width * 10 + static_cast<size_t>(format[j] - '0');
            if (c.width > 1000000000) {
                why = "field width too large";
                return false;
            }
            ++j;
        }
        if (format[j] == '$') {
            why = "numbered arguments (\"%n$\") are not supported";
            return false;
        }
        if (format[j] == 'm') c.allocates = true, ++j;
        if (format[j] == 'h' && format[j + 1] == 'h') c.length = 'H', j += 2;
        else if (format[j] == 'l' && format[j + 1] == 'l') c.length = 'L', j += 2;
        else if (strchr("hlLqjzt", format[j]) && format[j]) c.length = format[j] == 'q' ? 'L' : format[j], ++j;
        char k = format[j];
        if (!k) {
            why = "the format ends inside a conversion";
            return false;
        }
        // "%C" and "%S" are "%lc" and "%ls"
        if (k == 'C' || k == 'S') c.length = 'l';
        if (strchr("diouxXn", k)) {
            c.letter = k == 'n' ? 'n' : 'd';
            c.each = c.length == 'H' ? 1 : c.length == 'h' ? 2 : c.length == 0 ? sizeof(int) : sizeof(long long);
        } else if (strchr("aAeEfFgG", k)) {
            c.letter = 'f';
            c.each = c.length == 'l' ? sizeof(double) : c.length == 'L' ? sizeof(long double) : sizeof(float);
        } else if (strchr("csCS[", k)) {
            c.letter = static_cast<char>(tolower(k));
            c.each = c.length == 'l' ? sizeof(wchar_t) : 1;
            if (k == '[') {
                size_t open = j++;
                if (format[j] == '^') ++j;
                if (format[j] == ']') ++j;
                while (format[j] && format[j] != ']') ++j;
                if (!format[j]) {
                    why = "a scan set without its ']'";
                    return false;
                }
                c.set.assign(format + open, format + j + 1);
            }
        } else if (k == 'p') {
            c.letter = 'p';
            c.each = sizeof(void*);
        } else {
            why = "unknown conversion";
            return false;
        }
        c.end = j + 1;
        out.push_back(c);
        i = j;
    }
    return true;
}

// The bytes a conversion writes at most, or 0 for a text whose length the
// input decides (no width).
size_t scan_bytes(const scan_conversion& c)
{
    if (c.allocates) return sizeof(char*);
    if (c.letter == 'c') return count_bytes(c.width ? c.width : 1, c.each);
    if (c.letter == 's' || c.letter == '[') return c.width ? count_bytes(c.width + 1, c.each) : 0;
    return c.each;
}

// The input of a scan: a text from a position on, or a stream.
struct scan_input {
    const char* text;                     // null: the stream
    size_t at;
    FILE* stream;

    int next() const
    {
        if (text) return text[at] ? static_cast<unsigned char>(text[at]) : EOF;
        int c = fgetc(stream);
        if (c != EOF) ungetc(c, stream);
        return c;
    }
};

// Would conversion c have read character ch too?
bool continues(const scan_conversion& c, int ch)
{
    if (ch == EOF) return false;
    if (c.letter == 's') return !isspace(ch);
    char one[2] = {static_cast<char>(ch), 0}, got[2];
    std::string probe = "%1";
    probe += c.set;
    return sscanf(one, probe.c_str(), got) == 1;
}

// Writes the count of a user's "%n" in the type its length gives.
void store_count(const scan_conversion& c, long long n)
{
    switch (c.length) {
    case 'H': *static_cast<signed char*>(c.to) = static_cast<signed char>(n); break;
    case 'h': *static_cast<short*>(c.to) = static_cast<short>(n); break;
    case 0: *static_cast<int*>(c.to) = static_cast<int>(n); break;
    default: *static_cast<long long*>(c.to) = n;
    }
}

// The scan, one directive at a time: each piece is the text before a
// conversion, the conversion (with the width of its array when the input
// decides its length) and a "%n" that says how far it read. A text that
// filled its array and goes on ends the script. The value is the scan's:
// the conversions assigned, or EOF when the input ended before any.
int scan_in_pieces(const char* fn, const char* format, std::vector<scan_conversion>& convs, scan_input in)
{
    int assigned = 0;
    size_t from = 0;
    long long total = 0;
    for (scan_conversion& c : convs) {
        std::string piece(format + from, format + c.start);
        const size_t room_chars = c.room;
        if (c.letter == 'n') {
            piece += "%n";
        } else if (room_chars) {
            piece += '%';
            piece += std::to_string(room_chars - 1);
            piece.append(format + c.start + 1, format + c.end);
            piece += "%n";
        } else {
            piece.append(format + c.start, format + c.end);
            piece += "%n";
        }
        from = c.end;
        int read = -1, r;
        void* first = c.letter == 'n' || !c.assigns ? static_cast<void*>(&read) : c.to;
        void* second = first == &read ? nullptr : &read;
        if (in.text) r = sscanf(in.text + in.at, piece.c_str(), first, second);
        else r = fscanf(in.stream, piece.c_str(), first, second);
        if (read < 0) return r == EOF && !assigned ? EOF : assigned;
        if (c.letter == 'n' && c.assigns) store_count(c, total + read);
        else if (c.assigns) ++assigned;
        total += read;
        if (in.text) in.at += static_cast<size_t>(read);
        if (room_chars) {
            size_t got = c.each == 1 ? strlen(static_cast<char*>(c.to)) : wcslen(static_cast<wchar_t*>(c.to));
            if (got + 1 == room_chars && continues(c, in.next())) {
                char why[96];
                snprintf(why, sizeof why, "a word longer than the array (%zu characters)", room_chars - 1);
                refuse_text(fn, why);
            }
        }
    }
    // the text after the last conversion is matched too (a stream moves on)
    if (!in.text && format[from]) {
        std::string rest = format + from;
        rest += "%n";
        int read = -1;
        fscanf(in.stream, rest.c_str(), &read);
    }
    return assigned;
}

// Checks every destination; returns true when the scan must go in pieces.
bool check_scan(const char* fn, const char* format, std::vector<scan_conversion>& convs, va_list ap)
{
    const char* why = nullptr;
    if (!format) refuse_text(fn, "the format can't be NULL");
    if (!parse_scan_format(format, convs, why)) refuse_text(fn, why);
    bool pieces = false;
    for (scan_conversion& c : convs) {
        if (!c.assigns) continue;
        c.to = va_arg(ap, void*);
        if (!c.to) refuse_text(fn, "a destination is NULL");
        if (size_t bytes = scan_bytes(c)) {
            check(fn, c.to, bytes);
        } else {
            // a text needs room for a character and its end
            check(fn, c.to, 2 * c.each);
            size_t chars = room_at(c.to).bytes / c.each;
            if (chars <= static_cast<size_t>(INT_MAX)) {
                c.room = chars;
                pieces = true;
            }
        }
    }
    // the arrays the call named held for the checks only
    forget_call_hints();
    return pieces;
}

// A scan with its destinations checked: in pieces when a text conversion
// reads into known room, else as the C library scans.
int checked_scan(const char* fn, const char* format, scan_input in, va_list ap)
{
    std::vector<scan_conversion> convs;
    va_list again;
    va_copy(again, ap);
    bool pieces = check_scan(fn, format, convs, ap);
    int r = pieces    ? scan_in_pieces(fn, format, convs, in)
            : in.text ? vsscanf(in.text, format, again)
                      : vfscanf(in.stream, format, again);
    va_end(again);
    return r;
}

struct checked_row {
    checked_write row;
    const void* function;
};

template <class F> const void* address(F* f) { return reinterpret_cast<const void*>(f); }

const checked_row checked_rows[] = {
    {{"memset", noted_args::first}, address(w_memset)},
    {{"memcpy", noted_args::first}, address(w_memcpy)},
    {{"memmove", noted_args::first}, address(w_memmove)},
    {{"strcpy", noted_args::first}, address(w_strcpy)},
    {{"strncpy", noted_args::first}, address(w_strncpy)},
    {{"strcat", noted_args::first}, address(w_strcat)},
    {{"strncat", noted_args::first}, address(w_strncat)},
    {{"sprintf", noted_args::first}, address(w_sprintf)},
    {{"snprintf", noted_args::first}, address(w_snprintf)},
    {{"fgets", noted_args::first}, address(w_fgets)},
    {{"fread", noted_args::first}, address(w_fread)},
    {{"getcwd", noted_args::first}, address(w_getcwd)},
    {{"strftime", noted_args::first}, address(w_strftime)},
    {{"qsort", noted_args::first}, address(w_qsort)},
    {{"bsearch", noted_args::first}, address(w_bsearch)},
    {{"strtok", noted_args::first}, address(w_strtok)},
    {{"mktime", noted_args::first}, address(w_mktime)},
    {{"time", noted_args::first}, address(w_time)},
    {{"frexp", noted_args::second}, address(w_frexp)},
    {{"modf", noted_args::second}, address(w_modf)},
    {{"strtod", noted_args::second}, address(w_strtod)},
    {{"strtol", noted_args::second}, address(w_strtol)},
    {{"strtoul", noted_args::second}, address(w_strtoul)},
    {{"sscanf", noted_args::all}, address(checked_sscanf)},
    {{"fscanf", noted_args::all}, address(checked_fscanf)},
};

// Bound without a macro of the prelude: they note no arrays, and so leave
// the arrays noted for a call whose arguments hold them.
const checked_row given_rows[] = {
    {{"gmtime", noted_args::first}, address(w_gmtime)},
    {{"localtime", noted_args::first}, address(w_localtime)},
    {{"ctime", noted_args::first}, address(w_ctime)},
    {{"asctime", noted_args::first}, address(w_asctime)},
};

}  // namespace

// The scans run their checks under a guard of their own: a refusal unwinds
// the lists and texts the scan holds before it jumps back to the script.
int checked_sscanf(const char* text, const char* format, ...)
{
    if (!text) refuse_text("sscanf", "the text can't be NULL");
    va_list ap;
    va_start(ap, format);
    int r = guarded([&] { return checked_scan("sscanf", format, scan_input{text, 0, nullptr}, ap); });
    va_end(ap);
    return r;
}

int checked_fscanf(FILE* f, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int r = guarded([&] { return checked_scan("fscanf", format, scan_input{nullptr, 0, f}, ap); });
    va_end(ap);
    return r;
}

void bind_checked_writes(cs_engine& e)
{
    strtok_rest = nullptr;
    for (const checked_row& r : checked_rows) e.add_symbol(r.row.name, entry_stub(r.function));
    for (const checked_row& r : given_rows) e.add_symbol(r.row.name, entry_stub(r.function));
}

const checked_write* checked_writes()
{
    static checked_write rows[std::size(checked_rows) + 1] = {};
    if (!rows[0].name)
        for (size_t i = 0; i < std::size(checked_rows); ++i) rows[i] = checked_rows[i].row;
    return rows;
}
