// The command "lset" (the settings of the likelihood calculations), the
// state space of the Mk family and the tables the likelihood expressions
// print. The calculations themselves are in likengine.cpp (partial
// likelihoods), jclik.cpp, mklik.cpp and unilik.cpp.
#include "criteria/likset.h"
#include "data/data.h"
#include "script/correl.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/loop.h"
#include "shell/state_block.h"
#include "shell/output.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// --- "lset" -----------------------------------------------------------------------------------

static void say(const char* text) { joinem(text); }

// A positive real after an option; the error text when it is absent or not above 0.
static double positive_real(const char* error)
{
    double v = gtdouble();
    // Written as a negated test so that a NaN is refused along with zero and negative values.
    if (!(v > 0)) errmsg(error);
    return v;
}

static void lset_keywords()
{
    // The position of a word here is its case number in the switch below, with the last one taken
    // by default, so the list, the switch and the two 7s must change together. brevcomp gives 0 on
    // a match, and the scan stops at the first word that matches.
    static const char* const keywords[] = {"gstatespace", "nogstatespace", "passes", "display",
                                           "speed",       "ldelta",        "bdelta"};
    while (rdcmd()) {
        int k = 0;
        while (k < 7 && brevcomp(cmdname, keywords[k])) ++k;
        if (k == 7) errmsg("Unrecognized option for \"lset\":", cmdname);
        switch (k) {
        case 0:
            // The number is optional, so the next character is looked at before anything is read;
            // without a digit the mode becomes 1.
            if (isdigit(peep())) {
                int n = gtnu();
                // 0 and 1 are modes in this same variable, so a fixed size starts at 2. The upper
                // end is the width of the position masks and of the 64-entry state maps.
                if (n < 2) errmsg("Global morphospace must be 2 or more\n");
                if (n > 64) errmsg("Global morphospace must be 64 or less\n");
                global_morphospace = n;
                snprintf(aprinbuf, sizeof aprinbuf, "Setting state space to global (=%i states)\n", n);
                say(aprinbuf);
            } else {
                global_morphospace = 1;
                say("Setting state space to global (maximum in matrix)\n");
            }
            break;
        case 1:
            global_morphospace = 0;
            say("Using state space for each character\n");
            break;
        case 2: {
            int in = gtnu();
            int out = gtnu();
            // A value of zero or less leaves its setting alone: 0 and 20 change only outpasses.
            if (in > 0) inpasses = in;
            if (out > 0) outpasses = out;
            spewem("In-Out passes = ", intvert(inpasses), "/", intvert(outpasses));
            break;
        }
        case 3: {
            bool word = rdcmd() > 0;
            if (word && !brevcomp(cmdname, "liks")) L_display_brlen = 0;
            else if (word && !brevcomp(cmdname, "brlen")) L_display_brlen = 1;
            else errmsg("Valid options are \"liks\" or \"brlen\"");
            break;
        }
        case 4: lik_chg_stren = positive_real("Speed for changing branch lengths must be > 0 "); break;
        case 5: ldelta = positive_real("Lik Delta must be > 0 "); break;
        default: delta = positive_real("Branch Delta must be > 0 "); break;
        }
    }
}

void lsetcom()
{
    // the keywords change the settings as they are read: a command refused
    // part way (a bad keyword or value, a stray word) puts them all back
    const rows_snapshot before(walk_lik_state);
    try {
        lset_keywords();
        refuse_words_left();
    } catch (...) {
        // Rethrown after the rows are restored, so the caller still gets the error.
        before.restore();
        throw;
    }
}

// --- the state space ----------------------------------------------------------------------------

void set_global_statespace()
{
    // Must run before mk_initlikspace and make_state_map, which size their vectors and maps from
    // gtotsmax. Inactive and zero-weight characters do not widen the space.
    int most = 0;
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        // the calculations refuse continuous and landmark characters with their own message
        if (r.cont || r.type == LANDMARK_TYPE) continue;
        if (r.active && r.weight && r.nstates > most) most = r.nstates;
    }
    // A fixed size replaces the maximum found: with at most 4 states in the matrix and a setting
    // of 6, gtotsmax is 6. In modes 0 and 1 the maximum stands.
    if (global_morphospace >= 2) {
        if (most > global_morphospace)
            myerr("Sorry, user-defined morphospace must be greater\nthan or equal to maximum matrix state (%.0f)",
                  static_cast<double>(most));
        most = global_morphospace;
    }
    gtotsmax = most;
}

// Fills place with the vector position of each state. States from gtotsmax up get 64, which no k
// exceeds, so cell_positions drops them. With a space per character, observed states are packed
// from 0 upward and the others from the top down: for gtotsmax 4 and states 0 and 2 observed,
// states 0 to 3 go to 0, 3, 1, 2 and the result is 2.
int make_state_map(int c, int* place)
{
    for (int s = 0; s < 64; ++s) place[s] = s < gtotsmax ? s : 64;
    if (global_morphospace) return gtotsmax;
    uint64_t present = 0;
    for (int t = 0; t < nt; ++t) {
        uint32_t cell = cellof(t, c);
        // A missing cell is no observation of a state; a cell with several states counts for each
        // of them.
        if (cell != MISSING) present |= cell;
    }
    int low = 0, high = gtotsmax - 1, count = 0;
    for (int s = 0; s < gtotsmax; ++s) {
        if (present >> s & 1) {
            place[s] = low++;
            ++count;
        } else
            place[s] = high--;
    }
    return count;
}

uint64_t cell_positions(uint32_t cell, const int* place, int k)
{
    // Shifting a 64-bit value by 64 is undefined, so the full mask is a case of its own.
    uint64_t all = k >= 64 ? ~uint64_t{0} : (uint64_t{1} << k) - 1;
    if (cell == MISSING) return all;
    uint64_t mask = 0;
    // Each turn clears the lowest set bit, so __builtin_ctz is never given 0, for which it is
    // undefined.
    for (uint32_t bits = cell; bits; bits &= bits - 1) {
        int s = __builtin_ctz(bits);
        int p = place ? place[s] : s;
        if (p < k) mask |= uint64_t{1} << p;
    }
    // A cell with no state below k counts as unknown. An empty mask would give an all-zero
    // terminal vector, and with it a likelihood of 0 whose logarithm is infinite.
    return mask ? mask : all;
}

// --- tables ------------------------------------------------------------------------------------

const char* statespace_suffix()
{
    // The buffer is shared between calls, so a returned text holds only until the next call that
    // formats one.
    static char text[64];
    if (!global_morphospace) return " (individual morphospaces)";
    if (global_morphospace >= 2) snprintf(text, sizeof text, " (global morphospace, %i)", global_morphospace);
    else snprintf(text, sizeof text, " (global morphospace)");
    return text;
}

void print_fit_table(const char* title)
{
    if (!report_status || nc <= 0) return;
    std::vector<double> values(static_cast<size_t>(nc));
    // engine_loglik stores no fit below 0, so -1 stays distinct for inactive characters.
    for (int c = 0; c < nc; ++c) values[static_cast<size_t>(c)] = charcodes[c].active ? charcodes[c].fit : -1.0;
    snprintf(tabletitle, sizeof tabletitle, "%s", title);
    keep_setting<int> characters(ischartable, 1);
    printable_floats(0, nc, values.data());
}

void print_node_table(const char* title, const double* values, int top)
{
    if (!report_status || top <= 0) return;
    std::vector<double> copy(values, values + top);
    snprintf(tabletitle, sizeof tabletitle, "%s", title);
    keep_setting<int> nodes(ischartable, 0);
    printable_floats(0, top, copy.data());
}

// Inverts p = 1/k + (k-1)/k e^-t, the probability that a branch of length t keeps its state. For k
// = 4 and p = 0.7 this is ln 0.75 - ln 0.45, about 0.51; p = 1 gives 0. p must be above 1/k, the
// limit for an endless branch: at 1/k the result is infinite, below it NaN.
double length_of_stasis(double p, int k)
{
    if (k < 2) return 0;
    return std::log((k - 1.0) / k) - std::log(p - 1.0 / k);
}

// The range takes the first two values of the last correlation; the third is passed back
// unchanged.
void set_length_range(double low, double high) { set_last_correl(low, high, last_correl_r()); }

void report_pass_head(int p, const char* step_format, double step, double value)
{
    if (!report_status) return;
    // step_format becomes part of the format string, so it must hold exactly one conversion, for a
    // double.
    std::string format = "%sPass %i (" + std::string(step_format) + ") LN %f to";
    std::string indent(static_cast<size_t>(p > 0 ? p : 0), ' ');
    snprintf(aprinbuf, sizeof aprinbuf, format.c_str(), indent.c_str(), p, step, value);
    joinem(aprinbuf);
}

void note_short_of_optimum(const char* who, double gain)
{
    // outpasses is given twice because the note concerns a run that used up its passes: the pass
    // reached is the limit.
    myp("%s still gaining %g in pass %i of %i, not at its optimum (more passes with \"lset passes\")", who, gain,
        outpasses, outpasses);
    newln();
}

void note_short_trees(const char* command, int short_trees, int trees, double gain)
{
    myp("%s: %i of %i trees still gaining (up to %g) in pass %i of %i, not at their optimum (more passes with \"lset "
        "passes\")",
        command, short_trees, trees, gain, outpasses, outpasses);
    newln();
}

void report_stabilized(int p, bool improved, double diff)
{
    if (!report_status) return;
    // One space deeper than the heading of pass p. A negative count is cut to 0, since as a size_t
    // it would be enormous.
    std::string indent(static_cast<size_t>(p + 1 > 0 ? p + 1 : 0), ' ');
    snprintf(aprinbuf, sizeof aprinbuf, "%sSTABILIZED - imprvd = %i , diff. %g!\n", indent.c_str(), improved ? 1 : 0, diff);
    joinem(aprinbuf);
}
