// The functions of the C library that write into memory a script hands
// them, in versions that first check the count against the room at the
// destination (safemem.h: a tracked block, else the script's own stack
// frames or compiled data). A write that does not fit ends the script
// through the error path before a byte is written, so that it never
// overruns the program's heap or stack. Scanning functions (sscanf, fscanf)
// with "%s" cannot be bounded and are left as they are.
#include "cscript/checked_writes.h"
#include "cscript/cscript.h"
#include "cscript/engine.h"
#include "cscript/guard.h"
#include "cscript/safemem.h"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace {

void refuse(const char* fn, const void* p, size_t bytes)
{
    note_checked_call_line();
    guarded([&] { need_room(fn, p, bytes); });
}

inline void check(const char* fn, const void* p, size_t bytes)
{
    if (bytes && !room_for(p, bytes)) refuse(fn, p, bytes);
}

void* w_memset(void* p, int c, size_t n)
{
    check("memset", p, n);
    return memset(p, c, n);
}

void* w_memcpy(void* to, const void* from, size_t n)
{
    check("memcpy", to, n);
    return memcpy(to, from, n);
}

void* w_memmove(void* to, const void* from, size_t n)
{
    check("memmove", to, n);
    return memmove(to, from, n);
}

char* w_strcpy(char* to, const char* from)
{
    check("strcpy", to, strlen(from) + 1);
    return strcpy(to, from);
}

char* w_strncpy(char* to, const char* from, size_t n)
{
    check("strncpy", to, n);
    return strncpy(to, from, n);
}

char* w_strcat(char* to, const char* from)
{
    size_t at = strlen(to);
    check("strcat", to, at + strlen(from) + 1);
    return strcat(to, from);
}

char* w_strncat(char* to, const char* from, size_t n)
{
    size_t at = strlen(to), add = strnlen(from, n);
    check("strncat", to, at + add + 1);
    return strncat(to, from, n);
}

int w_sprintf(char* to, const char* format, ...)
{
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    if (n >= 0) check("sprintf", to, static_cast<size_t>(n) + 1);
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
    if (n >= 0 && size) check("snprintf", to, static_cast<size_t>(n) + 1 < size ? static_cast<size_t>(n) + 1 : size);
    int r = vsnprintf(to, size, format, again);
    va_end(again);
    return r;
}

char* w_fgets(char* to, int n, FILE* f)
{
    if (n > 0) check("fgets", to, static_cast<size_t>(n));
    return fgets(to, n, f);
}

size_t w_fread(void* to, size_t size, size_t count, FILE* f)
{
    if (size) check("fread", to, count_bytes(count, size));
    return fread(to, size, count, f);
}

char* w_getcwd(char* to, size_t size)
{
    if (to) check("getcwd", to, size);
    return getcwd(to, size);
}

size_t w_strftime(char* to, size_t size, const char* format, const struct tm* t)
{
    check("strftime", to, size);
    return strftime(to, size, format, t);
}

void w_qsort(void* base, size_t count, size_t size, int (*compare)(const void*, const void*))
{
    if (size) check("qsort", base, count_bytes(count, size));
    qsort(base, count, size, compare);
}

struct checked_row {
    const char* name;
    const void* function;
};

const checked_row checked_rows[] = {
    {"memset", reinterpret_cast<const void*>(w_memset)},
    {"memcpy", reinterpret_cast<const void*>(w_memcpy)},
    {"memmove", reinterpret_cast<const void*>(w_memmove)},
    {"strcpy", reinterpret_cast<const void*>(w_strcpy)},
    {"strncpy", reinterpret_cast<const void*>(w_strncpy)},
    {"strcat", reinterpret_cast<const void*>(w_strcat)},
    {"strncat", reinterpret_cast<const void*>(w_strncat)},
    {"sprintf", reinterpret_cast<const void*>(w_sprintf)},
    {"snprintf", reinterpret_cast<const void*>(w_snprintf)},
    {"fgets", reinterpret_cast<const void*>(w_fgets)},
    {"fread", reinterpret_cast<const void*>(w_fread)},
    {"getcwd", reinterpret_cast<const void*>(w_getcwd)},
    {"strftime", reinterpret_cast<const void*>(w_strftime)},
    {"qsort", reinterpret_cast<const void*>(w_qsort)},
};

}  // namespace

void bind_checked_writes(cs_engine& e)
{
    for (const checked_row& r : checked_rows) e.add_symbol(r.name, r.function);
}

const char* const* checked_write_names()
{
    static const char* names[std::size(checked_rows) + 1] = {};
    if (!names[0])
        for (size_t i = 0; i < std::size(checked_rows); ++i) names[i] = checked_rows[i].name;
    return names;
}
