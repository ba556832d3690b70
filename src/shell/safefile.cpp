// Writing files through a temporary name: make it (mkstemp, beside the final
// name), copy an old file to go on from, and the rename that makes the new
// file visible only when it is whole. Files written at their name, a whole
// addition at a time. The holds of open writers on their files.
#include "shell/safefile.h"
#include "shell/errors.h"
#include "shell/state_block.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// --- holds ------------------------------------------------------------------------------------------

namespace {

struct file_key {
    dev_t dev = 0;
    ino_t ino = 0;
    bool known = false;
    bool same(const file_key& o) const { return known && o.known && dev == o.dev && ino == o.ino; }
};

// A file as the holds compare it: the file at the name (when one is there)
// and the folder with the last part of the name.
struct file_place {
    file_key file, folder;
    std::string base;
    bool same(const file_place& o) const
    {
        return file.same(o.file) || (folder.same(o.folder) && !base.empty() && base == o.base);
    }
};

struct file_hold {
    int number;
    file_place place;
    const char* holder;
    std::string temp;                     // a temporary file's path, whose commit ends the hold
};

file_key key_of(const struct stat& st) { return {st.st_dev, st.st_ino, true}; }

// The file at name itself: a link at the name is no other file (no writer
// writes through one), but a link among the folders leading to it is followed.
file_place place_of(const char* name, int fd = -1)
{
    file_place p;
    struct stat st;
    if ((fd >= 0 && !fstat(fd, &st)) || !lstat(name, &st)) p.file = key_of(st);
    const char* slash = strrchr(name, '/');
    std::string folder = !slash ? "." : slash == name ? "/" : std::string(name, static_cast<size_t>(slash - name));
    p.base = slash ? slash + 1 : name;
    if (!stat(folder.c_str(), &st)) p.folder = key_of(st);
    return p;
}

std::vector<file_hold> holds;
int last_hold = 0;

// Holds go with the rest of the program's state (a test's fresh start).
[[maybe_unused]] const bool holds_registered = register_state_block([](reset_rows rows) {
    if (rows == reset_rows::all) holds.clear();
});

int add_hold(file_place place, const char* holder, const char* temp)
{
    holds.push_back({++last_hold, std::move(place), holder, temp ? temp : ""});
    return last_hold;
}

void release_temporary_hold(const char* temp)
{
    if (!*temp) return;
    for (size_t i = 0; i < holds.size(); ++i)
        if (holds[i].temp == temp) {
            holds.erase(holds.begin() + static_cast<long>(i));
            return;
        }
}

}  // namespace

const char* holder_of(const char* name, int except)
{
    if (holds.empty()) return nullptr;
    file_place p = place_of(name);
    for (const file_hold& h : holds)
        if (h.number != except && h.place.same(p)) return h.holder;
    return nullptr;
}

void refuse_held(const char* name, int except)
{
    if (const char* holder = holder_of(name, except))
        errmsg("Can't open file", name, std::string("(it is open as ") + holder + ")");
}

int hold_file(const char* name, const char* holder, int fd)
{
    return add_hold(place_of(name, fd), holder, nullptr);
}

void release_hold(int hold)
{
    for (size_t i = 0; i < holds.size(); ++i)
        if (holds[i].number == hold) {
            holds.erase(holds.begin() + static_cast<long>(i));
            return;
        }
}

// What a writer that makes a temporary file holds the name as.
static const char* const TEMPORARY_HOLDER = "an output file being written";

// --- temporary files ---------------------------------------------------------------------------------

FILE* open_temporary(const char* name, const char* mode, char* temp, size_t size)
{
    if (!size) return nullptr;
    *temp = 0;
    if (holder_of(name)) {
        errno = EBUSY;
        return nullptr;
    }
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
        return nullptr;
    }
    add_hold(place_of(name), TEMPORARY_HOLDER, temp);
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
    release_temporary_hold(temp);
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
    release_temporary_hold(temp);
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

bool safe_output::open(const char* final_name, const char* mode, const char* holder)
{
    discard();
    if (holder_of(final_name)) {
        errno = EBUSY;
        return false;
    }
    name = final_name;
    // a device or a pipe at the name (/dev/null, a named pipe) is written
    // as it is: a file renamed over it would take its place
    if (is_device_or_pipe(final_name)) {
        temp.clear();
        f = fopen(final_name, mode);
    } else {
        temp.assign(name.size() + TEMP_SUFFIX, '\0');
        f = open_temporary(final_name, mode, temp.data(), temp.size());
        temp.resize(strlen(temp.c_str()));
        // held as this writer, not as a temporary file
        release_temporary_hold(temp.c_str());
    }
    if (f) hold = hold_file(final_name, holder);
    return f != nullptr;
}

bool safe_output::commit()
{
    if (!f) return true;
    release_hold(hold);
    hold = 0;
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
    release_hold(hold);
    hold = 0;
    discard_temporary(f, temp.c_str());
    f = nullptr;
    temp.clear();
}

FILE* open_at_name(const char* name, bool append)
{
    struct stat st;
    bool there = !lstat(name, &st);
    if (there && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
        int fd = open(name, O_WRONLY | O_APPEND | O_CLOEXEC);
        FILE* f = fd < 0 ? nullptr : fdopen(fd, "a");
        if (fd >= 0 && !f) close(fd);
        return f;
    }
    if (there && (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1))) {
        // the name becomes a file of its own; what the link led to stays
        char temp[4096 + TEMP_SUFFIX];
        FILE* copy = append ? copy_to_temporary(name, temp, sizeof temp) : nullptr;
        if (copy) {
            if (!commit_temporary(copy, temp, name)) return nullptr;
        } else if (unlink(name)) {
            return nullptr;
        }
    }
    int fd = open(name, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    int failure = 0;
    if (fstat(fd, &st)) failure = errno;
    else if (S_ISDIR(st.st_mode)) failure = EISDIR;
    else if (S_ISREG(st.st_mode) && st.st_nlink > 1) failure = EMLINK;
    else if (!append && S_ISREG(st.st_mode) && ftruncate(fd, 0)) failure = errno;
    FILE* f = failure ? nullptr : fdopen(fd, "a+");
    if (!f) {
        if (!failure) failure = errno;
        close(fd);
        errno = failure;
    }
    return f;
}

addition_lock::addition_lock(int file)
{
    struct stat st;
    if (fstat(file, &st) || !S_ISREG(st.st_mode)) return;
    // a run holds the lock only while it writes one addition
    for (int tries = 0; tries < 10000; ++tries) {
        if (!flock(file, LOCK_EX | LOCK_NB)) {
            fd = file;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return;
        usleep(1000);
    }
}

addition_lock::~addition_lock()
{
    if (fd >= 0) flock(fd, LOCK_UN);
}

bool write_whole(int fd, const char* text, size_t size)
{
    while (size) {
        ssize_t n = write(fd, text, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        text += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
