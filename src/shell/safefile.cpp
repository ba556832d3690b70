// Writing files through a temporary name: open, copy an old file to go on
// from, and the rename that makes the new file visible only when it is whole.
#include "shell/safefile.h"
#include <unistd.h>

std::string temporary_name(const char* name) { return std::string(name) + ".tmp"; }

FILE* open_temporary(const char* name, const char* mode) { return fopen(temporary_name(name).c_str(), mode); }

bool copy_to_temporary(const char* name)
{
    FILE* in = fopen(name, "rb");
    if (!in) return false;
    FILE* out = open_temporary(name, "wb");
    bool ok = out != nullptr;
    char buffer[65536];
    size_t n;
    while (ok && (n = fread(buffer, 1, sizeof buffer, in)) > 0) ok = fwrite(buffer, 1, n, out) == n;
    ok = ok && !ferror(in);
    fclose(in);
    if (out && fclose(out)) ok = false;
    if (!ok) remove(temporary_name(name).c_str());
    return ok;
}

bool commit_temporary(FILE* f, const char* name)
{
    std::string temporary = temporary_name(name);
    bool ok = !ferror(f) && !fflush(f) && !fsync(fileno(f));
    if (fclose(f)) ok = false;
    if (ok && rename(temporary.c_str(), name)) ok = false;
    if (!ok) remove(temporary.c_str());
    return ok;
}

void discard_temporary(FILE* f, const char* name)
{
    if (f) fclose(f);
    remove(temporary_name(name).c_str());
}
