// The command "slfwt": the settings of self-weighted optimization and of its
// swappers, each option confirming its value; and the record of 13 doubles in
// which a master hands the same settings to its parallel tasks; and the
// scripting expression "slerrmarg", the error margin as it stands.
#include "criteria/selfwt_state.h"
#include "script/iexpr.h"
#include "search/strategy/strategy_state.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cctype>
#include <cmath>
#include <string>

namespace {

// In the order in which typed abbreviations are matched.
enum slfwt_option {
    opt_exops,
    opt_setlim,
    opt_verbose,
    opt_noverbose,
    opt_quickrat,
    opt_noquickrat,
    opt_maxdist,
    opt_maxrepeat,
    opt_maxtbr,
    opt_backbuf,
    opt_timeout,
    opt_errmargin,
    opt_tolerance,
    opt_useminset,
    opt_nouseminset,
    opt_polymorphisms,
    opt_nopolymorphisms,
    opt_autotune,
    opt_noautotune,
    num_slfwt_options
};

const char* const option_words[num_slfwt_options] = {
    "exops",     "setlim",    "verbose",   "noverbose", "quickrat",      "noquickrat",      "maxdist",
    "maxrepeat", "maxtbr",    "backbuf",   "timeout",   "errmargin",     "tolerance",       "useminset",
    "nouseminset", "polymorphisms", "nopolymorphisms", "autotune", "noautotune"};

// A whole number after the option word, -1 when there is none. A negative
// number (a minus sign before it) is read whole and counts as absent, like no
// number at all, so that its setting stays; typed tells whether anything was
// read, for the options whose second number follows a first.
int count_arg(bool* typed = nullptr)
{
    bool negative = gotc('-');
    int n = gtnu();
    if (typed) *typed = negative || n >= 0;
    return negative ? -1 : n;
}

// A number after the option word, or the setting as it was.
void read_count(int& setting)
{
    int n = count_arg();
    if (n >= 0) setting = n;
}

// A decimal number after the option word; a negative one counts as absent.
void read_real(double& setting)
{
    bool negative = gotc('-');
    double x = gtdouble();
    if (x >= 0 && !negative) setting = x;
}

void release_memories()
{
    wipetag(&opttag);
    wipetag(&schtag);
}

void report_autotune()
{
    if (sl_autotune > 0) myp("Auto-tuning (level %i) during searches (initial error margin %.5f)", sl_autotune, SLERRMARGIN);
    else myp("Not auto-tuning during searches (error margin set to %.5f", SLERRMARGIN);
    newln();
}

void apply(slfwt_option option)
{
    switch (option) {
    case opt_exops:
        read_count(sl_exops);
        myp("Allowing all transformations for characters below %i states", sl_exops);
        break;
    case opt_setlim:
        read_count(sl_setlim);
        myp("Pre-delimiting possible state-sets for characters with %i states or more", sl_setlim);
        break;
    case opt_verbose:
    case opt_noverbose:
        sl_verbose = option == opt_verbose;
        return;
    case opt_quickrat:
    case opt_noquickrat:
        slquickrat = option == opt_quickrat;
        return;
    case opt_maxdist: {
        // each number that is absent or negative leaves its own distance;
        // a missing second number is half the first
        bool typed = false;
        int above = count_arg(&typed);
        if (typed) {
            int below = count_arg();
            if (above >= 0) sl_maxdist_above = above;
            if (below >= 0) sl_maxdist_below = below;
            else if (above >= 0) sl_maxdist_below = above / 2;
        }
        myp("Distance limit between states is %i above, %i below", sl_maxdist_above, sl_maxdist_below);
        break;
    }
    case opt_maxrepeat:
        read_count(sl_maxrepeat);
        myp("Maximum repeat is %i ", sl_maxrepeat);
        break;
    case opt_maxtbr:
        read_count(sl_maxtbr);
        myp("Maximum reroot distance under TBR is %i ", sl_maxtbr);
        break;
    case opt_backbuf: {
        int was = numbackbuf;
        read_count(numbackbuf);
        if (numbackbuf != was) wipetag(&schtag);
        myp("Maximum tree-buffering when swapping is %i", numbackbuf);
        break;
    }
    case opt_timeout: {
        // a negative time is read whole and leaves the limit as it was
        bool negative = gotc('-');
        int seconds = get_time_string(sl_timeout);
        if (!negative) sl_timeout = seconds;
        myp("Using no more than %i secs. to optimize each character", sl_timeout);
        break;
    }
    case opt_errmargin:
        read_real(SLERRMARGIN);
        myp("Error margin during searches is %.5f", SLERRMARGIN);
        break;
    case opt_tolerance:
        read_real(sl_tolerance);
        myp("Tolerance for auto-weighted optimization is %.5f", sl_tolerance);
        break;
    case opt_useminset:
    case opt_nouseminset:
        sl_useminset = option == opt_useminset;
        myp(sl_useminset ? "Selecting optimization based on lineal optimization"
                         : "Selecting optimization based on score improvement");
        break;
    case opt_polymorphisms:
    case opt_nopolymorphisms: {
        unsigned char missing = option == opt_nopolymorphisms;
        if (missing != sl_polymissing) release_memories();
        sl_polymissing = missing;
        myp(missing ? "Polymorphic taxa considered as missing entries in auto-weighted optimization"
                    : "Polymorphic taxa considered as such in auto-weighted optimization");
        break;
    }
    case opt_autotune: {
        int level = count_arg();
        if (level > 2) myerr("Auto-tuning level must be 0, 1 or 2 (not %i)", level);
        if (level >= 0) sl_autotune = level;
        else if (!sl_autotune) sl_autotune = 1;
        report_autotune();
        return;
    }
    case opt_noautotune:
        sl_autotune = 0;
        report_autotune();
        return;
    case num_slfwt_options:
        return;
    }
    newln();
}

} // namespace

static void slfwt_words();

void slfwtoptions()
{
    // the words change the settings as they are read: a command refused part
    // way (a bad word or value) puts them all back
    const rows_snapshot own(walk_selfwt_state), strategy(walk_strategy_state);
    try {
        slfwt_words();
        refuse_words_left();
    } catch (...) {
        own.restore();
        strategy.restore();
        throw;
    }
}

static void slfwt_words()
{
    while (peep() != ';') {
        if (!rdcmd()) {
            char word[2] = {static_cast<char>(gtnb()), 0};
            errmsg("Unrecognized string in slfwt options:", word);
        }
        std::string word = cmdname;
        int option = 0;
        while (option < num_slfwt_options && brevcomp(word.c_str(), option_words[option])) ++option;
        if (option == num_slfwt_options) errmsg("Unrecognized string in slfwt options:", word);
        apply(static_cast<slfwt_option>(option));
    }
}

void set_transfer_sl_vals(slfwt_transfer_rec* r)
{
    r->quickrat = slquickrat;
    r->maxdist_above = sl_maxdist_above;
    r->maxdist_below = sl_maxdist_below;
    r->maxrepeat = sl_maxrepeat;
    r->useminset = sl_useminset;
    r->setlim = sl_setlim;
    r->exops = sl_exops;
    r->tolerance = sl_tolerance;
    r->maxtbr = sl_maxtbr;
    r->autotune = sl_autotune;
    r->timeout = sl_timeout;
    r->errmargin = SLERRMARGIN;
    r->backbuf = numbackbuf;
}

bool get_transfer_sl_vals(const slfwt_transfer_rec* r)
{
    const double* v = &r->quickrat;
    for (int i = 0; i < SLFWT_TRANSFER_VALUES; ++i)
        if (!std::isfinite(v[i]) || v[i] < 0 || v[i] > 2147483647.0) return false;
    if (r->autotune >= 3) return false;
    auto whole = [](double x) { return static_cast<int>(x); };
    slquickrat = whole(r->quickrat);
    sl_maxdist_above = whole(r->maxdist_above);
    sl_maxdist_below = whole(r->maxdist_below);
    sl_maxrepeat = whole(r->maxrepeat);
    sl_useminset = whole(r->useminset);
    sl_setlim = whole(r->setlim);
    sl_exops = whole(r->exops);
    sl_tolerance = r->tolerance;
    sl_maxtbr = whole(r->maxtbr);
    sl_autotune = whole(r->autotune);
    sl_timeout = whole(r->timeout);
    SLERRMARGIN = r->errmargin;
    if (whole(r->backbuf) != numbackbuf) wipetag(&schtag);
    numbackbuf = whole(r->backbuf);
    return true;
}

static double slerrmarg_x(const char*) { return SLERRMARGIN; }

void slfwt_expressions()
{
    static const expression_rec rows[] = {{"slerrmarg", slerrmarg_x}, {nullptr, nullptr}};
    add_expressions(rows);
}
