// "forfiles" and "killfiles": the block of a file loop is copied once into
// scripting memory (script/swapblock.h) and run through the shell's block
// runner for every directory entry that matches the pattern. The entry name
// reaches the block only through "$curfile" (script/subst.cpp), so names the
// scripting reader would read as anything but plain text are never offered.
#include "script/forfiles.h"
#include "script/macro.h"
#include "script/swapblock.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

bool forfiles_name_ok(const char* name)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        unsigned char c = *p;
        if (c < ' ' || c == 127) return false;
        if (strchr("\"#$'%;@", c)) return false;
    }
    return true;
}

namespace {

// The open directory; closed however the loop ends.
struct directory {
    DIR* d = nullptr;
    ~directory()
    {
        if (d) closedir(d);
    }
};

// What the loop gives back when it ends, also when an error abandons it:
// "$curfile" and "curisdir" of the enclosing loop are then seen again.
struct current_file_saver {
    char name[CURFILE_SIZE];
    int isdir = curfileisdir;
    bool done = false;
    current_file_saver() { memcpy(name, curfileis, sizeof name); }
    void restore()
    {
        memcpy(curfileis, name, sizeof name);
        curfileisdir = isdir;
        killfiles = 0;
        done = true;
    }
    ~current_file_saver()
    {
        if (!done) killfiles = 0;
    }
};

struct loop_pattern {
    char dir[CURFILE_SIZE] = {};          // the directory part; empty: the working directory
    char match[CURFILE_SIZE] = {};        // the pattern of entry names
    bool has_dir = false;
};

// Copies len bytes of text into a buffer of CURFILE_SIZE (the pattern was
// checked to fit).
void copy_part(char* to, const char* text, size_t len)
{
    if (len >= CURFILE_SIZE) len = CURFILE_SIZE - 1;
    memcpy(to, text, len);
    to[len] = 0;
}

// Splits the pattern at its last '/'. A pattern whose only '/' is its first
// character names the root directory.
void split_pattern(const char* word, loop_pattern& p)
{
    const char* slash = strrchr(word, '/');
    if (!slash) {
        copy_part(p.match, word, strlen(word));
        return;
    }
    p.has_dir = true;
    size_t len = static_cast<size_t>(slash - word);
    if (!len) copy_part(p.dir, "/", 1);
    else copy_part(p.dir, word, len);
    copy_part(p.match, slash + 1, strlen(slash + 1));
}

int entry_is_dir(DIR* d, const dirent* e)
{
    if (e->d_type == DT_DIR) return 4;
    if (e->d_type != DT_UNKNOWN) return 0;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW)) return 0;
    return S_ISDIR(st.st_mode) ? 4 : 0;
}

// The entry as the block sees it, into curfileis; false when it does not fit.
bool set_current_file(const loop_pattern& p, const char* name)
{
    int n;
    if (!p.has_dir) n = snprintf(curfileis, CURFILE_SIZE, "%s", name);
    else if (!strcmp(p.dir, "/")) n = snprintf(curfileis, CURFILE_SIZE, "/%s", name);
    else n = snprintf(curfileis, CURFILE_SIZE, "%s/%s", p.dir, name);
    if (n < 0 || n >= CURFILE_SIZE) return false;
    for (char* c = curfileis; *c; ++c)
        if (*c == ' ') *c = '^';
    return true;
}

}  // namespace

void forfilescom()
{
    script_checks();
    if (rdfilename() >= CURFILE_SIZE)
        myerr("File pattern for \"forfiles\" too long (max. %i characters)", CURFILE_SIZE - 1);
    loop_pattern pattern;
    split_pattern(cmdname, pattern);
    unsigned char menuing_was = menuing;
    char* block = copy_swap_block(swap_block_kind::files);
    swap_loop loop(block, swap_block_kind::files);
    if (macroreport) myp("Start checking files...\n");
    current_file_saver saved;
    killfiles = 0;
    int found = 0;
    bool warned_reserved = false, warned_long = false;
    {
        directory dir;
        dir.d = opendir(pattern.has_dir ? pattern.dir : ".");
        while (dir.d && !killfiles) {
            const dirent* e = readdir(dir.d);
            if (!e) break;
            const char* name = e->d_name;
            if (fnmatch(pattern.match, name, 0) || !strcmp(name, ".") || !strcmp(name, "..")) continue;
            if (!forfiles_name_ok(name)) {
                if (!warned_reserved) warnem("File names with # ' \" or $ will be skipped (they're reserved sigils)");
                warned_reserved = true;
                continue;
            }
            int isdir = entry_is_dir(dir.d, e);
            if (!set_current_file(pattern, name)) {
                if (!warned_long) warnem("File names longer than 159 characters will be skipped");
                warned_long = true;
                continue;
            }
            curfileisdir = isdir;
            ++found;
            allow_hold_for_forfiles = 1;
            if (!loop.run()) break;
        }
    }
    saved.restore();
    menuing = menuing_was;
    {
        int progress_was = doing_user_progress;
        doing_user_progress = 0;
        erdil_forgood();
        doing_user_progress = progress_was;
    }
    if (macroreport) myp("Finished checking files (%i found).\n", found);
}

void killfilescom()
{
    script_checks();
    killfiles = 1;
}
