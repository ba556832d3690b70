// "usminmax": user minima of step-matrix characters (the minimum steps that
// consistency and implied weighting use in place of the heuristic Steiner
// tree), user maximum states (states absent from the matrix that the
// optimization of a step-matrix character may use), and their saved text.
// The estimate of minima by one search per character belongs to the search
// strategies, which set autosearch_all_sank_minima.
#include "data/usermin.h"
#include "data/data.h"
#include "data/scopes.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cctype>
#include <cstdio>
#include <vector>

// Parses one command whose next symbol picks the action: switching, saving, showing or setting
// per-character limits. The values live in charcodes, as usermin and contmax, with user_maxstate
// as the global switch for the second. Setters mark changed characters with recompute, and the
// maximum-state paths then call set_charcodes, so the marks must be in place before that call.
// Until another function is assigned to this pointer, the "!" form ends in the error below.
void (*autosearch_all_sank_minima)() = [] {
    errmsg("Estimating minima of step-matrix characters by searches is not available in this version");
};

namespace {

bool usermin_is_continuous(const charcode_rec& r) { return r.cont || r.type == CONTINUOUS_TYPE; }
bool usermin_is_landmark(const charcode_rec& r) { return r.type == LANDMARK_TYPE; }
// Only these characters take minsteps from a user minimum or get marked for recomputing; those
// with cstree are passed over.
bool plain_sankoff(const charcode_rec& r) { return r.sankoff && !r.cstree; }

void release_usermin_buffers()
{
    ccodetag = 0;
    wipetag(&schtag);
    wipetag(&opttag);
}

// Acts only when the switch really changes. The contmax values stay stored, so turning it off and
// on again brings the same maxima back.
void switch_user_maxstate(int on)
{
    if (on != user_maxstate) {
        user_maxstate = on;
        bool any = false;
        for (int c = 0; c < nc; ++c) {
            charcode_rec& r = charcodes[c];
            if (!r.sankoff || usermin_is_continuous(r) || usermin_is_landmark(r) || r.cstree) continue;
            r.recompute = 1;
            any = true;
        }
        if (any) set_charcodes();
    }
    if (report_status)
        myp("User-defined maximum state for Sankoff characters%s",
            on ? " applied, when defined\n" : " not in effect\n");
}

// Writes "character = value" pairs, the form set_user_minima reads, including 0 for characters
// with no minimum. Without step-matrix characters only the semicolon comes out.
void write_user_minima()
{
    int count = 0;
    for (int c = 0; c < nc; ++c) {
        if (!charcodes[c].sankoff) continue;
        if (!count) myp("usmin \n   ");
        else if (count % 10 == 0) myp("\n   ");
        myp("%3i =%-3i ", c, charcodes[c].usermin);
        ++count;
    }
    if (count && count % 10 != 9) myp("\n");
    myp(";\n");
}

void show_user_minima()
{
    std::vector<int> values(static_cast<size_t>(nc));
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        // Two negative codes keep the cases apart: -1 is no step-matrix character, -5 is one whose
        // minimum is 0, that is, undefined. Typed minima cannot collide with them, as negative
        // values are refused.
        values[static_cast<size_t>(c)] = !r.sankoff ? -1 : r.usermin ? r.usermin : -5;
    }
    snprintf(tabletitle, sizeof tabletitle, "Sankoff characters with user defined minimum");
    ischartable = 1;
    printable(0, nc, values.data());
}

void set_user_minima()
{
    // every item is read before any character changes
    std::vector<std::pair<std::vector<signed char>, int>> items;
    while (peep() != ';' && peep() > 0) {
        std::vector<signed char> flags(static_cast<size_t>(nc), 0);
        if (!read_scope(flags.data(), 0, nc, "character", charnames))
            errmsg("Must specify character(s) (or end with semicolon)");
        if (!gotc('=')) errmsg("Character list must be followed by \"=\"");
        int m = gtnu();
        if (m < 0) errmsg("Must specify value of user minimum after \"=\"");
        items.emplace_back(std::move(flags), m);
    }
    bool some_sankoff = false;
    // Items apply in the order typed, so for "3=5 3=7" character 3 ends with 7.
    for (auto& [flags, m] : items)
        for (int c = 0; c < nc; ++c) {
            if (flags[static_cast<size_t>(c)] <= 0) continue;
            charcode_rec& r = charcodes[c];
            if (r.sankoff) some_sankoff = true;
            // Must compare before usermin is overwritten below, or no change would ever be seen.
            if (m != r.usermin && plain_sankoff(r)) {
                release_usermin_buffers();
                r.recompute = 1;
            }
            // Stored for every selected character, even one without a step matrix; the steps below
            // concern plain step-matrix characters only.
            r.usermin = m;
            if (!plain_sankoff(r)) continue;
            r.minsteps = m;
            if (m >= r.maxsteps) {
                char text[200];
                snprintf(text, sizeof text,
                         "Maximum possible steps for char. %i is %i; a user minimum of %i (or more) makes it "
                         "\"uninformative\"",
                         c, r.maxsteps, m);
                warnem(text);
                // Keeps minsteps from passing maxsteps: with maxsteps 12 and m 15, usermin stays
                // 15 but minsteps becomes 12.
                r.minsteps = r.maxsteps;
                r.informative = 0;
            }
        }
    if (!some_sankoff) return;
    int with_minimum = 0;
    // Counts over the whole matrix, so minima from earlier commands are included.
    for (int c = 0; c < nc; ++c) with_minimum += charcodes[c].sankoff && charcodes[c].usermin;
    myp("User-minimum defined for %i sankoff char(s)\n", with_minimum);
}

void show_user_maxima()
{
    if (!user_maxstate) {
        myp("User-defined maximum state not in effect for any character\n");
        return;
    }
    std::vector<int> values(static_cast<size_t>(nc));
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        bool shown = r.sankoff && !usermin_is_continuous(r) && !usermin_is_landmark(r) && r.contmax > 0;
        values[static_cast<size_t>(c)] = shown ? static_cast<int>(r.contmax) : -1;
    }
    snprintf(tabletitle, sizeof tabletitle, "Sankoff characters with user-defined maximum state");
    ischartable = 1;
    printable(0, nc, values.data());
}

// A number is taken as the state itself; anything else is looked up as a symbol in tmpmask.
// Symbols with no states, or standing for missing data, are refused.
int read_maximum_state()
{
    int m = gtnu();
    if (m >= 0) return m;
    int ch = gtnb();
    if (ch <= 0) errmsg("Give maximum state for sankoff characters");
    uint32_t set = tmpmask[static_cast<unsigned char>(ch)];
    if (!set || set == MISSING) {
        char text[60];
        snprintf(text, sizeof text, "Unexpected symbol reading maximum state: '%c'", ch);
        errmsg(text);
    }
    return fhibix(set);
}

void set_user_maxima()
{
    gtnb();
    if (peep() == ';') {
        show_user_maxima();
        return;
    }
    int m = read_maximum_state();
    if (m >= 32) myerr("Cannot define maximum as %i (maximum must be 0-31)", m);
    // Tighter than the check above for narrow cells: with celldim 1 there are 8 states, so 7 is
    // the highest maximum accepted.
    if (m >= 8 * celldim) myerr("Cannot set maximum to %i (number of states is %i)", m, 8 * celldim);
    std::vector<signed char> flags(static_cast<size_t>(nc), 0);
    read_scope(flags.data(), 0, nc, "character", charnames);
    int count = 0;
    for (int c = 0; c < nc; ++c) {
        charcode_rec& r = charcodes[c];
        if (flags[static_cast<size_t>(c)] <= 0 || usermin_is_continuous(r) || usermin_is_landmark(r)) continue;
        ++count;
        if (r.sankoff && !r.cstree && r.contmax != m) r.recompute = 1;
        // Also kept for discrete characters without a step matrix, which is why the count reported
        // covers them too.
        r.contmax = m;
    }
    if (report_status) myp("Setting user maximum state to %i for %i discrete chars.\n", m, count);
    user_maxstate = 1;
    release_usermin_buffers();
    set_charcodes();
}

}  // namespace

void usermincom()
{
    release_usermin_buffers();
    switch (peep()) {
    case '[':
    case ']': {
        bool on = gtnb() == '[';
        // Comes before the switch so that a malformed command changes nothing.
        refuse_words_left();
        switch_user_maxstate(on);
        return;
    }
    case '!':
        gtnb();
        // a word left refuses the command before the searches set the minima
        refuse_words_left();
        autosearch_all_sank_minima();
        return;
    case '*':
        gtnb();
        write_user_minima();
        return;
    case '+': set_user_maxima(); return;
    default: break;
    }
    // Runs ahead of the minima, not after as with the maxima: set_user_minima compares with
    // maxsteps and writes minsteps and informative itself.
    set_charcodes();
    if (peep() == ';') show_user_minima();
    else set_user_minima();
}
