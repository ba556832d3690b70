// Opening files for reading by name: folders refused, a leading byte-order
// mark of a text file passed over. Command files read through the input stack
// drop the mark from their first block (input.cpp), which also serves pipes.
#include "shell/infile.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool starts_with_byte_order_mark(const char* text, size_t n)
{
    return n >= BYTE_ORDER_MARK_SIZE && !memcmp(text, "\xEF\xBB\xBF", BYTE_ORDER_MARK_SIZE);
}

FILE* open_for_reading(const char* name, bool text)
{
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    int failure = 0;
    if (fstat(fd, &st)) failure = errno;
    else if (S_ISDIR(st.st_mode)) failure = EISDIR;
    else if (text && S_ISREG(st.st_mode)) {
        // looked at in place, so that a file without the mark is read whole
        char head[BYTE_ORDER_MARK_SIZE];
        ssize_t got = pread(fd, head, sizeof head, 0);
        if (got > 0 && starts_with_byte_order_mark(head, static_cast<size_t>(got)) &&
            lseek(fd, static_cast<off_t>(BYTE_ORDER_MARK_SIZE), SEEK_SET) < 0)
            failure = errno;
    }
    FILE* f = failure ? nullptr : fdopen(fd, "rb");
    if (!f) {
        if (!failure) failure = errno;
        close(fd);
        errno = failure;
    }
    return f;
}

bool is_folder(const char* name)
{
    struct stat st;
    return !stat(name, &st) && S_ISDIR(st.st_mode);
}

const char* folder_note(const char* name) { return is_folder(name) ? "(it is a folder)" : nullptr; }
