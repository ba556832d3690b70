// Command files: opening a file as a new input record, "procedure" (with its
// NEXUS, FASTA and Newick forms), run files with arguments, "rdir",
// "recurse", "mxproc", the instruction files of a background run and the
// move of a slave to an instruction tag. Goto lives in goto.cpp; closing
// records and reading characters belong to the input stack.
#include "shell/cmdfiles.h"
#include "shell/commands.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/infile.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/safefile.h"
#include "shell/settings.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define CMDFILES_FILE_STATE(X, A) \
    X(state, input_record_rec*, prepared, nullptr)           /* the record open_input_file made last */
VUK_FILE_STATE(CMDFILES_FILE_STATE)

// Record r (above the current one) reads stream (null: text the caller puts in
// it), from its start and with no arguments yet; it stays prepared until it is
// pushed or discarded.
static void prepare_record(input_record_rec* r, FILE* stream)
{
    r->stream = stream;
    r->from_terminal = stream ? izatty(stream) : 0;
    r->at_end = 0;
    r->at_start = stream != nullptr;
    r->has_args = 0;
    r->nargs = 0;
    r->skip_line = r->skip_command = 0;
    r->text[0] = 0;
    r->resume_at = r->fresh = r->text;
    r->drained = 0;
    r->args[0] = r->name;
    r->args[1] = r->args_mark = run_args_at;
    if (macroswapping) ++macroswapping;
    prepared = r;
}

void open_input_file()
{
    int level = giveme_curproc_level();
    if (level >= maxnest) errmsg("You can't nest", intvert(maxnest), "files");
    if (strlen(cmdname) > FILENAME_MAX_LEN) myerr("File name too long (max.: %i characters)", FILENAME_MAX_LEN);
    input_record_rec* r = curproc + 1;
    strcpy(r->name, cmdname);
    int permitted = recursion_permitted;
    recursion_permitted = 0;
    for (int i = 0; i <= level; ++i) {
        if (!namecomp(procnest[i].name, r->name)) {
            if (permitted) ++instance_count;
            else errmsg("File", r->name, "already in use");
        }
    }
    // read from its first byte: the input stack drops a byte-order mark
    FILE* f = open_for_reading(r->name, false);
    if (!f) errmsg("Can't open", r->name, folder_note(r->name));
    prepare_record(r, f);
}

// A slave's own instructions from the master, opened as a record of their own
// under the name "myself" (read from their start once pushed).
void open_instructions_record()
{
    int level = giveme_curproc_level();
    if (level >= maxnest) errmsg("You can't nest", intvert(maxnest), "files");
    if (!input_from_master) errmsg("Can't open", "myself");
    recursion_permitted = 0;
    input_record_rec* r = curproc + 1;
    strcpy(r->name, "myself");
    prepare_record(r, nullptr);
}

void push_record(input_record_rec* r, bool own_vars)
{
    curproc->resume_at = input_at;
    input_at = r->text;
    r->loop_base = giveme_atloop();
    r->var_shift = 0;
    r->saved_var_shift = addatvar;
    curproc->var_mark = current_ram_loseg();
    if (own_vars) {
        // a private count near the largest int holds the shift there
        long long shift = static_cast<long long>(current_highest()) + curproc->var_shift;
        addatvar = shift > INT_MAX ? INT_MAX : static_cast<int>(shift);
        r->highest_var = addatvar;
    } else r->highest_var = curproc->highest_var;
    r->line = 1;
    set_addatloop(r->loop_base, addatvar);
    curproc = r;
    // the file names its own variables from its shift up, above the cells
    // the enclosing file keeps private
    if (own_vars) set_highest(r->highest_var);
}

void push_input_file()
{
    input_record_rec* r = curproc + 1;
    push_record(r, true);
    prepared = nullptr;
    spewem("Reading from", r->name);
}

void newproc()
{
    open_input_file();
    push_input_file();
}

// A record opened but not pushed holds an open stream and perhaps arguments:
// after a failure both are given back, so the stack is as before the command.
void discard_prepared_record()
{
    input_record_rec* r = prepared;
    if (!r) return;
    prepared = nullptr;
    if (r->stream) fclose(r->stream);
    r->stream = nullptr;
    if (r->args_mark && r->args_mark < run_args_at) run_args_at = r->args_mark;
    if (macroswapping) --macroswapping;
}

char* store_run_argument()
{
    size_t len = strlen(cmdname);
    if (len > RUN_ARG_MAX_LEN) errmsg("Argument too long");
    if (len + 1 > static_cast<size_t>(run_args + sizeof run_args - run_args_at)) errmsg("String of arguments too long");
    char* copy = run_args_at;
    memcpy(copy, cmdname, len + 1);
    run_args_at += len + 1;
    return copy;
}

void read_run_arguments()
{
    input_record_rec* r = prepared;
    r->has_args = 1;
    r->nargs = 0;
    while (rdfilename()) {
        if (r->nargs == MAXARGS) myerr("Too many arguments for %s (max.: %i)", r->name, MAXARGS);
        r->args[r->nargs + 1] = store_run_argument();
        ++r->nargs;
    }
}

void join_arguments(const input_record_rec* r)
{
    for (int i = 1; i <= r->nargs; ++i) {
        tojoin(r->args[i]);
        tojoin(" ");
    }
}

// The first non-blank characters of a file just opened, looked at without
// moving on: "#NEXUS" and a whitespace character hand the file to the NEXUS
// reader, with the read position after those seven characters.
static bool at_nexus_header()
{
    int c = gtnb();
    ungtch();
    if (c != '#') return false;
    // the header may be cut by the end of a read: the look ahead reads on
    for (int k = 0; k < 7; ++k)
        if (!input_peek(k)) return false;
    if (strncmp(input_at, "#NEXUS", 6) || !isspace(static_cast<unsigned char>(input_at[6]))) return false;
    input_at += 7;
    return true;
}

// Opens the file named in cmdname as commands, or as NEXUS when it says so.
static void open_command_file()
{
    newproc();
    if (at_nexus_header()) procedure_nexus();
}

void procedure_handler()
{
    int c = peep();
    if (c == '&') {
        gtnb();
        gotc('=');
        int length = gtnu();
        if (length < 0) length = 0;
        if (!rdfilename()) errmsg("Must specify name of FASTA file");
        refuse_words_left_of_form();
        // the sequences replace the data: refused before the file is read
        notinjak();
        keep_data_for_run();
        newproc();
        procedure_fasta(length);
        return;
    }
    if (c == '[') {
        gtnb();
        needs_data("procedure");
        if (!rdfilename()) errmsg("Must specify name of Newick tree file");
        refuse_words_left_of_form();
        procedure_newick();
        return;
    }
    notime();
    // the words after the name are looked at before the file is opened or
    // closed: once it is, what is read next is the file's
    if (c == '-' || (c == '/' && istrueslash(1))) {
        gtnb();
        refuse_words_left_of_form();
        closeproc();
        return;
    }
    if (!rdfilename()) {
        refuse_words_left_of_form();
        closeproc();
        return;
    }
    refuse_words_left_of_form();
    open_command_file();
}

// Opens the file named in cmdname with the arguments that follow it and makes
// it the current record.
static input_record_rec* open_with_arguments()
{
    open_input_file();
    input_record_rec* r = prepared;
    on_prepared(read_run_arguments);
    push_input_file();
    return r;
}

void run_file_handler()
{
    input_record_rec* r = open_with_arguments();
    tojoin("Running ");
    tojoin(r->name);
    if (r->nargs) {
        tojoin(" with arguments: ");
        join_arguments(r);
    } else {
        tojoin(" (with no arguments)");
    }
    spewout();
    newln();
}

void run_handler()
{
    if (!rdfilename()) {
        closeproc();
        return;
    }
    run_file_handler();
}

static bool readable(const char* path)
{
    FILE* f = open_for_reading(path, false);
    if (!f) return false;
    fclose(f);
    return true;
}

int find_run_file()
{
    char path[sizeof rundir + sizeof cmdname + 8];
    snprintf(path, sizeof path, "%s.run", cmdname);
    if (!readable(path) && rundir[0]) snprintf(path, sizeof path, "%s%s.run", rundir, cmdname);
    if (!readable(path) || strlen(path) >= sizeof cmdname) return 0;
    strcpy(cmdname, path);
    return 1;
}

void rdir_handler()
{
    int n = rdfilename();
    if (!n) errmsg("No run-path given");
    if (n > static_cast<int>(sizeof rundir) - 2) myerr("Run-path too long (max.: %i characters)", static_cast<int>(sizeof rundir) - 2);
    std::string path = cmdname;
    refuse_words_left();
    strcpy(rundir, path.c_str());
    if (rundir[n - 1] != '/') strcat(rundir, "/");
}

void recurse_input()
{
    strcpy(cmdname, curproc->name);
    recursion_permitted = 1;
    instance_count = 0;
    input_record_rec* r = open_with_arguments();
    tojoin("Recursing ");
    tojoin(r->name);
    tojoin(" (instance ");
    tojoin(intvert(instance_count));
    if (r->nargs) {
        tojoin(") with arguments: ");
        join_arguments(r);
    } else {
        tojoin(", with no arguments)");
    }
    spewout();
    newln();
}

// Moves the records in use to a larger array; read positions and names that
// point into a record move with it.
void mxproccom()
{
    long n = gtnu();
    // each record holds a block of text; nesting stops at the open-file limit
    // long before this many
    constexpr long MOST_INPUT_FILES = 10000;
    if (n > MOST_INPUT_FILES) errmsg("Cannot reset number of input files");
    refuse_words_left();
    if (n > maxnest) {
        size_t count = static_cast<size_t>(n) + 1;
        auto* moved = static_cast<input_record_rec*>(calloc(count, sizeof(input_record_rec)));
        if (!moved) errmsg("Cannot reset number of input files");
        int level = giveme_curproc_level();
        auto rebase = [](char* p, input_record_rec* from, input_record_rec* to) -> char* {
            char* lo = reinterpret_cast<char*>(from);
            if (p >= lo && p < lo + sizeof(input_record_rec)) return reinterpret_cast<char*>(to) + (p - lo);
            return p;
        };
        for (int i = 0; i <= level; ++i) {
            moved[i] = procnest[i];
            moved[i].resume_at = rebase(procnest[i].resume_at, procnest + i, moved + i);
            moved[i].args[0] = rebase(procnest[i].args[0], procnest + i, moved + i);
            moved[i].fresh = rebase(procnest[i].fresh, procnest + i, moved + i);
            // what the scripting language remembers in a record's text (where
            // a loop returns to, the text shown with errors) moves with it
            char* old_text = procnest[i].text;
            const char* old_end = old_text + sizeof procnest[i].text - 1;
            long delta = moved[i].text - old_text;
            input_text_moved(old_text, old_text, old_end, delta);
            command_start_moved(old_text, old_text, old_end, delta);
            if (base_purged_at >= old_text && base_purged_at <= old_end) base_purged_at += delta;
        }
        input_at = rebase(input_at, curproc, moved + level);
        free(procnest);
        procnest = moved;
        curproc = moved + level;
        maxnest = static_cast<int>(n);
    }
    spewem("Max. number of input files is", intvert(maxnest));
}

// --- background runs ---------------------------------------------------------------------

static void instruction_file_name(char* name, size_t size) { snprintf(name, size, "execute_vuk_%i", my_linux_ID); }

int will_not_reset_from_background()
{
    if (iamslave || execute_count < 0) return 1;
    char name[64];
    instruction_file_name(name, sizeof name);
    return readable(name) ? 0 : 1;
}

// Copies the instruction file, so that a new one may be dropped in while the
// copy runs, and runs the copy as "procedure" would.
int reset_from_background()
{
    if (iamslave || execute_count < 0) return 0;
    char name[64];
    instruction_file_name(name, sizeof name);
    FILE* in = open_for_reading(name, false);
    if (!in) return 0;
    char copy[96];
    snprintf(copy, sizeof copy, ".vukexec_%i_vuk_%i", execute_count, my_linux_ID);
    FILE* out = create_fresh_file(copy, "wb");
    if (!out) {
        fclose(in);
        errmsg("Can't open", copy);
    }
    char block[INPUT_BLOCK];
    bool ok = true;
    for (size_t n; (n = fread(block, 1, sizeof block, in)) > 0;)
        if (fwrite(block, 1, n, out) != n) ok = false;
    if (ferror(in)) ok = false;
    fclose(in);
    if (fclose(out)) ok = false;
    if (!ok) errmsg("Cannot copy", name, "to", copy);
    ++execute_count;
    strcpy(cmdname, copy);
    open_command_file();
    if (remove(name)) {
        execute_count = -1;
        myp("\n------------  N O T E  -----------------\nFile \"execute_vuk_%i\" cannot be removed!\n"
            "Will run it and exit (no further resetting\nwill be allowed after execution of file).\n"
            "------------------------------------------\n",
            my_linux_ID);
        fbuf_flush();
        if (has_log()) fflush(logfile);
    }
    return 1;
}

// --- a slave's instruction tags -----------------------------------------------------------

// Position right after "tagset", blanks and the number wanted, searched from
// the end of the text backwards; null when the text holds none.
static char* find_tag(char* text, int wanted)
{
    long len = static_cast<long>(strlen(text));
    for (long i = len - 8; i >= 0; --i) {
        if (strncmp(text + i, "tagset", 6)) continue;
        char* p = text + i + 6;
        if (static_cast<unsigned char>(*p) > ' ') continue;
        while (*p && static_cast<unsigned char>(*p) <= ' ') ++p;
        if (!isdigit(static_cast<unsigned char>(*p))) continue;
        long v = 0;
        while (isdigit(static_cast<unsigned char>(*p)) && v < 1000000000L) v = v * 10 + (*p++ - '0');
        if (v == wanted) return p;
    }
    return nullptr;
}

void set_buffer_in_tag()
{
    while (curproc != procnest) closeproc();
    char* text = skiptotag ? input_at : input_from_master;
    if (!text) return;
    char* at = find_tag(text, setting_dido_tag);
    if (at) {
        attag = setting_dido_tag;
        myp(skiptotag ? "P-VUK: from parent: skipping to tag %i\n" : "P-VUK: from parent: going to tag %i\n", attag);
        newln();
        input_at = at;
    } else {
        if (skiptotag) return;
        myp("P-VUK: Error going to tag: no tag %i in instructions\n", setting_dido_tag);
        input_at = input_from_master;
    }
    setting_dido_tag = -1;
    if (!doing_a_search) {
        rewind_instructions = 1;
        errtrap();
    }
    userstop = stop_asked;
}

#undef CMDFILES_FILE_STATE
