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
#include <string>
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

static void write_out(const std::string& text, FILE* f)
{
    if (fwrite(text.data(), 1, text.size(), f) != text.size() || fflush(f))
        errmsg("Could not write to tree file", treefilename);
}

void savetree(const short* tree, FILE* f)
{
    std::string text;
    write_text(tree, text, nullptr, nullptr, nt);
    write_out(text, f);
}

void red_savetree(const short* tree, FILE* f)
{
    std::string text;
    write_text(tree, text, htulist, nullptr, nt);
    write_out(text, f);
}

static void separate_tree()
{
    if (trees_in_list) write_out("*\n", treefile);
}

void save_ttag_as_parents()
{
    if (!txtdatin) errmsg("No tags to save");
    check_tree_file_names(false);
    std::string text;
    write_text(txtr, text, nullptr, txtrmsg, nt);
    separate_tree();
    write_out(text, treefile);
    ++saved_trees;
    ++trees_in_list;
}

// --- "tsave" ----------------------------------------------------------------------------------------

// The open tree file is written under its temporary name (safefile.h) until it
// is closed: only then does it replace the file of its name. Every close
// checks that the whole file was written and renamed; false when not (the name
// then keeps the file it had).
static bool finish_treefile(const char* closing)
{
    FILE* f = treefile;
    treefile = nullptr;
    if (closing) fputs(closing, f);
    bool written = commit_temporary(f, treefiletemp, treefilename);
    saved_trees = trees_in_list = 0;
    return written;
}

// Closes the file, with its line: false when it was not written.
static bool close_with_line()
{
    int saved = saved_trees;
    bool written = finish_treefile(tsavemode && trees_in_list ? CLOSING_TEXT : nullptr);
    myp("Closing %s (with %i trees saved)\n", treefilename, saved);
    return written;
}

void close_treefile()
{
    if (!treefile) return;
    if (!close_with_line()) errmsg("Could not write to tree file", treefilename);
}

void close_treefile_for_new_data()
{
    if (!treefile) return;
    if (!close_with_line()) lost_output("Could not write to tree file", treefilename);
}

void quit_treefile()
{
    if (!treefile) return;
    if (!finish_treefile(tsavemode ? ";\nproc/;\n" : nullptr)) lost_output("Could not write to tree file", treefilename);
}

void restart_tree_list()
{
    saved_trees = trees_in_list = 0;
}

static void text_header(FILE* f) { fprintf(f, "tread 'tree(s) from VUK, for data in %s'\n", dataname); }

static bool ends_with(const std::string& s, const char* end)
{
    size_t n = strlen(end);
    return s.size() >= n && !s.compare(s.size() - n, n, end);
}

// Appending to a text tree file of ours continues its last tree list: the
// closing text is cut off and the next tree follows a separator, so every
// tree of the file is read by its one "tread". Any other file gets a new list.
// Appending works on a copy under the temporary name (f, at its start): the
// old file stays whole until the appended one is closed and replaces it.
// False when the copy cannot be cut.
static bool open_text_append(FILE* f)
{
    std::string head(7, 0);
    size_t got = fread(&head[0], 1, 7, f);
    if (got < 7 || head != "tread '") {
        fseek(f, 0, SEEK_END);
        text_header(f);
        return true;
    }
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    long from = size > 4096 ? size - 4096 : 0;
    std::string tail(static_cast<size_t>(size - from), 0);
    fseek(f, from, SEEK_SET);
    tail.resize(fread(&tail[0], 1, tail.size(), f));
    for (const char* closing : {";\nproc-;\n", ";\nproc/;\n"})
        if (ends_with(tail, closing)) {
            tail.resize(tail.size() - strlen(closing));
            size -= static_cast<long>(strlen(closing));
            if (ftruncate(fileno(f), size)) return false;
            break;
        }
    // a separator left without its tree goes too
    if (ends_with(tail, "*\n")) {
        size -= 2;
        tail.resize(tail.size() - 2);
        if (ftruncate(fileno(f), size)) return false;
    }
    // tree texts end without a line end; the header line ends with one
    trees_in_list = !tail.empty() && tail.back() != '\n';
    fseek(f, 0, SEEK_END);
    return true;
}

// The same for a compact file; an error when its trees are for other data.
static void open_compact_append(FILE* f, const char* name)
{
    long count = -1;
    unsigned char b[4];
    if (fread(b, 1, 2, f) == 2) {
        count = b[0] | b[1] << 8;
        if (!count && fread(b, 1, 4, f) == 4) count = static_cast<long>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<unsigned long>(b[3]) << 24);
    }
    if (count < 0) {
        fseek(f, 0, SEEK_SET);
        write_compact_header(f);
        return;
    }
    if (count != nt) {
        discard_temporary(f, treefiletemp);
        errmsg("Cannot append tree file.\n\nTrees in", name, "are for", intvert(count), "taxa; current data set has",
               intvert(nt), "taxa");
    }
    fseek(f, 0, SEEK_END);
}

static void open_treefile(bool text, bool append)
{
    const char* name = treefilename;
    FILE* f = nullptr;
    trees_in_list = 0;
    bool exists = false;
    if (append && (f = copy_to_temporary(name, treefiletemp, sizeof treefiletemp))) {
        if (!text) open_compact_append(f, name);
        else if (!open_text_append(f)) {
            discard_temporary(f, treefiletemp);
            f = nullptr;
        }
        exists = f != nullptr;
    }
    if (!f) {
        f = open_temporary(name, text ? "w" : "wb", treefiletemp, sizeof treefiletemp);
        if (!f) errmsg("Can't open file", name, errno == EISDIR ? "(it is a folder)" : nullptr);
    }
    treefile = f;
    tsavemode = text ? '*' : 0;
    if (!exists) {
        if (text) text_header(f);
        else write_compact_header(f);
    }
    fflush(f);
    saved_trees = 0;
    spewem("Tree file:", name);
}

static void autosave_setting()
{
    int seconds = get_time_string();
    if (seconds < 0) seconds = 0;
    if (seconds && !rdfilename()) errmsg("Must give filename");
    refuse_words_left();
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
    int done = 0, total = 0;
    for (int i = 0; i < trees_in_mem; ++i)
        if (flags[i] > 0) ++total;
    unsigned char saved_break = breakable;
    for (int i = 0; i < trees_in_mem; ++i) {
        if (flags[i] <= 0) continue;
        if (breakable || iamslave) intrupt(1);
        dildit(done, total, "Saving trees");
        if (!tsavemode) {
            memcpy(anx, mem_tree[i], sizeof(short) * static_cast<size_t>(nodz));
            saveshort();
        } else {
            if (breakable) breakable = 2;
            separate_tree();
            if (by_number) red_savetree(mem_tree[i], treefile);
            else savetree(mem_tree[i], treefile);
            if (breakable) breakable = saved_break;
            ++trees_in_list;
        }
        ++saved_trees;
        ++done;
    }
    erdil();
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
