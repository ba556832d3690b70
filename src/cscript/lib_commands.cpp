// Program commands, output and expressions from C scripts: vuk, vuklog,
// vukprintf, error, xval, chkbreak and progress, and pipes_to_zero, which
// undoes what scripts redirect. Texts are formatted into xstring, bounded.
#include "cscript/cscript.h"
#include "cscript/guard.h"
#include "cscript/library_x.h"
#include "script/expr.h"
#include "script/macro.h"
#include "script/runctl.h"
#include "shell/blocks.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/screen.h"
#include "shell/util.h"
#include <cstdio>
#include <cstring>

// Runs command text, prints, raises errors, evaluates expressions and draws progress on behalf of
// C scripts. The variadic functions open their argument list first and then work inside guarded,
// most of them formatting into the shared buffer xstring, whose text must be used before something
// else is formatted there. vuk and vuklog both end in run_commands; vuklog also parks the current
// log in log_bounce while its own file takes over. If the commands throw, that swap is still in
// place, and pipes_to_zero is what puts the old log back. The table at the end ties the functions
// to their script prototypes.
void pipes_to_zero()
{
    save_tablevals_to_picoc = 0;
    if (log_bounce) {
        fbuf_flush();
        logfile = static_cast<FILE*>(log_bounce);
        log_bounce = nullptr;
    }
    use_taxlist_from_pico = use_treelist_from_pico = use_charlist_from_pico = 0;
}

// Runs the commands in xstring (with room left for the ';' and the end of
// block byte added here).
static void run_commands(size_t len)
{
    // Three bytes follow the text, which is why callers format with a reserve of 3: a text of
    // length 5 gets its ';' at 5, the block end at 6 and the terminator at 7.
    xstring[len] = ';';
    xstring[len + 1] = BLOCK_END;
    xstring[len + 2] = 0;
    // The commands may change startime, so it is put back on both exits; the environment is
    // initialised again only when they finish normally.
    double start_was = startime;
    // Text the script itself printed through stdout has to appear before the output of the
    // commands.
    fflush(stdout);
    try {
        fake_cmd_loop_for_picoc(xstring);
    } catch (...) {
        startime = start_was;
        throw;
    }
    startime = start_was;
    initVukPicoEnv();
}

static int x_vuk(const char* format, ...)
{
    va_list copy;
    va_start(copy, format);
    return guarded([&] {
        if (!format) script_fail("Commands can't be NULL");
        size_t n = format_xstring(0, 3, format, copy);
        va_end(copy);
        run_commands(n);
        return 1;
    });
}

static int x_vuklog(void* file, const char* format, ...)
{
    va_list copy;
    va_start(copy, format);
    return guarded([&] {
        if (!format) script_fail("Commands can't be NULL");
        if (!file) script_fail("File for log can't be NULL");
        size_t n = format_xstring(0, 3, format, copy);
        va_end(copy);
        // Flushing before each switch of logfile keeps pending output with the log that was
        // current when it was written.
        fbuf_flush();
        log_bounce = logfile;
        logfile = static_cast<FILE*>(file);
        run_commands(n);
        fbuf_flush();
        fflush(logfile);
        logfile = static_cast<FILE*>(log_bounce);
        log_bounce = nullptr;
        return 1;
    });
}

static int x_vukprintf(const char* format, ...)
{
    va_list copy;
    va_start(copy, format);
    return guarded([&] {
        if (!format) script_fail("Format can't be NULL");
        size_t n = format_xstring(0, 0, format, copy);
        va_end(copy);
        fflush(stdout);
        join_long(xstring);
        return static_cast<int>(n);
    });
}

static int x_error(const char* format, ...)
{
    va_list copy;
    va_start(copy, format);
    // The lambda has no return statement, so its result type is spelled out to give x_error an int
    // to return.
    return guarded([&]() -> int {
        static const char prefix[] = "error() function called\n\n";
        strcpy(xstring, prefix);
        // The message goes right behind the prefix, at offset 25, and a NULL format leaves the
        // prefix alone as the whole report.
        if (format) format_xstring(strlen(prefix), 0, format, copy);
        va_end(copy);
        script_fail_text(xstring);
    });
}

static double x_xval(const char* format, ...)
{
    va_list copy;
    va_start(copy, format);
    return guarded([&] {
        if (!format) script_fail("Expression can't be NULL");
        unsigned char silent_was = silent;
        xstring[0] = '(';
        // The text starts at 1, behind the parenthesis, and the reserve of 4 holds " );" with its
        // terminator. For "x+1", n is 3, the tail is copied to position 4 and the input reads
        // "(x+1 );".
        size_t n = format_xstring(1, 4, format, copy);
        va_end(copy);
        strcpy(xstring + 1 + n, " );");
        tmp_input(xstring, nullptr);
        // Opening the temporary input may alter silent, so the caller's setting is back before the
        // expression is evaluated.
        silent = silent_was;
        double v = expresval_closing_tmp();
        initVukPicoEnv();
        return v;
    });
}

static void x_chkbreak()
{
    guarded([] {
        intrupt(1);
        if (userstop) errmsg("C-script interrupted");
    });
}

static void x_progress(int done, int to_do, const char* message, ...)
{
    va_list copy;
    va_start(copy, message);
    guarded([&] {
        static std::string text;
        if (message) {
            char scratch[10000];
            int n = vsnprintf(scratch, sizeof scratch, message, copy);
            if (n < 0 || n >= static_cast<int>(sizeof scratch))
                script_fail("Sorry, formatted text too long (max. %zu characters)", sizeof scratch - 1);
            text = scratch;
        }
        va_end(copy);
        unsigned char silent_was = silent;
        unsigned char report_was = report_status;
        report_status = 0;
        if (!domacros) macroonoff('=');
        // Large enough for the longest message: 9999 characters, two ints of up to 11 characters
        // each, the separators and the terminator take 10027 bytes.
        static char command[10100];
        // A negative done wins even when the message is NULL. progress(3, 10, "x") becomes " 3 10
        // x; ", and that form alone sets doing_pico_progress.
        if (done < 0) {
            strcpy(command, "=;");
        } else if (!message) {
            strcpy(command, "/;");
        } else {
            snprintf(command, sizeof command, " %i %i %s; ", done, to_do, text.c_str());
            doing_pico_progress = 1;
        }
        // Shared by the normal and the failing exit, so that a throw from progresscom leaves none
        // of these three settings changed.
        auto restore = [&] {
            silent = silent_was;
            doing_pico_progress = 0;
            report_status = report_was;
        };
        tmp_input(command, nullptr);
        try {
            // the running command's name, so that the command's name check passes
            snprintf(cmdname, sizeof cmdname, "%s", current_command);
            progresscom();
        } catch (...) {
            restore();
            throw;
        }
        closetmpproc();
        restore();
    });
}

// The casts drop the function types, so a prototype and its function must be changed together. For
// printf_like rows the last number counts the parameters up to and including the format: 1 for
// vuk, 2 for vuklog, 3 for progress.
static const xfunction_rec command_rows[] = {
    {reinterpret_cast<const void*>(x_vuk), "int vuk(char *,...);",
     "int vuk (char* format, ... )Runs the VUK commands in the formatted text (as printf formats it);\nreturns 1",
     xargs::printf_like, 1},
    {reinterpret_cast<const void*>(x_vuklog), "int vuklog(void*,char*,...);",
     "int vuklog (FILE* fileptr, char* format, ... )Runs the VUK commands in the formatted text, with the log output\nof "
     "the commands sent to fileptr; returns 1",
     xargs::printf_like, 2},
    {reinterpret_cast<const void*>(x_vukprintf), "int vukprintf(char*,...);",
     "int vukprintf (char* format, ... )Prints the formatted text on VUK's output (screen, log file and\ndisplay "
     "buffer); returns the number of characters",
     xargs::printf_like, 1},
    {reinterpret_cast<const void*>(x_error), "int error(char *,...);",
     "int error (char * format , ... )Ends the script with an error, reporting the formatted text", xargs::printf_like,
     1},
    {reinterpret_cast<const void*>(x_xval), "double xval(char *, ... );",
     "double xval (char * expression, ... )Value of the formatted expression, as VUK scripts evaluate it\n(user "
     "variables and internal expressions can be used)",
     xargs::printf_like, 1},
    {reinterpret_cast<const void*>(x_chkbreak), "void chkbreak(void);",
     "void chkbreak (void)Checks whether the user pressed a key to interrupt the script", xargs::fixed, 0},
    {reinterpret_cast<const void*>(x_progress), "void progress(int,int,char*,...);",
     "void progress (int done, int to_do, char* message, ... )Shows a progress bar with done out of to_do and the "
     "formatted\nmessage; done -1 refreshes the display, a NULL message closes it",
     xargs::printf_like, 3},
};

xfamily command_functions() { return {command_rows, static_cast<int>(std::size(command_rows))}; }
