// The progress hook of long computations: once a second it polls for
// interrupts, lets automatic saving run, records progress lines in the log of
// background runs and redraws the progress line. The line goes straight to
// standard error and only when standard error is a terminal, so piped and
// logged output never holds it.
#include "shell/progress.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/screen.h"
#include "shell/settings.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#define PROGRESS_FILE_STATE(X, A) \
    X(state, char, spinner, '/')                             /* the next spinner frame */
VUK_FILE_STATE(PROGRESS_FILE_STATE)

static int64_t clock_now() { return static_cast<int64_t>(time(nullptr)); }

// The display is drawn only on a terminal; tests and logs never see it.
static bool display_on_terminal()
{
    static int tty = -1;
    if (tty < 0) tty = isatty(2) ? 1 : 0;
    return tty == 1;
}

// Cut at the screen's width like every screen row, so that a bar wider than
// the screen never wraps (and stays) on the row below.
static void to_terminal(const char* text)
{
    if (!display_on_terminal()) return;
    screen_write(text, strlen(text));
    fflush(stderr);
}

static int percent_of(int done, int total)
{
    if (!total) return 0;
    int p = static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(done) * 100u) / total);
    return p < 0 ? 100 : p;
}

void dildit(int done, int total, const char* message)
{
    if (breakable == 1 || iamslave) {
        int64_t now = clock_now();
        if (now - last_brk_chk > 1 || stop_signalled) {
            autosave_if_due();
            if (time_limit_set() && timeisout()) return;
            intrupt(1);
            last_brk_chk = now;
        }
    }
    if (jaking) return;
    if (record_progress_bar && !report_status && xreport_status_time && inbground) {
        int64_t now = clock_now();
        if (now - last_report >= xreport_status_time) {
            int p = percent_of(done, total);
            last_report = now;
            unsigned char saved = silent;
            silent = 6;
            tojoinem(current_command, ": ", message ? message : "working", " (", intvert(p), "% completed)");
            spewout();
            fbuf_flush();
            silent = saved;
        }
    }
    if (!report_status) return;
    int64_t now = clock_now();
    if (now - last_report < 1) return;
    last_report = now;
    int p = percent_of(done, total);
    if (p > 100) p = 100;
    char line[256];
    int n = 0;
    line[n++] = '\r';
    if (message) n += snprintf(line + n, 200, "%.190s ", message);
    if (!done && !total) {
        line[n++] = spinner;
        line[n++] = ' ';
        line[n++] = '\r';
        line[n] = 0;
        to_terminal(line);
        spinner = spinner == '-' ? '\\' : spinner == '\\' ? '|' : spinner == '|' ? '/' : '-';
        return;
    }
    if (p == last_perc) return;
    last_perc = p;
    for (int i = 0; i < 30 * p / 100; ++i) line[n++] = 'X';
    for (int i = 0; i < 30 * (100 - p) / 100; ++i) line[n++] = '=';
    line[n++] = '\r';
    line[n] = 0;
    to_terminal(line);
}

void erdil()
{
    if (!report_status || jaking || iamslave) return;
    last_report = -100000;
    last_perc = -1;
    char line[82];
    line[0] = '\r';
    memset(line + 1, ' ', 79);
    line[80] = '\r';
    line[81] = 0;
    to_terminal(line);
}

void erdil_forgood()
{
    if (doing_user_progress) return;
    if (!report_status && !domacros) return;
    unsigned char saved_status = report_status;
    int saved_jaking = jaking;
    report_status = 1;
    jaking = 0;
    erdil();
    report_status = saved_status;
    jaking = saved_jaking;
}

void refresh_report()
{
    last_perc = -1;
    last_report = -100000;
}

// Reads an interval after a '/' of "report +" when a digit follows.
static void read_interval(int* field)
{
    if (isdigit(peep())) *field = gtnu();
}

void reportcom()
{
    int c = peep();
    if (c == '+') {
        gtnb();
        // the three intervals are read before any changes
        int seconds = xreport_status_time, reps = xreport_status_reps, trees = xreport_status_trees;
        read_interval(&seconds);
        if (gotc('/')) {
            read_interval(&reps);
            if (gotc('/')) read_interval(&trees);
        }
        refuse_words_left();
        xreport_status_time = seconds;
        xreport_status_reps = reps;
        xreport_status_trees = trees;
        tojoin("Record search status: ");
        bool any = false;
        if (xreport_status_time) {
            joinem("every ", intvert(xreport_status_time), " secs.");
            any = true;
        }
        if (xreport_status_trees) {
            if (any) tojoin(", ");
            joinem("every ", intvert(xreport_status_trees), " tree(s)");
            any = true;
        }
        if (xreport_status_reps) {
            if (any) tojoin(", and ");
            joinem("every ", intvert(xreport_status_reps), " rep(s).");
            any = true;
        }
        if (!any) tojoin("none");
        newln();
        return;
    }
    if (c == '[' || c == ']') {
        gtnb();
        refuse_words_left();
        record_progress_bar = c == '[';
        return;
    }
    onoff_whole(&report_status, "Report");
    last_report = clock_now();
}

#undef PROGRESS_FILE_STATE
