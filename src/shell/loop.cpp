// Start-up by program mode, the one-time defaults, and the command loop: read a
// command word, find its row, run its handler under safecall, release the
// command's memory and report its time.
#include "shell/loop.h"
#include "shell/arena.h"
#include "shell/blocks.h"
#include "shell/cmdfiles.h"
#include "shell/dispbuf.h"
#include "shell/errors.h"
#include "shell/help.h"
#include "shell/history.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/screen.h"
#include "shell/settings.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "shell/typo.h"
#include "shell/util.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#define LOOP_FILE_STATE(X, A) \
    X(state, bool, initialized, false)                       /* vukpivot_init ran in this process */ \
    X(state, int, comment_level, -1)                         /* input level of the comment being skipped, -1 none */ \
    X(state, int, comment_loop, -1)                          /* loop level it began at */
VUK_FILE_STATE(LOOP_FILE_STATE)

void set_dabinname(const char* argv0)
{
    const char* base = strrchr(argv0, '/');
    base = base ? base + 1 : argv0;
    if (strlen(base) >= sizeof dabinname) {
        fputs("Program name too long\n", stderr);
        throw vuk_exit{255};
    }
    strcpy(dabinname, base);
}

void set_typolimit() { typolimit = command_index("zzz"); }

void notime()
{
    if (timeit == 1) timeit = 2;
    if (timemenus == 1) timemenus = 2;
}

void ask(const char* name) { snprintf(prompt, sizeof prompt, "%s>", name); }

// The one-time work of start-up. The defaults themselves are the rows of the
// state blocks, set by reset_all_state (at the start of vuk_main, and by the
// unit-test fixture before it calls this).
void vukpivot_init()
{
    if (initialized) return;
    initialized = true;
    set_typolimit();
    procnest = static_cast<input_record_rec*>(calloc(static_cast<size_t>(maxnest) + 1, sizeof(input_record_rec)));
    if (!procnest) errmsg("Sorry, cannot allocate initial memory");
    curproc = procnest;
    procnest[0].nargs = 1;
    procnest[0].args[0] = dabinname;
    make_bit_tables();
    if (!iamslave) ramset();
    set_inittime();
}

static void print_time_report()
{
    joinem(current_command, " ", floatvert(0, 2, lapsed(startime)), " secs.");
    if (measure_RAM) {
        tojoin(" (");
        writembytes(maxramused, 0);
        tojoin(")");
    }
    newln();
    copygil(-give_total_lines());
}

void vukpivot(const char* text)
{
    vukpivot_init();
    if (iamslave) {
        bgroundcom();
        receive_data_and_settings();
    }
    init_input_stack(text);
    if (text == nullptr && !iamslave && main_argc > 1) parsing_args = 1;
    if (iamslave) turn_macros_on();
    running_flag = 1;
    do {
        ischartable = 0;
        userstop = stop_none;
        search_command_runs = 0;
        base_purged_at = nullptr;         // a purge in this command drops the rest of its line
        set_getkey(0);
        run_hooks(on_command_start);
        getting_cmd = 1;
        if (pending_goto) {
            safecall(call_do_goto);
            pending_goto = 0;
        }
        if (timeit == 1 && !menuing) maxramused = ram_in_use();
        safecall(read_and_run_command);
        if (maxramused > maxram_so_far) maxram_so_far = maxramused;
        {
            // the trees return from search numbering in the memory kept for it
            cleanup_ram reserve;
            safecall(search_end);
        }
        // a stop the command ended in order reaches the input only now (a
        // stop signal that ended the input is no command's)
        if (running_flag) safecall(end_command_stop);
        // a note held while a block ran silenced that an error ended
        safecall(send_held_notes);
        if (timeit == 1 && !menuing) print_time_report();
        fbuf_flush();
        if (timeit) timeit = 1;
        if (breakable) breakable = 1;
        if (myecho == 3) myecho = 0;
        run_hooks(on_command_end);
    } while (running_flag);
    inpurge();
}

// The row a command word selects: by prefix, then by typo matching at the
// terminal, then as a ".run" file.
static const command_rec* lookup_command()
{
    int saved = admit_inner_typos;
    admit_inner_typos = 0;
    int row = find_command(cmdname);
    admit_inner_typos = saved;
    if (row >= 0) return &cmdtable[row];
    if (admit_typos && time_for_needwun()) {
        char word[2048];
        strcpy(word, cmdname);
        for (int i = 0; i < typolimit; ++i)
            if (needwunsch_typo(word, cmdtable[i].name, "command")) return &cmdtable[i];
    }
    if (find_run_file()) return &run_file_row;
    if (reading_screen()) errmsg("KELM: Unknown command:", cmdname);
    errmsg("Unknown command:", cmdname);
}

[[noreturn]] static void command_unavailable()
{
    errmsg("Command", current_command, "is not available in this version");
}

// The character after the command word, looked at for "?" without reading
// it through the scripting reader, whose substitutions (a "$" string, a
// quoted value) belong to the command's own reading.
static int peek_for_help()
{
    int k = 0;
    int first;
    while ((first = input_peek(k)) && first <= ' ') ++k;
    if (domacros && first && strchr("$'\"%#", first)) return first;
    int saved = ignore_quotes;
    ignore_quotes = 1;
    int c = peep();
    ignore_quotes = saved;
    return c;
}

namespace {
// The command being run and where its arguments began, for the look at what
// it left on its line.
struct running_command {
    const command_rec* row = nullptr;
    void (*handler)() = nullptr;
    const input_record_rec* record = nullptr;
    int level = -1;                       // the record's level (records may move, levels stay)
    int loop_level = 0;
    const char* start = nullptr;
    int line = 0;                         // the record's line of the command word
} running;

bool line_blank(int c) { return c == ' ' || c == '\t' || c == '\r'; }

// Words a command left unread before the ';' that ends it are its own error:
// run as a next command they would fail there with a message that has
// nothing to do with them, or worse, run. A command that took its ';' is
// done; one that moved the reading elsewhere (another file, a loop, a jump)
// or whose next command may follow on the line (CMD_CHAINS) is not looked at.
// A command whose text is all on one line may end at the end of that line
// (what the next line holds is the next command); one whose text goes on to
// later lines ends at its ';', and words it leaves on a later line are its
// error too.
void check_rest_of_line(const running_command& r, bool chaining_too = false)
{
    if (((r.row->flags & CMD_CHAINS) && !chaining_too) || curproc != r.record || giveme_atloop() != r.loop_level)
        return;
    if (!input_at) return;
    bool many_lines = false;
    {
        // what follows a ';' the command took is a next command; the look
        // back stays in the text being read and after the command word (a
        // record's text keeps the last characters read in front of a
        // refill). It comes first: it reads no more input.
        const char* lo = in_record_text(input_at) ? curproc->text : reading_text_start();
        if (r.start >= lo && r.start <= input_at) lo = r.start;
        // a long command text read in place (a C script's) begins where
        // the command word ended
        const char* own = curproc->text_begin;
        if (own && !in_record_text(input_at) && r.start >= own && input_at >= r.start &&
            input_at <= own + strlen(own))
            lo = r.start;
        const char* q = input_at;
        while (q > lo && line_blank(q[-1])) --q;
        if (q > lo && q[-1] == ';') return;
        // at the start of a text (a substitution, a loop copy) the command's
        // own line is not known: what it left is not judged
        if (q == lo && lo != r.start) return;
        // The line of the last character the command read (the record counts
        // the line ends read outside the loops of the scripting language):
        // below it only blanks and line ends were read.
        const char* p = q;
        int ends = 0;
        while (p > lo && isspace(static_cast<unsigned char>(p[-1]))) ends += *--p == '\n';
        many_lines = giveme_atloop() < 0 && (p > lo || lo == r.start) && curproc->line - ends > r.line;
        if (q > lo && q[-1] == '\n' && !many_lines) return;
    }
    // what is left is looked at through the look ahead of the input, so a
    // refill between the command and its ';' changes nothing
    int k = 0;
    for (;;) {
        while (line_blank(input_peek(k)) || (many_lines && input_peek(k) == '\n')) ++k;
        // a comment is one only to the scripting reader (without it "/*" is
        // text): the words after it are looked at, and a comment that runs
        // to the end of the text leaves the command open there
        if (!domacros || input_peek(k) != '/' || input_peek(k + 1) != '*') break;
        int after = comment_end_ahead(k);
        if (after < 0) return;
        if (!after) refuse_comment_at_text_end(k, r.row->name);
        k = after;
    }
    int first = input_peek(k);
    if (!first || first == ';' || first == '\n' || first == BLOCK_END || (first == ',' && curproc == procnest))
        return;
    char word[64];
    size_t n = 0;
    for (int c; (c = input_peek(k + static_cast<int>(n))) && !isspace(c) && c != ';' && n < sizeof word - 1;)
        word[n++] = static_cast<char>(c);
    word[n] = 0;
    const char* p = input_at + k;
    // the error shows the first word left (the scripting reader marks the
    // first character not read, the shell's the last one read)
    input_at = const_cast<char*>(domacros ? p : p + 1);
    // a command whose text goes on to later lines goes up to its ';' with
    // its error, the words left with it: none of them runs as a next command
    if (many_lines && curproc == procnest) data_block_from = base_semicolons;
    char head[96];
    snprintf(head, sizeof head, "Unexpected text for \"%s\":", r.row->name);
    errmsg(head, word);
}

void run_command() {
    running.handler();
    check_rest_of_line(running);
}

// The command being run while one lives: a command run inside another (a
// block, a command file) is the one looked at until it ends; then the outer
// one is again.
struct command_running {
    running_command saved = running;
    command_running(const command_rec* row, void (*handler)(), const char* after_word, int word_line)
    {
        running = {row, handler, curproc, giveme_curproc_level(), giveme_atloop(), after_word, word_line};
    }
    ~command_running() { running = saved; }
    command_running(const command_running&) = delete;
    command_running& operator=(const command_running&) = delete;
};
}  // namespace

void run_block_command(const command_rec& row, void (*handler)(), const char* after_word, int word_line)
{
    command_running now(&row, handler, after_word, word_line);
    run_command();
}

static const char open_comment_words[] = "a comment";

void comment_begins()
{
    comment_level = giveme_curproc_level();
    comment_loop = giveme_atloop();
}

void comment_ends() { comment_level = comment_loop = -1; }

bool open_at_text_end(int level, int loop_level, char* what, size_t size)
{
    // a loop's body copy is read in the record that opened the loop: what
    // began in it (at its level or in a loop inside it) ends with it
    bool command = running.row && (loop_level < 0 ? level <= running.level
                                                  : level == running.level && running.loop_level >= loop_level);
    bool comment = comment_level >= 0 && (loop_level < 0 ? comment_level >= level
                                                         : comment_level == level && comment_loop >= loop_level);
    if (command) snprintf(what, size, "command \"%s\"", running.row->name);
    else if (comment) snprintf(what, size, "%s", open_comment_words);
    return command || comment;
}

void refuse_left_open(const char* text, const char* inside)
{
    // the base input cut by a comment lost the rest of the run's commands;
    // a file, a loop or a block cut so is an error like any other (the run
    // goes on, and "quit" ends it as it would)
    if (!strcmp(text, "input") && !strncmp(inside, open_comment_words, strlen(open_comment_words))) note_text_cut();
    // with the scripting language on, a file that ends while more of its
    // text is needed gets the language's own message
    if (domacros && !strncmp(text, "file ", 5)) errmsg("Unexpected end of file (possibly missing \"procedure/;\")");
    errmsg("Unexpected end of", text, "inside", inside);
}

void command_start_moved(const char* text, const char* lo, const char* hi, long delta)
{
    const char*& p = running.start;
    if (p >= lo && p <= hi) p += delta;
    else if (p >= text && p < lo) p = nullptr;
}

void refuse_words_left()
{
    if (running.row) check_rest_of_line(running);
}

void refuse_words_left_of_form()
{
    if (running.row) check_rest_of_line(running, true);
}

void read_and_run_command()
{
    current_command = "vuk*";
    ask(current_command);
    while (!end_of_input() && gotc(';')) {
    }
    if (end_of_input() && iamslave && end_of_slave_input()) return;
    if (end_of_input()) {
        running_flag = 0;
        notime();  // the end of input is not a command
        return;
    }
    int word_line = curproc->line;
    if (!rdcmd()) errmsg("No command!");
    const char* after_word = input_at;
    const command_rec* row = lookup_command();
    getting_cmd = 0;
    if (ends_in_order(*row)) search_command_runs = 1;
    if (!(iamslave && jaking)) {
        current_command = row->name;
        ask(current_command);
    }
    if (timeit && !(row->flags & CMD_TIMED)) timeit = 2;
    echoit(row->name, "\nCOMMAND: ");
    if (!(row->flags & CMD_RUN_AT_ONCE)) {
        int c = peek_for_help();
        if (c == '?') {
            gtnb();
            docomhlp();
            newln();
            notime();
            ram_refresh();
            return;
        }
    }
    // a command not in this version refuses before the search bracket could
    // pack the data or empty the tree buffer
    void (*handler)() = row->handler ? row->handler : command_unavailable;
    // An error from here to the block's ';' drops the rest of the block too
    // (empty_base_input), so none of its rows is read as a command.
    // Only a block read from the base input's own text: one in a loop's copy
    // or a substitution ends there, and what follows in the input is not its.
    if ((row->flags & CMD_DATA_BLOCK) && curproc == procnest && in_record_text(input_at))
        data_block_from = base_semicolons;
    command_checks(*row);
    // the time-out counts the check of the trees in memory too (under
    // self-weighting it may take minutes)
    timeset(&startime);
    if (row->handler) search_precheck(*row, 0);
    command_running now(row, handler, after_word, word_line);
    safecall(run_command);
    data_block_from = -1;
    commas_in_data = 0;
    ram_refresh();
}

void haltcom()
{
    if (inbground && reset_from_background()) return;
    running_flag = 0;
    timeit = 0;
    run_hooks(on_quit);
    if (!inbground && !iamslave) {
        if (recall_commands) save_cmd_history();
        if (screen_open) {
            close_vuk_console();
            int rc = system("clear");
            (void)rc;
        }
    }
    throw vuk_exit{0};
}

void bgroundcom()
{
    if (!iamslave) {
        if (strcmp(cmdname, current_command)) {
            if (parsing_args) errmsg("Unrecognized command:", cmdname, "--did you mean \"bground\"?");
            errmsg("Unrecognized command:", cmdname);
        }
        if (!parsing_args) errmsg("Command \"bground\" is command-line only!");
    }
    close_vuk_console();
    report_status = 0;
    breakable = 0;
    inbground = 1;
    mybeep = 0;
    silent = 2;
}

void reset_program_state()
{
    free_input_stack();
    free_text_buffer();
    ram_free_block();
    reset_all_state();
}

#undef LOOP_FILE_STATE
