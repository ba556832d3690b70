// Tree files: "tsave" opens, appends to and closes the tree file (text or
// compact), "save" writes trees or the tag tree into it. A text tree file is a
// command file: a "tread" command holding the trees, ended by "proc-;". The
// compact records are encoded by compact.cpp; automatic saving of search
// results is the search module's.
#include "trees/treefile.h"
#include "data/data.h"
#include "data/outnames.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "data/scopes.h"
#include "shell/screen.h"
#include "shell/safefile.h"
#include "shell/settings.h"
#include "shell/tokens.h"
#include "trees/compact.h"
#include "trees/tags.h"
#include "trees/treebuf.h"
#include "trees/treemodel.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static const char* const CLOSING_TEXT = ";\nproc-;\n";

// --- tree text --------------------------------------------------------------------------------------

// A taxon's name in a tree file: cut after max_namesize_on_output
// characters, or (below 0) before a '@' or "____".
static std::string tree_file_name(int t)
{
    const char* name = taxname[t];
    size_t len = strlen(name), cut = len;
    if (max_namesize_on_output < 0) {
        for (size_t i = 0; i < len; ++i)
            if (name[i] == '@' || (len - i >= 4 && !strncmp(name + i, "____", 4))) {
                cut = i;
                break;
            }
    } else if (max_namesize_on_output > 0 && max_namesize_on_output < Namesize &&
               static_cast<size_t>(max_namesize_on_output) < len) {
        cut = static_cast<size_t>(max_namesize_on_output);
    }
    return std::string(name, cut);
}

void put_taxon(std::string& out, int t)
{
    if (usetaxnames && t < nt && taxname && taxname[t]) {
        std::string name = tree_file_name(t);
        out += tree_name_text(name.c_str(), name.size());
    } else {
        out += std::to_string(t);
    }
    out += ' ';
}

// Trees written by name (with active_only, the active taxa only) are refused
// when the cut makes two names one.
static void check_tree_file_names(bool active_only)
{
    if (!usetaxnames || !taxname) return;
    // "tread" takes names as written: no cleaning to compare
    refuse_repeated_names(names_written(tree_file_name, [&](int t) { return !active_only || taxact[t]; }), false);
}

static void put_tag(std::string& out, char** tags, int u)
{
    if (!tags || !tags[u][0]) return;
    out += '=';
    out += tag_text(tags[u], "*;", "");
    out += ' ';
}

// The tree as parenthetical text: descendants in increasing node number, taxa
// by name or number (or by numbers[] when given), tags after their nodes.
static void write_text(const short* tree, std::string& out, const short* numbers, char** tags, int start)
{
    char* mark = losegis();
    int top = tree[nt];
    int* first = lo_alloc<int>(static_cast<uint32_t>(top + 1));
    int* next = lo_alloc<int>(static_cast<uint32_t>(top + 1));
    int* last = lo_alloc<int>(static_cast<uint32_t>(top + 1));
    for (int j = 0; j < top; ++j) first[j] = next[j] = last[j] = -1;
    for (int j = 0; j < top; ++j) {
        if (j == nt || (j < nt && !tree[j])) continue;
        int a = tree[j];
        if (last[a] < 0) first[a] = j;
        else next[last[a]] = j;
        last[a] = j;
    }
    if (start < nt) {
        put_taxon(out, start);
        loset(mark);
        return;
    }
    int v = start, u = first[start];
    out += '(';
    for (;;) {
        if (u >= 0) {
            if (u < nt) {
                if (numbers) {
                    if (numbers[u] < 0) {
                        loset(mark);
                        errmsg("Cannot save tree as reduced: it contains some inactive taxa");
                    }
                    out += std::to_string(numbers[u]);
                    out += ' ';
                } else {
                    put_taxon(out, u);
                }
                put_tag(out, tags, u);
                u = next[u];
            } else {
                out += '(';
                v = u;
                u = first[u];
            }
            continue;
        }
        out += ')';
        put_tag(out, tags, v);
        if (v == start) break;
        u = next[v];
        v = tree[v];
    }
    loset(mark);
}

void tree_text(const short* tree, std::string& out, const short* numbers, int start)
{
    write_text(tree, out, numbers, nullptr, start);
}

// --- the open tree file ------------------------------------------------------------------------------

// The tree file is written at its name, one whole addition at a time (a tree
// with the separator before it, the heading of a new tree list, the closing
// text), each written out at once: the trees a run reports saved are in the
// file however the run ends, and a reader of the file finds every tree saved
// so far. The file is opened for appending (O_APPEND) and each addition is
// made under an exclusive lock, after a look at how the file ends: another
// run appending to the same file may have added trees, or closed the list
// (its closing text is then cut, and the list goes on). A failed addition is
// cut off again, so the file ends with the last whole tree.

// How a text tree file ends.
enum class text_end { empty, closed, separator, line, tree };

// What an addition is.
enum class tree_piece { tree, new_list, close, quit };

static const char* const QUIT_TEXT = ";\nproc/;\n";

static bool treefile_is_plain()
{
    struct stat st;
    return treefile && !fstat(fileno(treefile), &st) && S_ISREG(st.st_mode);
}

// The last bytes of the file (at most 9, which the closing texts take) and
// its size; for a device or pipe, what this run wrote last.
static std::string file_tail(int fd, off_t& size)
{
    struct stat st;
    if (fstat(fd, &st) || !S_ISREG(st.st_mode)) {
        size = -1;
        return treefile_last;
    }
    size = st.st_size;
    char tail[9];
    off_t from = size > 9 ? size - 9 : 0;
    ssize_t got = pread(fd, tail, static_cast<size_t>(size - from), from);
    return std::string(tail, got > 0 ? static_cast<size_t>(got) : 0);
}

static bool ends_with(const std::string& s, const char* end)
{
    size_t n = strlen(end);
    return s.size() >= n && !s.compare(s.size() - n, n, end);
}

static text_end how_text_ends(const std::string& tail, off_t size)
{
    if (!size || tail.empty()) return text_end::empty;
    if (ends_with(tail, CLOSING_TEXT) || ends_with(tail, QUIT_TEXT)) return text_end::closed;
    if (ends_with(tail, "*\n")) return text_end::separator;
    // tree texts end without a line end; the heading line ends with one
    return tail.back() == '\n' ? text_end::line : text_end::tree;
}

static std::string text_header() { return std::string("tread 'tree(s) from VUK, for data in ") + dataname + "'\n"; }

// Adds one piece (body: the tree's text or record) at the end of the open
// file. Empty when it was written whole; otherwise the reason, and the file is
// cut back to what it held before.
static std::string add_piece(tree_piece what, const std::string& body)
{
    int fd = fileno(treefile);
    // within one "save" the lock is held and the end of the file known
    std::optional<addition_lock> lock;
    if (!treefile_batch) lock.emplace(fd);
    off_t size;
    std::string tail = treefile_batch && treefile_end >= 0 ? (size = treefile_end, std::string(treefile_last)) : file_tail(fd, size);
    size_t cut = 0;
    std::string out;
    if (!tsavemode) {
        // a compact file emptied by another run gets its count again
        if (what == tree_piece::tree) out = (size == 0 ? compact_header() : "") + body;
    } else {
        text_end end = how_text_ends(tail, size);
        if (end == text_end::closed && what != tree_piece::close && what != tree_piece::quit) cut = strlen(CLOSING_TEXT);
        if (end == text_end::separator && what != tree_piece::tree) cut = 2;
        bool has_tree = end == text_end::tree || end == text_end::closed || (end == text_end::separator && cut);
        switch (what) {
        case tree_piece::tree:
            out = end == text_end::empty ? text_header() : has_tree ? "*\n" : "";
            out += body;
            break;
        case tree_piece::new_list:
            out = end == text_end::empty ? text_header() : ";\n\n" + text_header();
            break;
        case tree_piece::close:
            if (end == text_end::tree || end == text_end::separator) out = CLOSING_TEXT;
            break;
        case tree_piece::quit:
            if (end != text_end::empty && end != text_end::closed) out = QUIT_TEXT;
            break;
        }
    }
    if (out.empty()) return "";
    // a text cut off (another run's closing text) is put back when the
    // addition fails
    std::string cut_text = cut ? tail.substr(tail.size() - cut) : "";
    if (cut && size >= 0 && ftruncate(fd, size - static_cast<off_t>(cut))) return strerror(errno);
    if (write_whole(fd, out.data(), out.size())) {
        std::string last = tail.substr(0, tail.size() - cut) + out;
        snprintf(treefile_last, sizeof treefile_last, "%s", last.substr(last.size() > 9 ? last.size() - 9 : 0).c_str());
        treefile_end = size >= 0 ? size - static_cast<off_t>(cut) + static_cast<off_t>(out.size()) : -1;
        return "";
    }
    treefile_end = -1;
    std::string reason = strerror(errno);
    if (size >= 0 && !ftruncate(fd, size - static_cast<off_t>(cut)) && cut)
        write_whole(fd, cut_text.data(), cut_text.size());
    return reason;
}

// The file at the tree file's name is still the open file (its folder may
// have been removed, or another file put in its place). A folder that could
// not be opened to look in is taken as it is.
static bool treefile_at_name()
{
    if (!treefile_is_plain() || treefile_folder < 0) return true;
    const char* slash = strrchr(treefilename, '/');
    const char* base = slash ? slash + 1 : treefilename;
    struct stat at, open_file;
    return !fstat(fileno(treefile), &open_file) && !fstatat(treefile_folder, base, &at, AT_SYMLINK_NOFOLLOW) &&
           at.st_dev == open_file.st_dev && at.st_ino == open_file.st_ino;
}

// The failure of the open tree file: what went wrong, and what the file holds.
static std::string treefile_failure(const std::string& reason)
{
    std::string count = std::to_string(saved_trees);
    if (reason.empty())
        return std::string(treefilename) + " (the file is no longer at its name); the " + count +
               " trees saved to it are lost";
    return std::string(treefilename) + " (" + reason + "); the file holds the " + count + " trees saved to it";
}

// One "save": the file's lock is held from its first tree to its last, so
// that its trees follow each other and the end of the file need not be read
// again for each (each tree is still written out at once).
namespace {
struct treefile_save_batch {
    addition_lock lock;
    treefile_save_batch() : lock(fileno(treefile))
    {
        treefile_end = -1;
        treefile_batch = 1;
    }
    ~treefile_save_batch()
    {
        treefile_batch = 0;
        treefile_end = -1;
    }
    treefile_save_batch(const treefile_save_batch&) = delete;
    treefile_save_batch& operator=(const treefile_save_batch&) = delete;
};
}  // namespace

// Adds a tree to the open file: an error when it could not be written (the
// file then ends with the tree before it).
void add_tree_to_file(const std::string& body)
{
    std::string reason = add_piece(tree_piece::tree, body);
    if (!reason.empty()) errmsg("Could not write to tree file", treefile_failure(reason));
    ++saved_trees;
}

static void check_treefile_at_name()
{
    if (!treefile_at_name()) errmsg("Could not write to tree file", treefile_failure(""));
}

void treefile_new_list()
{
    if (!treefile) return;
    std::string reason = add_piece(tree_piece::new_list, "");
    if (!reason.empty()) lost_output("Could not write to tree file", treefile_failure(reason));
}

static void write_text_tree(const short* tree, const short* numbers)
{
    std::string text;
    write_text(tree, text, numbers, nullptr, nt);
    add_tree_to_file(text);
}

void savetree(const short* tree) { write_text_tree(tree, nullptr); }

void red_savetree(const short* tree) { write_text_tree(tree, htulist); }

void save_ttag_as_parents()
{
    if (!txtdatin) errmsg("No tags to save");
    check_tree_file_names(false);
    check_treefile_at_name();
    std::string text;
    write_text(txtr, text, nullptr, txtrmsg, nt);
    add_tree_to_file(text);
    check_treefile_at_name();
}

// --- "tsave" ----------------------------------------------------------------------------------------

// Closes the open file, its folder and its hold.
static void drop_treefile()
{
    fclose(treefile);
    treefile = nullptr;
    if (treefile_folder >= 0) close(treefile_folder);
    treefile_folder = -1;
    release_hold(treefile_hold);
    treefile_hold = 0;
    saved_trees = 0;
}

// Ends the open file with the closing piece and closes it. Empty when all was
// written and the file is at its name; else the failure (treefile_failure).
static std::string finish_treefile(tree_piece closing)
{
    std::string reason = add_piece(closing, "");
    bool plain = treefile_is_plain();
    if (reason.empty() && plain && fsync(fileno(treefile))) reason = strerror(errno);
    if (reason.empty() && fflush(treefile)) reason = strerror(errno);
    std::string failure = !reason.empty() ? treefile_failure(reason) : !treefile_at_name() ? treefile_failure("") : "";
    drop_treefile();
    return failure;
}

// Closes the file: its line when it was written whole, else the error (an
// error, or lost output while a data set is replaced).
static void close_with_line(bool lost)
{
    int saved = saved_trees;
    std::string name = treefilename;
    std::string failure = finish_treefile(tree_piece::close);
    if (failure.empty()) {
        myp("Closing %s (with %i trees saved)\n", name.c_str(), saved);
        return;
    }
    if (lost) lost_output("Could not write to tree file", failure);
    else errmsg("Could not write to tree file", failure);
}

void close_treefile()
{
    if (treefile) close_with_line(false);
}

void close_treefile_for_new_data()
{
    if (treefile) close_with_line(true);
}

void quit_treefile()
{
    if (!treefile) return;
    std::string failure = finish_treefile(tree_piece::quit);
    if (!failure.empty()) lost_output("Could not write to tree file", failure);
}

void restart_tree_list()
{
    saved_trees = 0;
}

// Closes the file just opened and refuses it: nothing was written to it.
[[noreturn]] static void refuse_opened(const std::string& a, const std::string& b)
{
    drop_treefile();
    errmsg(a, b);
}

// Appending to a compact file: its count of taxa must be that of the data (a
// file emptied or new gets the count).
static void open_compact_append(int fd, const char* name)
{
    unsigned char b[6];
    ssize_t got = pread(fd, b, sizeof b, 0);
    if (got <= 0) return;
    long count = got >= 2 ? b[0] | b[1] << 8 : -1;
    if (!count) count = got == 6 ? static_cast<long>(b[2] | b[3] << 8 | b[4] << 16 | static_cast<unsigned long>(b[5]) << 24) : -1;
    if (count != nt)
        refuse_opened("Cannot append tree file.\n\nTrees in " + std::string(name) + " are for " + std::to_string(count) +
                          " taxa; current data set has " + std::to_string(nt),
                      "taxa");
}

// Appending to a text tree file of ours continues its last tree list: the
// next tree follows a separator (a closing text is cut off first), so every
// tree of the file is read by its one "tread". Any other file gets a new
// list after what it holds.
static bool is_our_text_file(int fd)
{
    char head[7];
    return pread(fd, head, 7, 0) == 7 && !memcmp(head, "tread '", 7);
}

static void open_treefile(bool text, bool append)
{
    const char* name = treefilename;
    refuse_held(name);
    treefile_last[0] = 0;
    FILE* f = open_at_name(name, append);
    if (!f)
        errmsg("Can't open file", name,
               errno == EISDIR ? "(it is a folder)" : errno == EMLINK ? "(it was given a second name)" : nullptr);
    treefile = f;
    tsavemode = text ? '*' : 0;
    saved_trees = 0;
    int fd = fileno(f);
    treefile_hold = hold_file(name, "the tree file", fd);
    const char* slash = strrchr(name, '/');
    std::string folder = !slash ? "." : slash == name ? "/" : std::string(name, static_cast<size_t>(slash - name));
    treefile_folder = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    off_t size;
    file_tail(fd, size);
    std::string reason;
    if (!text && append && size > 0) open_compact_append(fd, name);
    if (!text && size <= 0) reason = write_whole(fd, compact_header().data(), compact_header().size()) ? "" : strerror(errno);
    // a file of other text (or none) begins a new tree list
    if (text && (size <= 0 || !is_our_text_file(fd))) {
        std::string head = text_header();
        if (!write_whole(fd, head.data(), head.size())) reason = strerror(errno);
        else snprintf(treefile_last, sizeof treefile_last, "%s", "'\n");
    }
    if (!reason.empty()) refuse_opened("Can't open file", std::string(name) + " (" + reason + ")");
    spewem("Tree file:", name);
}

static void autosave_setting()
{
    int seconds = get_time_string();
    if (seconds < 0) seconds = 0;
    if (seconds && !rdfilename()) errmsg("Must give filename");
    refuse_words_left();
    // the two files are written at once, and refused while another writer
    // holds either
    if (seconds)
        for (const char* end : {"-1", "-2"}) refuse_held((std::string(cmdname) + end).c_str());
    autosave_results = seconds;
    if (!seconds) {
        spewem("Auto-save is off");
        return;
    }
    snprintf(autosave_filename, sizeof autosave_filename, "%s", cmdname);
    myp("Will auto-save results to files\n%s-1 and %s-2 every %i seconds...\n", autosave_filename, autosave_filename,
        seconds);
}

void tsavecom()
{
    int c = peep();
    if (c == '/' && istrueslash(1)) {
        gtnb();
        refuse_words_left();
        close_treefile();
        return;
    }
    if (c == '!') {
        gtnb();
        autosave_setting();
        return;
    }
    bool text = false, all_at_once = false;
    for (c = peep(); c == '=' || c == '*'; c = peep()) {
        gtnb();
        if (c == '=') all_at_once = true;
        else text = true;
    }
    if (treefile) errmsg("Can't open new file: Tree file", treefilename, "open");
    if (!rdfilename()) errmsg("Must give filename");
    std::string name = cmdname;
    bool append = peep() == '+';
    if (append) gtnb();
    refuse_words_left();
    snprintf(treefilename, sizeof treefilename, "%s", name.c_str());
    if (all_at_once && giveme_curproc_level() >= maxnest - 1)
        errmsg("Too many input files open to open tree-file and save trees in one shot");
    // refused before the file opens, so that a file of that name stays as it was
    if (text) check_tree_file_names(false);
    open_treefile(text, append);
    if (!all_at_once) return;
    unsigned char saved_silent = silent;
    int saved_report = report_status;
    silent = 7;
    report_status = 0;
    try {
        signed char* flags = lo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
        for (int t = 0; t < trees_in_mem; ++t) flags[t] = 1;
        save_trees(flags, false);
        close_treefile();
    } catch (...) {
        silent = saved_silent;
        report_status = saved_report;
        throw;
    }
    silent = saved_silent;
    report_status = saved_report;
}

// --- "save" ----------------------------------------------------------------------------------------

void save_trees(const signed char* flags, bool reduced)
{
    if (!trees_in_mem) errmsg("No trees to save!");
    if (tsavemode) check_tree_file_names(reduced);
    bool by_number = reduced && !usetaxnames;
    if (by_number) {
        int k = 0;
        for (int t = 0; t < nt; ++t) htulist[t] = static_cast<short>(taxact[t] ? k++ : -1);
    }
    if (!tsavemode) {
        bool warned = false;
        for (int i = 0; i < trees_in_mem; ++i) {
            if (flags[i] <= 0 || !complete_for_compact(mem_tree[i]) || warned) continue;
            warned = true;
            warnem("Some trees are incomplete\nCan't save incomplete trees as compact\n\nAbsent taxa will be joined to "
                   "base and saved");
        }
    }
    // nothing is added to a file that is no longer at its name
    check_treefile_at_name();
    int done = 0, total = 0;
    for (int i = 0; i < trees_in_mem; ++i)
        if (flags[i] > 0) ++total;
    unsigned char saved_break = breakable;
    treefile_save_batch batch;
    for (int i = 0; i < trees_in_mem; ++i) {
        if (flags[i] <= 0) continue;
        if (breakable || iamslave) intrupt(1);
        dildit(done, total, "Saving trees");
        if (!tsavemode) {
            memcpy(anx, mem_tree[i], sizeof(short) * static_cast<size_t>(nodz));
            saveshort();
        } else {
            if (breakable) breakable = 2;
            if (by_number) red_savetree(mem_tree[i]);
            else savetree(mem_tree[i]);
            if (breakable) breakable = saved_break;
        }
        ++done;
    }
    erdil();
    // what is reported saved is in the file at its name
    check_treefile_at_name();
    spewem(intvert(done), "trees saved to", std::string(treefilename) + "        ");
}

void savecom()
{
    if (!treefile) errmsg("Must open treefile first!");
    bool reduced = false, last = false;
    for (int c = peep(); c == '-' || c == '/' || c == '*'; c = peep()) {
        gtnb();
        if (c == '-') reduced = true;
        else if (c == '/') last = true;
        else {
            if (!tsavemode) errmsg("Tree-tags can be saved only in parenthetical notation");
            save_ttag_as_parents();
            spewem("Saved tree-tags to file", treefilename);
            return;
        }
    }
    if (reduced && !tsavemode) errmsg("Can't save trees for active taxa in compact mode");
    if (!trees_in_mem) errmsg("No trees to save!");
    signed char* flags = zlo_alloc<signed char>(static_cast<uint32_t>(trees_in_mem + 1));
    int named = read_scope(flags, 0, trees_in_mem, "tree", nullptr);
    if (gotc('/')) last = true;
    if (!named && !last)
        for (int t = 0; t < trees_in_mem; ++t) flags[t] = 1;
    if (last) flags[trees_in_mem - 1] = 1;
    save_trees(flags, reduced);
}
