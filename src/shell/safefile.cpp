// Writing files through a temporary name: make it (mkstemp, beside the final
// name), copy an old file to go on from, and the rename that makes the new
// file visible only when it is whole.
#include "shell/safefile.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FILE* open_temporary(const char* name, const char* mode, char* temp, size_t size)
{
    if (!size) return nullptr;
    *temp = 0;
    // a folder at the name would refuse the rename only once the file is whole
    struct stat st;
    if (!lstat(name, &st) && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    int n = snprintf(temp, size, "%s.XXXXXX", name);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        *temp = 0;
        errno = ENAMETOOLONG;
        return nullptr;
    }
    int fd = mkstemp(temp);
    if (fd < 0) {
        *temp = 0;
        return nullptr;
    }
    // mkstemp makes the file for its owner only; the file it replaces gets the
    // permissions any new file of the user gets
    mode_t mask = umask(0);
    umask(mask);
    FILE* f = fchmod(fd, 0666 & ~mask) ? nullptr : fdopen(fd, mode);
    if (!f) {
        close(fd);
        unlink(temp);
        *temp = 0;
    }
    return f;
}

FILE* copy_to_temporary(const char* name, char* temp, size_t size)
{
    FILE* in = fopen(name, "rb");
    if (!in) return nullptr;
    FILE* out = open_temporary(name, "w+b", temp, size);
    bool ok = out != nullptr;
    char buffer[65536];
    size_t n;
    while (ok && (n = fread(buffer, 1, sizeof buffer, in)) > 0) ok = fwrite(buffer, 1, n, out) == n;
    ok = ok && !ferror(in) && !fflush(out);
    fclose(in);
    if (!ok) {
        discard_temporary(out, temp);
        return nullptr;
    }
    rewind(out);
    return out;
}

// A device or a named pipe at the name (/dev/null, a pipe a reader waits on):
// renaming over it would put a plain file in its place, so it is written.
static bool is_device_or_pipe(const char* name)
{
    struct stat st;
    return lstat(name, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
}

// Copies the whole temporary into the device or pipe at name.
static bool copy_into_device(const char* temp, const char* name)
{
    FILE* in = fopen(temp, "rb");
    if (!in) return false;
    FILE* out = fopen(name, "wb");
    bool ok = out != nullptr;
    char buffer[65536];
    size_t n;
    while (ok && (n = fread(buffer, 1, sizeof buffer, in)) > 0) ok = fwrite(buffer, 1, n, out) == n;
    ok = ok && !ferror(in);
    fclose(in);
    if (out && fclose(out)) ok = false;
    return ok;
}

bool commit_temporary(FILE* f, const char* temp, const char* name)
{
    bool ok = !ferror(f) && !fflush(f) && !fsync(fileno(f));
    if (fclose(f)) ok = false;
    if (ok && is_device_or_pipe(name)) {
        ok = copy_into_device(temp, name);
        unlink(temp);
        return ok;
    }
    if (ok && rename(temp, name)) ok = false;
    if (!ok) unlink(temp);
    return ok;
}

void discard_temporary(FILE* f, const char* temp)
{
    if (f) fclose(f);
    if (*temp) unlink(temp);
}

FILE* create_fresh_file(const char* name, const char* mode)
{
    if (unlink(name) && errno != ENOENT) return nullptr;
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, mode);
    if (!f) {
        close(fd);
        unlink(name);
    }
    return f;
}

FILE* open_in_place(const char* name, bool append)
{
    // not truncated at open: a file with other names must stay as it is
    int flags = (append ? O_RDWR | O_APPEND : O_WRONLY) | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(name, flags, 0666);
    if (fd < 0) return nullptr;
    struct stat st;
    int failure = 0;
    if (fstat(fd, &st)) failure = errno;
    else if (S_ISREG(st.st_mode) && st.st_nlink > 1) failure = EMLINK;
    else if (!append && S_ISREG(st.st_mode) && ftruncate(fd, 0)) failure = errno;
    FILE* f = failure ? nullptr : fdopen(fd, append ? "a+" : "w");
    if (!f) {
        if (!failure) failure = errno;
        close(fd);
        errno = failure;
    }
    return f;
}

bool safe_output::open(const char* final_name, const char* mode)
{
    discard();
    name = final_name;
    // a device or a pipe at the name (/dev/null, a named pipe) is written
    // as it is: a file renamed over it would take its place
    if (is_device_or_pipe(final_name)) {
        temp.clear();
        f = fopen(final_name, mode);
        return f != nullptr;
    }
    temp.assign(name.size() + TEMP_SUFFIX, '\0');
    f = open_temporary(final_name, mode, temp.data(), temp.size());
    temp.resize(strlen(temp.c_str()));
    return f != nullptr;
}

bool safe_output::commit()
{
    if (!f) return true;
    bool ok;
    if (temp.empty()) {
        ok = !ferror(f) && !fflush(f);
        if (fclose(f)) ok = false;
    } else {
        ok = commit_temporary(f, temp.c_str(), name.c_str());
    }
    f = nullptr;
    temp.clear();
    return ok;
}

void safe_output::discard()
{
    if (!f) return;
    discard_temporary(f, temp.c_str());
    f = nullptr;
    temp.clear();
}
