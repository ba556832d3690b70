// Internal expressions over the state of the program and the machine
// ("time", "cpus", "rseed", ...), answers from the user ("getresponse"),
// files ("isfile") and the script's own input files ("hifchar", "hifnumber",
// "hiftext", ...; the files are script/hifile.h's).
#include "optim/collapse.h"
#include "script/control_state.h"
#include "script/expr.h"
#include "script/forfiles.h"
#include "script/hifile.h"
#include "script/iexpr.h"
#include "script/vars.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/screen.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include "trees/treebuf.h"
#include <cctype>
#include <cstdio>
#include <cstring>

// Answers questions about the running program, the machine and the input files, and connects the
// handlers to their names in state_expressions. Many handlers just return a global, a constant or
// the result of one call as a double. Those for input files reach their record through chosen.
// getresponse and hiftext parse longer arguments character by character, and hiftext also writes
// into the variable store and sets listsize.
static double time_x(const char*) { return lapsed(progstartime); }
static double mypid_x(const char*) { return my_linux_ID; }
static double cpus_x(const char*) { return give_nprocs(); }
static double usdram_x(const char*) { return static_cast<double>(maxram_so_far); }
static double bittype_x(const char*) { return 64; }
static double linux_x(const char*) { return 1; }
static double not_this_system_x(const char*) { return 0; }
// These are the codes that getresponse returns, so a script can compare its result with "yes",
// "no" or "cancel".
static double answer_x(const char* name) { return name[0] == 'y' ? 1 : name[0] == 'n' ? 0 : 2; }
static double curisdir_x(const char*) { return curfileisdir; }
static double argnumber_x(const char*) { return numargs(); }
static double exstatus_x(const char*) { return last_exstatus; }
static double report_x(const char*) { return report_status; }
static double collapse_x(const char*) { return current_collapsing_rule(); }
static double break_x(const char*) { return breakable; }
// The cast shows a seed with its top bit set as a positive number: -1 becomes 4294967295.
static double rseed_x(const char*) { return static_cast<uint32_t>(ranseed); }
static double macseed_x(const char*) { return static_cast<uint32_t>(seed); }
static double maxtrees_x(const char*) { return maxtrees; }
static double absincl_x(const char*) { return send_to_base; }

// The text of the question runs up to "]"; it must fit the scratch text.
static double getresponse_x(const char*)
{
    openbra();
    char* text = junkstr;
    size_t n = 0;
    int c = gtnb();
    // The loop consumes the "]" itself, which is why no matchbra follows. Blanks inside the text
    // are kept, and a "]" cannot be part of it.
    for (; c != ']'; c = gtch()) {
        if (c <= 0) errmsg("Need closing brackets");
        if (n >= sizeof junkstr - 1)
            myerr("Text of \"getresponse\" too long (max. %i characters)", static_cast<int>(sizeof junkstr) - 1);
        text[n++] = static_cast<char>(c);
    }
    text[n] = 0;
    std::string question = "\n\r" + std::string(text) + "\n\rYes, no, cancel ? ";
    screen_write_wrapped(question.data(), question.size());
    fflush(stderr);
    // This call and prepare_query(0) enclose the reading of the key; a return added between them
    // would skip the second.
    prepare_query(1);
    // with no key to read (a batch run, the end of input) the answer is
    // "cancel": an unattended script is never told "yes"
    int key;
    // 27 is the Escape code and also the fallback answer, so a missing key ends the loop at once.
    // Other keys are ignored and the question stays open.
    do key = tolower(answer_key_or(27));
    while (key != 'y' && key != 'n' && key != 27);
    prepare_query(0);
    static const char clear[] = "\r                           \r";
    screen_write(clear, sizeof clear - 1);
    return key == 27 ? 2 : key == 'y';
}

static double isfile_x(const char*)
{
    rdfilename();
    // The test is a real open for reading, so a file that exists but cannot be read answers 0.
    FILE* fp = fopen(cmdname, "r");
    if (!fp) return 0;
    fclose(fp);
    return 1;
}

// --- the script's input files -----------------------------------------------------------------------

static hifile_rec& chosen()
{
    // getdafp must run first: selected_hifile takes no argument and returns whichever file is
    // selected at that moment.
    getdafp();
    return selected_hifile();
}

static double hifchar_x(const char*) { return hif_byte(chosen()); }
static double hifspy_x(const char*) { return hif_spy(chosen()); }
static double hifnumber_x(const char*) { return hif_number(chosen()); }
static double hifeof_x(const char*) { return hif_at_end(chosen()); }
static double hifline_x(const char*) { return chosen().lines; }

// A character of the options of "hiftext": itself or "&" and its code.
static int text_char()
{
    // "&10" gives a newline, so characters that are awkward to type in a command can be given by
    // their code.
    int c = gtch();
    if (c != '&') return static_cast<unsigned char>(c);
    c = imacnu();
    if (c < 0) errmsg("Terminating character must be an ASCII number, 0 or more");
    return c;
}

// Options may come in either order, once each: ":n" lowers the byte limit, "/c" or "/(...)"
// replaces the stop characters. The text goes straight into the cells of the array, what hif_text
// returns goes to listsize, and the result is the first cell read back as a number.
static double hiftext_x(const char*)
{
    if (!macprotmod) errmsg("Expression \"hiftext\" valid only under protection mode 1 or 2");
    int target = shifted_liststart;
    if (!var_in_store(target) || var_ndims(target) != 1) errmsg("Expression \"hiftext\" requires one-dim arrays");
    int width = nofloats ? 4 : 8;
    long capacity = static_cast<long>(var_sizes(target)[0]) * width;
    if (static_cast<long>(target) + var_sizes(target)[0] > Maxvars) errmsg("Expression \"hiftext\" requires one-dim arrays");
    // One byte of the array is held back: 10 cells allow 79 bytes, or 39 with floats off.
    long limit = capacity - 1;
    unsigned char stops[256];
    int nstops = 1;
    stops[0] = '\n';
    bool sized = false, stopped = false;
    for (int c = peep(); (c == ':' && !sized) || (c == '/' && !stopped); c = peep()) {
        gtnb();
        if (c == ':') {
            sized = true;
            int n = imacnu();
            if (n < 1) errmsg("Size of text to copy must be >= 1");
            if (n > capacity - 1) errmsg("Cannot store that many bytes in variable");
            limit = n;
            continue;
        }
        stopped = true;
        // The default newline is dropped once stop characters are given, so "/()" leaves none at
        // all.
        nstops = 0;
        if (gtch() != '(') {
            ungtch();
            stops[nstops++] = static_cast<unsigned char>(text_char());
            continue;
        }
        for (int d = peep(); d != ')'; d = peep()) {
            // A plain ";" is taken as a sign that the parenthesis was never closed. As stop
            // characters, ";" and ")" can be given as "&59" and "&41".
            if (d <= 0 || d == ';') errmsg("Expected closing parenthesis");
            if (nstops >= 255) errmsg("Maximum number of options is 255");
            gtnb();
            // gtnb passes over blanks and ungtch puts the character back for text_char to read.
            // Blanks therefore only separate the items, and a blank as a stop character is written
            // "&32".
            ungtch();
            stops[nstops++] = static_cast<unsigned char>(text_char());
        }
        gtnb();
    }
    // An array without cells has capacity 0 and so a limit of -1, which is refused here.
    if (limit < 1) errmsg("Cannot store that many bytes in variable");
    hifile_rec& f = chosen();
    unsigned char* bytes =
        nofloats ? reinterpret_cast<unsigned char*>(iusvar + target) : reinterpret_cast<unsigned char*>(usvar + target);
    listsize = hif_text(f, bytes, static_cast<int>(limit), stops, nstops, last_exstatus);
    return getvar(target);
}

void state_expressions()
{
    static const expression_rec rows[] = {
        {"time", time_x},           {"mypid", mypid_x},         {"cpus", cpus_x},
        {"usdram", usdram_x},       {"bittype", bittype_x},     {"linux", linux_x},
        {"windows", not_this_system_x}, {"cygwin", not_this_system_x}, {"yes", answer_x},
        {"no", answer_x},           {"cancel", answer_x},       {"getresponse", getresponse_x},
        {"isfile", isfile_x},       {"curisdir", curisdir_x},   {"argnumber", argnumber_x},
        {"exstatus", exstatus_x},   {"report", report_x},       {"collapse", collapse_x},
        {"break", break_x},         {"rseed", rseed_x},         {"macseed", macseed_x},
        {"maxtrees", maxtrees_x},   {"absincl", absincl_x},     {"hifchar", hifchar_x},
        {"hifspy", hifspy_x},       {"hifnumber", hifnumber_x}, {"hifeof", hifeof_x},
        {"hifline", hifline_x},     {"hiftext", hiftext_x},     {nullptr, nullptr}};
    add_expressions(rows);
}
