// Errors and warnings: errmsg reports, shows where the input went wrong, closes
// nested input, runs the common clean-up (errtrap, with the on_error hooks of
// the higher layers) and throws vuk_error to the innermost safecall. safecall
// restores the frame depth whichever way fn ends. Also the hook tables.
#include "shell/errors.h"
#include "shell/arena.h"
#include "shell/bodies.h"
#include "shell/cmdfiles.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/keep.h"
#include "shell/loop.h"
#include "shell/progress.h"
#include "shell/screen.h"
#include "shell/util.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// The hook tables are wiring made at start-up, not state: no reset clears them.
static std::vector<void (*)()>& hooks(hook_event event)
{
    static std::vector<void (*)()> tables[num_hook_events];
    return tables[event];
}

void add_hook(hook_event event, void (*fn)())
{
    std::vector<void (*)()>& table = hooks(event);
    for (void (*f)() : table)
        if (f == fn) return;
    table.push_back(fn);
}

void run_hooks(hook_event event)
{
    std::vector<void (*)()>& table = hooks(event);
    if (event == on_data_memory || event == on_data_ready) {
        for (size_t i = 0; i < table.size(); ++i) table[i]();
        return;
    }
    for (size_t i = table.size(); i-- > 0;) table[i]();
}

static void (*script_error_display_fn)(int nested) = nullptr;

#define ERRORS_FILE_STATE(X, A) \
    X(state, int, cleaning_up, 0)           /* the on_error hooks of errtrap are running */ \
    X(state, bool, output_lost, false)      /* some file could not be written whole; lost_output */ \
    X(state, bool, text_cut, false)         /* a text ended inside a comment; note_text_cut */ \
    X(state, bool, lost_on_screen, false)   /* a lost-output line went to the open screen */ \
    A(state, char, lost_lines, [1024], {})  /* those lines, to show again once the screen closes */ \
    X(state, kept_value*, kept_top, nullptr) /* the innermost value kept for the clean-up (shell/keep.h) */
VUK_FILE_STATE(ERRORS_FILE_STATE)

kept_value::kept_value() : below(kept_top), depth(safecall_depth) { kept_top = this; }

kept_value::~kept_value()
{
    if (kept_top == this) kept_top = below;
}

void put_back_kept_values() noexcept
{
    for (kept_value* v = kept_top; v && v->depth >= safecall_depth; v = v->below) v->put_back();
}

void set_script_error_display(void (*display)(int nested)) { script_error_display_fn = display; }

int safecall(void (*fn)())
{
    ++safecall_depth;
    try {
        try {
            fn();
        } catch (std::bad_alloc&) {
            // memory from the system (not the arena) ran out: the command is
            // abandoned as by an error, and the loop goes on
            snprintf(junkstr, sizeof junkstr, "%s - out of system memory", current_command);
            errmsg(junkstr);
        }
    } catch (vuk_error&) {
        --safecall_depth;
        return 0;
    } catch (...) {
        --safecall_depth;
        throw;
    }
    --safecall_depth;
    return 1;
}

static void beep_once()
{
    if (screen_open) noisy();
}

// Shows the piece of the current input around the error, with '^' under the
// last character read.
static void show_error_line()
{
    // the text shown starts where the last refill or purge left it
    const char* text = curproc->text;
    if (in_record_text(input_at) && curproc->fresh && curproc->fresh >= text && curproc->fresh <= input_at)
        text = curproc->fresh;
    long p = static_cast<long>(input_at - text);
    long L = static_cast<long>(strlen(text));
    if (p > L) p = L;
    long q = p > 37 ? p : 37;
    long start, end;
    if (q + 38 <= L) {
        start = q - 37;
        end = q + 38;
    } else {
        start = L > 75 ? L - 75 : 0;
        end = L;
    }
    if (end <= start) return;
    spewln();
    if (curproc->stream != stdin && !menuing) spewem("Error reading", curproc->name);
    for (long i = start; i < end; ++i) spewch(static_cast<unsigned char>(text[i]) <= ' ' ? ' ' : text[i]);
    tojoin(" \n");
    spewspx(static_cast<int>(p - start - 1));
    tojoin("^\n");
}

// The words of the error being cleaned up, on one line and bounded (no
// allocation: the error may be running out of memory); and whether a message
// started the clean-up (none starts a stop's).
static char error_text[512];
static bool error_from_message = false;

const char* last_error_text() { return error_text; }
bool last_error_was_stop() { return !error_from_message; }

static void keep_error_text(std::initializer_list<const char*> words)
{
    size_t n = 0;
    for (const char* w : words) {
        if (!w) break;
        for (const char* c = w; *c && n + 1 < sizeof error_text; ++c)
            error_text[n++] = *c == '\n' || *c == '\r' || *c == '\t' ? ' ' : *c;
        if (n + 1 < sizeof error_text) error_text[n++] = ' ';
    }
    while (n && error_text[n - 1] == ' ') --n;
    size_t lead = 0;
    while (lead < n && error_text[lead] == ' ') ++lead;
    memmove(error_text, error_text + lead, n - lead);
    error_text[n - lead] = 0;
}

void errmsg_words(std::initializer_list<const char*> words)
{
    keep_error_text(words);
    error_from_message = true;
    doing_quotes = doing_user_progress = check_only_active_taxa = 0;
    if (trulogfile) {
        logfile = trulogfile;
        trulogfile = nullptr;
    }
    unsigned char saved_silent = silent;
    if (jaking) {
        saved_silent = 0;
        jaking = 0;
    }
    erdil_forgood();
    beep_once();
    for (const char* w : words) {
        if (!w) break;
        tospew(w);
    }
    notime();
    ignore_quotes = 0;
    tmpsilent = 0;
    silent = 0;
    if (myecho == 0) myecho = 3;
    if (!curproc) {
        // Before the input stack exists there is no input to show.
    } else if (domacros && script_error_display_fn) {
        script_error_display_fn(giveme_curproc_level() > 0);
    } else if (!domacros) {
        bool quiet_block = menuing && (curproc->stream == stdin || !curproc->stream);
        if (!quiet_block) show_error_line();
    }
    beep_once();
    spewout();
    newln();
    print_double_table = 0;
    if (menuing) menuing = 2;
    silent = saved_silent;
    inpurge();
    errtrap();
}

void myerr(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsnprintf(junkstr, sizeof junkstr, format, ap);
    va_end(ap);
    errmsg(junkstr);
}

void inpurge()
{
    if (!procnest) return;
    if (goto_error_level >= 0 && goto_error_level <= giveme_curproc_level()) {
        pending_goto = 1;
        goto_error_level = -1;
    }
    while (curproc != procnest) closeproc();
    if (!iamslave) {
        empty_base_input();
    } else if (!rewind_instructions) {
        place_input_buffer_in_return();
    }
}

// The common clean-up. The values kept for it are put back first (shell/keep.h);
// then the on_error hooks run from the highest layer down:
// landmark input dropped, parallel jobs told (in background mode they stop),
// C scripts and their pipes, scripting recursion, a resampling run, a
// recursive sectorial search undone, the search ended, packed weights back,
// node texts of diagrams restored.
//
// An error inside the clean-up itself (a hook that runs out of ram, say) is
// reported and ends only that hook: the other hooks still run, and the nested
// error does not start the clean-up again.
void errtrap()
{
    if (cleaning_up) throw vuk_error{};
    ignore_eof_msg = reading_nexus_file = recursion_permitted = reading_literal_file = 0;
    cleaning_up = 1;
    // the counts and sizes that a run switched for itself are back before the
    // hooks read them (shell/keep.h)
    put_back_kept_values();
    cleanup_ram reserve;
    std::vector<void (*)()>& table = hooks(on_error);
    for (size_t i = table.size(); i-- > 0;) {
        try {
            table[i]();
        } catch (vuk_error&) {
        } catch (...) {
            cleaning_up = 0;
            throw;
        }
    }
    cleaning_up = 0;
    error_text[0] = 0;
    error_from_message = false;
    fbuf_flush();
    if (admit_inner_typos) admit_inner_typos = 1;
    no_silent_screen();
    if (inbground) {
        if (!rewind_instructions) {
            spewem("... SOME ERROR OCCURED, QUITTING...");
            newln();
            if (!iamslave) {
                fbuf_flush();
                throw vuk_exit{255};
            }
        } else {
            rewind_instructions = 0;
        }
    }
    if (!safecall_depth) {
        spewem("No jump buffer");
        fbuf_flush();
        throw vuk_exit{255};
    }
    throw vuk_error{};
}

void warnem_words(std::initializer_list<const char*> words)
{
    int saved_progress = doing_user_progress;
    if (!warning) {
        unsigned char saved = silent;
        silent |= 2;
        newln();
        if (screen_open) screen_write("\r", 1);
        spewem("WARNING:");
        spewem_words(words);
        newln();
        silent = saved;
        doing_user_progress = saved_progress;
        return;
    }
    erdil_forgood();
    beep_once();
    std::string text;
    for (const char* w : words) {
        if (!w) break;
        text += w;
        text += ' ';
    }
    unsigned char saved = silent;
    unsigned char saved_tmp = tmpsilent;
    silent = tmpsilent = 0;
    tojoinem("WARNING - ", text);
    spewout();
    newln();
    silent = saved;
    tmpsilent = saved_tmp;
    fbuf_flush();
    int go_on = ask_yes_no("Continue? ");
    if (!inbground) {
        std::string blank(82, ' ');       // a carriage return, 80 blanks, a line end
        blank.front() = '\r';
        blank.back() = '\n';
        screen_write(blank.data(), blank.size());
    }
    if (!go_on) {
        erdil_forgood();
        if (menuing) menuing = 2;
        check_only_active_taxa = 0;
        ignore_quotes = 0;
        run_hooks(on_break);
        linsdone = 0;
        inpurge();
        spewem("User interrupt...");
        errtrap();
    }
    doing_user_progress = saved_progress;
}

void slow_warn() { warnem("A slow algorithm will be used (no memory for faster one)"); }

void errarg(int ch) { errmsg("Wrong argument for", current_command, ":", charvert(ch)); }

void nodaterror(const char* what)
{
    if (!datatag) errmsg("Must read data before", what);
}

void isneg(long n, const char* what)
{
    if (n < 0) errmsg("Must give", what, "number");
}

void islarg(long n, long limit, const char* What)
{
    if (n >= limit) errmsg(What, "number", intvert(n), "?");
}

void keep_data_for_run()
{
    // a body that runs on the data (the replications of a resampling, the
    // rearrangements of a tree, a sector's search) would lose them, or the
    // memory it keeps above them, to a command that replaced, erased or moved them
    refuse_in_body(body_runs_on_data, "data or memory");
}

void notinjak()
{
    if (allow_all_commands || jaking != 1) return;
    silent = 0;
    myerr("Cannot run command \"%s\" when resampling or estimating consensus", current_command);
}

void not_in_slave()
{
    if (iamslave) errmsg(current_command, "- action not valid within slave tasks");
}

// --- output lost without a command to report it ------------------------------------

void lost_output_words(std::initializer_list<const char*> words)
{
    output_lost = true;
    std::string line;
    for (const char* w : words) {
        if (!w) break;
        if (!line.empty()) line += ' ';
        line += w;
    }
    line += '\n';
    size_t used = strlen(lost_lines);
    if (used + line.size() < sizeof lost_lines) memcpy(lost_lines + used, line.c_str(), line.size() + 1);
    if (screen_open && !inbground) lost_on_screen = true;
    // said at the end of the run too: no key poll while it is written
    unsigned char saved_silent = silent, saved_tmpsilent = tmpsilent, saved_breakable = breakable;
    silent = tmpsilent = breakable = 0;
    spewem(line.substr(0, line.size() - 1));
    fbuf_flush();
    silent = saved_silent;
    tmpsilent = saved_tmpsilent;
    breakable = saved_breakable;
}

void repeat_lost_output()
{
    if (!lost_on_screen || screen_open) return;
    lost_on_screen = false;
    screen_write(lost_lines, strlen(lost_lines));
    fflush(stderr);
}

void note_text_cut() { text_cut = true; }

int run_exit_status(int status) { return output_lost || text_cut ? 255 : status; }

#undef ERRORS_FILE_STATE
