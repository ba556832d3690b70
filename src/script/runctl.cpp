// "chkbreak", "errmsg", "progress", "resettime" and "macseed"; macrand, the
// generator "set", the random expressions and the C-script library draw
// from; the separator row's handler.
#include "script/runctl.h"
#include "script/expr.h"
#include "script/macro.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/screen.h"
#include "shell/settings.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cstdio>
#include <cstring>
#include <ctime>

// Steers a running script: pauses, raised errors, a progress bar, the clock and random numbers.
// The global seed is shared state: macrseedcom sets it and each macrand call advances it, so the
// same seed gives the same sequence. doing_user_progress ties two commands together: progresscom
// raises it with a bar and drops it on "/", and while it is up chkbreakcom does not blank the
// line.
int macrand()
{
    // Unsigned arithmetic lets the product wrap modulo 2^32, where signed overflow would be
    // undefined. From seed 1, s is 1103527590 and the result 16838.
    uint32_t s = static_cast<uint32_t>(seed) * 1103515245u + 12345u;
    seed = static_cast<int32_t>(s);
    return static_cast<int>((s >> 16) & 0x7fff);
}

void chkbreakcom()
{
    script_checks();
    int n = imacnu();
    if (!n) {
        static const char note[] = "\rPress key to continue ";
        screen_write_wrapped(note, sizeof note - 1);
        fflush(stderr);
        intrupt(0);
    } else {
        intrupt(1);
    }
    if (!inbground && !doing_user_progress) {
        static const char blank[] = "\r                          \r";
        screen_write(blank, sizeof blank - 1);
        fflush(stderr);
    }
}

void errmsgcom()
{
    no_silent_screen();
    // Saved before quote_text reads on; null with the language off, which skips the rewind and the
    // cut below.
    char* start = domacros ? macro_getnext : nullptr;
    quote_text();
    if (start) {
        macro_getnext = start;
        // cut the text there, so the error display ends before the message;
        // the base input's text is kept, as the commands after it still run
        bool base_text = start >= procnest[0].text && start < procnest[0].text + sizeof procnest[0].text;
        if (!base_text) *start = 0;
    }
    errmsg();
}

constexpr size_t PROGRESS_TEXT_MAX = 145;

void progresscom()
{
    script_checks();
    if (report_status) {
        erdil();
        errmsg("Cannot run progress with report ON");
    }
    int c = gtnb();
    if (c == '=') {
        // "=" only resets the last shown percentage and report time; no bar is drawn and
        // doing_user_progress keeps its value.
        last_perc = -1;
        last_report = -100000;
        return;
    }
    if (c == '/') {
        doing_user_progress = 0;
        if (!inbground) erdil_forgood();
        return;
    }
    ungtch();
    int done = static_cast<int>(macnu());
    int total = static_cast<int>(macnu());
    char text[PROGRESS_TEXT_MAX + 1];
    size_t n = 0;
    c = gtnb();
    for (; c != ';' && !end_of_input(); c = gtch()) {
        // Exactly 145 characters still fit, as text has one more byte for the zero.
        if (n == PROGRESS_TEXT_MAX) errmsg("Text for progress bar too long");
        text[n++] = static_cast<char>(c);
    }
    ungtch();
    text[n] = 0;
    if (inbground) {
        doing_user_progress = 1;
        return;
    }
    unsigned char saved_silent = silent;
    unsigned char saved_report = report_status;
    int saved_jaking = jaking;
    // Output switches are changed just for the dildit call and put back after it, so the script's
    // own settings survive.
    silent &= static_cast<unsigned char>(~1);
    report_status = 1;
    jaking = 0;
    dildit(done, total, text);
    silent = saved_silent;
    report_status = saved_report;
    jaking = saved_jaking;
    doing_user_progress = 1;
}

void resettimecom()
{
    script_checks();
    timeset(&progstartime);
    spewem("Time reset");
}

void macrseedcom()
{
    script_checks();
    int n = imacnu();
    // A negative number changes nothing and only reports the seed.
    if (n >= 0) {
        if (!n && iamslave) errmsg("Random seed for macros can't be set to 0 (=time) in slaves");
        seed = n;
        // 0 seeds riduda_rand from the clock and takes its next number, so the seed reported is
        // the one in use.
        if (!n) {
            riduda_seed = static_cast<uint32_t>(time(nullptr));
            seed = riduda_rand();
        }
    }
    spewem("Current seed for Macros is", intvert(seed));
}

void nocom()
{
    script_checks();
    errmsg(current_command, "is recognized only as a macro expression");
}
