// Session settings commands: "absincl", "silent", "beep", "warn",
// "taxname", "break", "pause", "watch", "echo", "naked", "rseed", "log",
// "quote", "lquote" and "cdir", with the command echo and small text helpers.
// Taxon renaming, the taxonomy and Wagner settings belong to their modules.
#include "shell/settings.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/progress.h"
#include "shell/safefile.h"
#include "shell/screen.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#define SETTINGS_FILE_STATE(X, A) \
    X(state, double, lasttime, 0)                            /* the stopwatch of "watch"; set at start */
VUK_FILE_STATE(SETTINGS_FILE_STATE)

void echoit(const char* name, const char* prefix)
{
    if (!myecho || !strcmp(name, "view")) return;
    tojoin(prefix);
    for (const char* p = name; *p; ++p) spewch(toupper(static_cast<unsigned char>(*p)));
    spewout();
}

void set_inittime() { timeset(&lasttime); }

int istrueslash(int consume)
{
    if (consume) gtch();
    int c = gtch();
    ungtch();
    ungtch();
    return c == ';' || c <= ' ';
}

void wstr(int width, char* text)
{
    int len = static_cast<int>(strlen(text));
    if (len >= width) return;
    memmove(text + width - len, text, static_cast<size_t>(len) + 1);
    memset(text, ' ', static_cast<size_t>(width - len));
}

const char* ctostr(int ch)
{
    static char text[4];
    text[0] = '\'';
    text[1] = static_cast<char>(ch);
    text[2] = '\'';
    text[3] = 0;
    return text;
}

void absinclcom()
{
    onoff_whole(&send_to_base, nullptr);
    if (send_to_base) spewem("Taxa ommitted from 'tread' placed at tree base");
    else spewem("Taxa ommitted from 'tread' excluded from tree");
}

void beepcom() { onoff_whole(&mybeep, "Beep"); }

void warncom() { onoff_whole(&warning, "Warning"); }

// "Output written to ..." for the sinks left on.
static void report_sinks(unsigned char state)
{
    if (state == 0) {
        tojoin("Output written to console, file, and buffer");
    } else if ((state & 7) == 7) {
        tojoin("No output ");
    } else {
        tojoin("Output written to ");
        if (!(state & 1)) tojoin("file");
        if (!(state & 2)) {
            if (!(state & 1)) tojoin(state & 4 ? " and " : ", ");
            tojoin("console");
        }
        if (!(state & 4)) {
            if (!(state & 1) || !(state & 2)) tojoin(" and ");
            tojoin("text buffer");
        }
    }
    spewout();
}

void silentcom()
{
    int c = gtnb();
    if (c != ';') {
        if (c != '=' && c != '-') errmsg("Wrong argument for silent:", ctostr(c));
        bool off = c == '=';
        // every word is read and checked before the sinks change
        unsigned char bits = 0;
        while (rdfilename()) {
            if (!namediff(cmdname, "file")) bits |= 1;
            else if (!namediff(cmdname, "all")) bits |= 7;
            else if (!namediff(cmdname, "console")) bits |= 2;
            else if (!namediff(cmdname, "buffer")) bits |= 4;
            else errmsg("wrong argument for silent: ", cmdname);
        }
        refuse_words_left();
        if (off) silent |= bits;
        else silent &= static_cast<unsigned char>(~bits);
        if (inbground) silent |= 2;  // a background run never writes to the console
    } else {
        ungtch();
    }
    if (ss_recurse_level && (silent & 7) != 7) newln();
    if (report_status) {
        // the report describes the setting but reaches every sink
        unsigned char state = silent;
        unsigned char saved_breakable = breakable;
        silent = 0;
        breakable = 0;
        report_sinks(state);
        silent = state;
        breakable = saved_breakable;
    }
}

void taxnamecom()
{
    int c = peep();
    switch (c) {
    case '+': {
        gtnb();
        if (datatag) errmsg("Cannot change maximum name length after reading data");
        int n = gtnu();
        if (n < 0) errmsg("Must give maximum name lenght");
        // a name needs room for at least one character and its terminating byte,
        // and must fit the buffer that names are read into
        if (n < 2 || n > static_cast<int>(sizeof cmdname))
            myerr("Maximum name length must be between 2 and %i (terminating byte included)",
                  static_cast<int>(sizeof cmdname));
        refuse_words_left();
        Namesize = n;
        break;
    }
    case '[': {
        gtnb();
        int next = peep();
        if (isdigit(next)) {
            int n = gtnu();
            refuse_words_left();
            max_namesize_on_output = n;
            if (max_namesize_on_output) spewem("Truncating taxon names on output to", intvert(max_namesize_on_output), "letters");
            else spewem("Not truncating taxon names on output");
        } else if (next == '!') {
            gtnb();
            refuse_words_left();
            max_namesize_on_output = -1;
            spewem("Truncating taxon names on output to species only (excluding quadruple-underscore)");
        } else {
            errmsg("Must give maximum length of taxon names (output), or \"!\" for species only");
        }
        break;
    }
    case ']':
        gtnb();
        refuse_words_left();
        max_namesize_on_output = 0;
        spewem("Not truncating taxon names on output");
        break;
    case '/':
        taxname_rename();
        break;
    case ':':
        gtnb();
        taxname_taxonomy();
        break;
    default:
        onoff_whole(&usetaxnames, "Taxon names");
    }
}

void breakcom()
{
    if (peep() != '/') {
        onoff_whole(&breakable, "Break");
        return;
    }
    gtnb();
    char text[sizeof breakwarntxt];
    int len = 0;
    int c = gtnb();
    while (c != ';') {
        if (len >= 254) errmsg("Warning message too long (max.= 254 characters)");
        text[len++] = static_cast<char>(c);
        c = gtch();
    }
    ungtch();
    text[len] = 0;
    memcpy(breakwarntxt, text, static_cast<size_t>(len) + 1);
    breakwarn = len;
}

void pausecom()
{
    int c = peep();
    if (c == ';') {
        prepare_query(1);
        answer_key();
        prepare_query(0);
        if (breakable || iamslave) intrupt(1);
    } else if (isdigit(c)) {
        // sleeps in steps of a second so that a break key or a stop file is seen
        int seconds = gtnu();
        refuse_words_left();
        for (int left = seconds; left > 0 && !userstop; --left) {
            sleep(1);
            if (breakable || iamslave || inbground) intrupt(1);
        }
    } else {
        onoff_whole(&pausing, "Pause");
    }
}

void watchcom()
{
    int c = peep();
    if (c == '*') {
        gtnb();
        refuse_words_left();
        set_inittime();
        notime();
    } else if (c == '/') {
        gtnb();
        refuse_words_left();
        spewem("Ellapsed time:", floatvert(0, 2, lapsed(lasttime)), "secs.");
        notime();
    } else if (c == '[' || c == ']') {
        gtnb();
        bool reset = gotc('!');
        refuse_words_left();
        measure_RAM = c == '[';
        tojoin(measure_RAM ? "M" : "Not m");
        tojoin("easuring RAM used for each command");
        spewout();
        if (reset) {
            reset_ram_measure();
            spewem("Resetting max. RAM counter to 0");
        }
    } else {
        onoff_whole(&timeit, "Watch");
        timemenus = timeit ? 1 : 0;
    }
}

void echocom()
{
    int c = peep();
    if (c == '[' || c == ']') {
        gtnb();
        refuse_words_left();
        superecho = c == '[';
        return;
    }
    onoff_whole(&myecho, "Echo");
}

void nakedcom()
{
    int c = peep();
    if (c == '[' || c == ']') {
        gtnb();
        refuse_words_left();
        narrow_tree = c == ']';
        spewem(narrow_tree ? "Drawing trees in narrow format" : "Drawing trees in default (wide) format");
        return;
    }
    onoff_whole(&nakedtree, "Naked");
}

static void report_seed() { spewem("Random seed is", intvert(ranseed)); }

// "rseed :" (the ':' is consumed): the seed of each replication of a search.
static void get_slopy_seeds()
{
    gtnb();
    long long step = isdigit(peep()) ? gtnu_wide() : -1;
    if (step > INT_MAX) errmsg("Seed step must be below 2147483648");
    refuse_words_left();
    if (step >= 0) seed_step = static_cast<unsigned>(step);
    if (seed_step) myp("In multiple randomizations, seed increases %u per replication\n", seed_step);
    else spewem("Checking random seed for each randomization");
}

void rseedcom()
{
    notime();
    int c = peep();
    if (isdigit(c)) {
        long long n = gtnu_wide();
        if (n > INT_MAX) errmsg("Random seed must be below 2147483648");
        refuse_words_left();
        ranseed = static_cast<int>(n);
        report_seed();
    } else if (c == '*') {
        gtnb();
        refuse_words_left();
        randinit();
        ranseed = riduda_rand();
        report_seed();
    } else if (c == '+') {
        gtnb();
        long long n = gtnu_wide();
        if (n > INT_MAX) errmsg("Seed increase must be below 2147483648");
        // the seed it gives is held to the range of a seed given as a number:
        // a wrapped sum would be negative, or 0 (the clock) or -1 (no reseeding)
        long long sum = static_cast<long long>(ranseed) + (n < 0 ? 1 : n);
        if (sum > INT_MAX) errmsg("Random seed must be below 2147483648");
        refuse_words_left();
        ranseed = static_cast<int>(sum);
        report_seed();
    } else if (c == ':') {
        get_slopy_seeds();
        report_seed();
    } else if (c == '<' || c == '>') {
        gtnb();
        refuse_words_left();
        randomize_outgroup = c == '>';
        spewem(randomize_outgroup ? "Outgroup taxon is also randomized in Wagner trees"
                                  : "Outgroup taxon is always first in Wagner trees");
        report_seed();
    } else if (c == '[' || c == ']') {
        gtnb();
        refuse_words_left();
        xrandom_addseq = c == '[';
        spewem(xrandom_addseq ? "Randomizing insertion sequence in Wagner trees"
                              : "Using up/down insertion sequence in Wagner trees");
    } else if (c == '!' || c == '-') {
        gtnb();
        refuse_words_left();
        unsigned char quick = c == '!';
        if (quick != quick_randomization) random_method_changed();
        quick_randomization = quick;
        spewem(quick ? "Using quick approximation for randomizations" : "Using proper (=slower) randomizations");
    } else {
        refuse_words_left();
        report_seed();
    }
    base_landrandseed = ranseed;
}

// Closes the log; false when some of it could not be written (a full disk).
bool close_log_file()
{
    fbuf_flush();
    bool written = true;
    if (logfile && logfile != stderr && logfile != stdout) {
        written = !ferror(logfile) && !fflush(logfile);
        if (fclose(logfile)) written = false;
    }
    release_hold(log_hold);
    log_hold = 0;
    logfile = stderr;
    return written;
}

void close_log_at_end()
{
    std::string name = logfilename;
    if (!close_log_file()) lost_output("Could not write to log file", name);
}

void logcom()
{
    int c = peep();
    if (c == '/' && istrueslash(1)) {
        gtch();
        refuse_words_left();
        std::string name = logfilename;
        if (!close_log_file()) errmsg("Could not write to log file", name);
        return;
    }
    bool append = false;
    if (c == '+') {
        gtnb();
        append = true;
    }
    if (!rdfilename()) {
        if (!has_log() || logfile == stdout) spewem("No Log file open");
        else spewem("Log file:", logfilename);
        return;
    }
    refuse_words_left();
    // another writer's file is refused before anything is printed; the log
    // may open its own file anew
    bool to_stdout = !strcmp(cmdname, "stdout");
    if (!to_stdout) refuse_held(cmdname, log_hold);
    spewem("Log file:", cmdname);
    // The new log is opened before the old one is closed, so that a name that
    // cannot be opened leaves the log as it was; what the old one holds is
    // written out first (the new name may be the old file). The new log is
    // taken also when the old one could not be written: the failure is said
    // after, so the new log holds it too.
    std::string old = logfilename;
    fbuf_flush();
    if (has_log()) fflush(logfile);
    FILE* f = to_stdout ? stdout : open_in_place(cmdname, append);
    if (!f) {
        int failure = errno;
        if (failure == ELOOP || failure == EMLINK)
            errmsg("Cannot open file", cmdname, "(it is a link; the log is never written through a link)");
        errmsg("Cannot open file", cmdname);
    }
    bool old_written = close_log_file();
    logfile = f;
    if (!to_stdout) log_hold = hold_file(cmdname, "the log file", fileno(f));
    snprintf(logfilename, sizeof logfilename, "%s", cmdname);
    if (!old_written) errmsg("Could not write to log file", old);
}

// "&N" in quoted text: N >= 2 gives that character, 0 erases the screen line,
// 1 writes a backspace. Returns false when no digit follows the '&'.
static bool ascii_conversion()
{
    int c = gtch();
    if (!isdigit(c)) {
        ungtch();
        return false;
    }
    long n = 0;
    while (isdigit(c)) {
        if (n < 1000) n = n * 10 + (c - '0');
        c = gtch();
    }
    ungtch();
    bool to_screen = !(silent & 2) || quote_to_stderr;
    if (n == 0) {
        if (to_screen && !inbground) {
            for (int i = 0; i < atx; ++i) screen_write("\b \b", 3);
            screen_write("\r", 1);
            atx = 0;
        }
    } else if (n == 1) {
        if (to_screen && !inbground) {
            screen_write("\b", 1);
            if (atx > 0) --atx;
        }
    } else if (n <= 255) {
        spewch(static_cast<int>(n));
        if (quote_to_stderr) fputc(static_cast<int>(n), stderr);
    } else {
        tojoin("&");
        tojoin(intvert(n));
    }
    return true;
}

void quote_text()
{
    for (int c = gtch(); c != ';'; c = gtch()) {
        if (c == '.') {
            int next = gtch();
            if (next == ',') c = ';';
            else ungtch();
        } else if (c == '&' && allow_ascii_conversions && ascii_conversion()) {
            continue;
        }
        spewch(c);
        if (quote_to_stderr) fputc(c, stderr);
        if (spew_at - spew_line > 2033) spewjn();
    }
    if (literal_quotes) spewjn();
    else spewout();
    if (quote_to_stderr) {
        if (!literal_quotes) fputs("\n\r", stderr);
        fflush(stderr);
    }
}

void quotecom()
{
    doing_quotes = 1;
    unsigned char saved = silent;
    bool unsilenced = false;
    int c = gtch();
    if (c == ':') {
        unsilenced = true;
        silent = 0;
    } else if (c > ' ') {
        ungtch();
    }
    try {
        quote_text();
    } catch (...) {
        doing_quotes = 0;
        if (unsilenced) silent = saved;
        throw;
    }
    doing_quotes = 0;
    if (unsilenced) silent = saved;
}

void lquotecom()
{
    // the options are read to the end of the command, then applied in order
    std::string options;
    for (int c = peep(); c == '=' || c == '-' || c == '[' || c == ']' || c == '>' || c == '<'; c = peep())
        options += static_cast<char>(gtnb());
    refuse_words_left();
    for (char c : options) {
        if (c == '=' || c == '-') {
            literal_quotes = c == '=';
            if (report_status) spewem("Literal quotes", literal_quotes ? "is ON" : "is OFF");
            notime();
        } else if (c == '[' || c == ']') {
            allow_ascii_conversions = c == '[';
            if (report_status) {
                tojoin("ASCII conversions is ");
                tojoin(allow_ascii_conversions ? "ON" : "OFF");
                spewout();
            }
        } else {
            quote_to_stderr = c == '>';
            tojoin("Quotes to stderr is ");
            tojoin(quote_to_stderr ? "ON" : "OFF");
            spewout();
        }
    }
}

void cdircom()
{
    notime();
    if (rdfilename()) {
        refuse_words_left();
        int rc = chdir(cmdname);
        (void)rc;  // the report shows where we are
    }
    char dir[PATH_MAX];
    if (!getcwd(dir, sizeof dir)) dir[0] = 0;
    myp("Current directory is %s\n", dir);
}

#undef SETTINGS_FILE_STATE
