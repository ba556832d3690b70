// "nstates": the number of states and cell width of the next matrix, its data
// type, how typed states and gaps are read, exact or quick minima, the scale
// continuous values are shown in; the changes of stored data it offers
// (conversion of types, dropping uninformative states, and the standardizing,
// log-standardizing, fixing and shifting of continuous characters, which keep
// the back-scaling records in step); and the text of characters and cells in
// reports. The symbol tables and the back-scaling formula belong to the data
// model (symbols.cpp).
#include "data/nstates.h"
#include "data/data.h"
#include "data/symbols.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "data/scopes.h"
#include "shell/tables.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Parses the "nstates" command and carries out what it asks, either setting globals for the next
// matrix or rewriting the one in memory. nstates_form() is the single dispatcher; its word list
// sends transforms to the functions above it, which read their own arguments. A transform of
// continuous cells reads its arguments, copies the chosen characters into a kept_continuous,
// changes cells and scale records together, and only then sets done. Steps that depend on contmin
// or contmax need set_charcodes() to have run since the cells last changed.
constexpr double MAX_STORED = 65000;      // largest stored continuous value (units of 1/1000)

// --- continuous cells ----------------------------------------------------------------------

static bool cont_absent(uint32_t cell) { return cell >= 0xfffe0000u; }
// A continuous cell packs a range: its low end in the lower 16 bits and its high end in the upper
// 16. High ends 0xfffe and 0xffff are taken by absent cells, so 0xfffd is the largest usable one.
static uint32_t cont_low(uint32_t cell) { return cell & 0xffff; }
static uint32_t cont_high(uint32_t cell) { return cell >> 16; }
static uint32_t cont_cell(double low, double high)
{
    // Adding 0.5 rounds to the nearest unit: 1.2 and 3.7 give 1 and 4, packed as 0x00040001. Both
    // ends must be non-negative and round to at most 65535, or the low end would spill into the
    // high one; callers check their ranges first.
    return static_cast<uint32_t>(low + 0.5) | (static_cast<uint32_t>(high + 0.5) << 16);
}

static bool nstates_is_continuous(int c) { return charcodes[c].cont != 0; }

// The characters a transform works on: a scope of characters, all when empty.
static scope_flags_rec* read_char_scope()
{
    // At least one element is asked for, so that an empty matrix does not lead to a request for
    // zero bytes.
    scope_flags_rec* flags = zlo_alloc<scope_flags_rec>(static_cast<uint32_t>(nc > 0 ? nc : 1));
    if (!read_scope(flags, 0, nc, "character", charnames))
        for (int c = 0; c < nc; ++c) flags[c] = 1;
    return flags;
}

static void recompute_continuous()
{
    // Only marks the characters as stale; contmin and contmax are not brought up to date until the
    // caller runs set_charcodes().
    ccodetag = 0;
    for (int c = 0; c < nc; ++c)
        if (nstates_is_continuous(c)) charcodes[c].recompute = 1;
}

// The end of every transform: buffers released, derived values recomputed.
static void finish_transform()
{
    // Cleared before set_charcodes() below, so that the final values are not worked out under the
    // setting standardize_continuous() makes for its own run.
    check_only_active_taxa = 0;
    wipetag(&schtag);
    wipetag(&opttag);
    recompute_continuous();
    set_charcodes();
}

// The continuous characters a transform may change, as they were: put back
// when the transform stops with an error part way, so that a refused
// transform leaves every character as it found it.
struct kept_continuous {
    std::vector<int> chars;
    // Laid out character by character, nt cells for each in the order of chars; the destructor
    // walks it with one running index and depends on that order.
    std::vector<uint32_t> cells;
    std::vector<cont_scale_rec> scales;
    // Set once nothing more can be refused. While it is false, leaving the scope, also by an
    // exception, puts the old cells and scales back.
    bool done = false;
    explicit kept_continuous(const scope_flags_rec* chosen)
    {
        for (int c = 0; c < nc; ++c)
            if (chosen[c] == 1 && nstates_is_continuous(c) && cont_scale_back) {
                chars.push_back(c);
                scales.push_back(cont_scale_back[c]);
                for (int t = 0; t < nt; ++t) cells.push_back(matrix4[t][c]);
            }
    }
    // Copying is barred because a second object would run the restore again, possibly over a
    // transform that had been completed.
    kept_continuous(const kept_continuous&) = delete;
    kept_continuous& operator=(const kept_continuous&) = delete;
    ~kept_continuous()
    {
        if (done) return;
        size_t i = 0;
        for (size_t k = 0; k < chars.size(); ++k) {
            int c = chars[k];
            cont_scale_back[c] = scales[k];
            for (int t = 0; t < nt; ++t) matrix4[t][c] = cells[i++];
            // contmin and contmax may have been worked out from the changed cells, so the restored
            // characters have to be computed anew.
            charcodes[c].recompute = 1;
        }
        if (!chars.empty()) ccodetag = 0;
    }
};

static void report_transform(const std::string& line, int skipped)
{
    tojoin(line.c_str());
    if (skipped) {
        char note[96];
        snprintf(note, sizeof note, "\n   N.B.: ignored %i non-informative continuous characters", skipped);
        tojoin(note);
    }
    spewout();
}

// The format must take the int first and then the double. One that uses only the int is fine,
// since printf ignores surplus arguments; callers then pass 0.
static std::string formatted(const char* format, int n, double x)
{
    char text[160];
    snprintf(text, sizeof text, format, n, x);
    return text;
}

// The factor asked for, as "stand" and "lstand" read it (absent means 1).
static double standard_minimum()
{
    double f = gtdouble();
    if (f == 0) errmsg("Factor to standardize must be > 0");
    if (f < 0) f = 1.0;
    // 65 is MAX_STORED expressed in whole units (65000 / 1000).
    if (f > 65) myerr("Cannot standardize characters so that minimum is %.3f\nStates would become too large!", f);
    return f;
}

// The scaling that makes the minimum length of character c equal to goal,
// refused when some stored value (less lo) would pass the largest one.
static double scaling_for(int c, double goal, uint32_t lo)
{
    // With goal 1 and contmin 2.5 the factor is 0.4. A contmin of 0 cannot be scaled to any goal,
    // so the factor becomes infinite and the test below refuses the character at the first cell
    // whose high end lies above lo.
    double f = charcodes[c].contmin > 0 ? goal / charcodes[c].contmin : HUGE_VAL;
    for (int t = 0; t < nt; ++t) {
        uint32_t cell = matrix4[t][c];
        if (cont_absent(cell)) continue;
        // The subtraction is unsigned, so lo must not exceed the high end of a present cell; a
        // larger lo would wrap to a huge number. Only high ends need testing, as low ends are no
        // larger.
        if ((cont_high(cell) - lo) * f > MAX_STORED)
            myerr("Cannot standardize character %i so that minimum is %.3f\nStates would become too large!", c, goal);
    }
    return f;
}

// --- "stand" -------------------------------------------------------------------------------

void standardize_continuous()
{
    nodaterror("standardizing continuous characters");
    check_only_active_taxa = 1;
    // The result is not used: a '*' before the factor is accepted and makes no difference.
    gotc('*');
    double goal = standard_minimum();
    scope_flags_rec* chosen = read_char_scope();
    // Must come before the first change to cells or scales. An error at a later character then
    // also undoes the characters already standardized.
    kept_continuous kept(chosen);
    // The factor is goal / contmin, so contmin has to be computed from the present cells before
    // the loop starts.
    recompute_continuous();
    set_charcodes();
    int done = 0, skipped = 0;
    for (int c = 0; c < nc; ++c) {
        if (chosen[c] != 1 || !nstates_is_continuous(c) || !cont_scale_back) continue;
        charcode_rec& r = charcodes[c];
        if (r.contmin == r.contmax) {
            ++skipped;
            continue;
        }
        cont_scale_rec& scale = cont_scale_back[c];
        if (scale.logfactor > 0) myerr("Cannot standardize log-converted characters (e.g. %i; deconvert first)", c);
        // The lowest value is sought over all taxa, active or not, because the cells of all of
        // them are rewritten below and one lying under lo would wrap around in the unsigned
        // subtraction.
        uint32_t lo = 0xffff;
        for (int t = 0; t < nt; ++t)
            if (!cont_absent(matrix4[t][c]) && cont_low(matrix4[t][c]) < lo) lo = cont_low(matrix4[t][c]);
        double f = scaling_for(c, goal, lo);
        // the stored value x now stands for shift + x / (factor * 1000) with
        // x taken from lo upwards and scaled by f: the original value stays
        scale.shift += lo / (scale.factor * 1000.0);
        // Changed after shift, which needs the old factor. With shift 0, factor 1, lo 500 and f 2,
        // shift becomes 0.5 and factor 2; a stored 1500 becomes 2000 and still reads as 0.5 + 2000
        // / 2000 = 1.5.
        scale.factor *= f;
        for (int t = 0; t < nt; ++t) {
            uint32_t cell = matrix4[t][c];
            if (cont_absent(cell)) continue;
            // scaling_for() has made sure that the results fit. Rounding to whole units can merge
            // close values when f is below 1: with lo 0 and f 0.4, both 1000 and 1001 become 400.
            matrix4[t][c] = cont_cell((cont_low(cell) - lo) * f, (cont_high(cell) - lo) * f);
        }
        r.recompute = 1;
        ccodetag = 0;
        ++done;
    }
    kept.done = true;
    finish_transform();
    report_transform(formatted("Standardized %i continuous characters so that minimum steps is %.3f", done, goal),
                     skipped);
}

// --- "lstand" ------------------------------------------------------------------------------

static double original_value(int c, uint32_t x)
{
    // Holds only for a character not in log form, as logfactor and logshift are ignored; callers
    // refuse log characters before they get here.
    const cont_scale_rec& s = cont_scale_back[c];
    return s.shift + x / (s.factor * 1000.0);
}

// Turns character c into the logarithms of its original values, scaled to the
// stored range, then to minimum length goal; a refusal leaves it as it was.
static void make_log(int c, double goal)
{
    cont_scale_rec& scale = cont_scale_back[c];
    if (scale.logfactor > 0) myerr("Cannot standardize log-converted characters (e.g. %i; deconvert first)", c);
    double m = HUGE_VAL, top = -HUGE_VAL;
    for (int t = 0; t < nt; ++t) {
        uint32_t cell = matrix4[t][c];
        if (cont_absent(cell)) continue;
        double low = original_value(c, cont_low(cell));
        if (low <= 0)
            myerr("Cannot convert 0 values into logarithms (char. %i, taxon %i)\nN.B. you can \"shift\" all values, see "
                  "\"help nstates\"",
                  c, t);
        // Testing the low end for zero is enough, since the high end is no smaller and its
        // logarithm then exists too.
        m = std::min(m, log(low));
        top = std::max(top, log(original_value(c, cont_high(cell))));
    }
    double range = top - m;
    // Written as a negated comparison so that a NaN also returns here. Without two different
    // values there is nothing to spread over the stored range, and the division by range below
    // would fail.
    if (!(range > 0)) return;
    uint32_t* kept = lo_alloc<uint32_t>(static_cast<uint32_t>(nt));
    for (int t = 0; t < nt; ++t) kept[t] = matrix4[t][c];
    cont_scale_rec kept_scale = scale;
    for (int t = 0; t < nt; ++t) {
        uint32_t cell = matrix4[t][c];
        if (cont_absent(cell)) continue;
        // Maps the smallest logarithm to 0 and the largest to 65000. Original values 1, 10 and 100
        // are stored as 0, 32500 and 65000. The scale record must still be the old one here,
        // because original_value() reads it.
        double low = (log(original_value(c, cont_low(cell))) - m) / range * MAX_STORED;
        double high = (log(original_value(c, cont_high(cell))) - m) / range * MAX_STORED;
        matrix4[t][c] = cont_cell(low, high);
    }
    // A stored x now means exp(logfactor * x + logshift). A logfactor above 0 is also the mark of
    // log form. The old shift and factor stay in the record because undo_log() needs them to get
    // back.
    scale.logfactor = range / MAX_STORED;
    scale.logshift = m;
    charcodes[c].recompute = 1;
    ccodetag = 0;
    // scaling_for() divides by contmin, which must now be that of the logarithms just stored, not
    // of the values they replaced.
    set_charcodes();
    try {
        double f = scaling_for(c, goal, 0);
        // Cells are multiplied by f and logfactor is divided by it, so their product, and with it
        // the original value, stays the same: with f 0.5 a stored 65000 becomes 32500 and
        // logfactor doubles.
        scale.logfactor /= f;
        for (int t = 0; t < nt; ++t) {
            uint32_t cell = matrix4[t][c];
            if (cont_absent(cell)) continue;
            matrix4[t][c] = cont_cell(cont_low(cell) * f, cont_high(cell) * f);
        }
    } catch (...) {
        for (int t = 0; t < nt; ++t) matrix4[t][c] = kept[t];
        scale = kept_scale;
        charcodes[c].recompute = 1;
        ccodetag = 0;
        // Passed on so that the command stops and the caller's kept_continuous can also restore
        // the characters converted before this one.
        throw;
    }
    charcodes[c].recompute = 1;
    ccodetag = 0;
}

// Returns character c from log form to the scale it had before.
static void undo_log(int c)
{
    cont_scale_rec& scale = cont_scale_back[c];
    // Undoes the two steps in reverse: exp() gives the original value, and (value - shift) *
    // factor * 1000 inverts original_value() to give the stored number. It holds scale by
    // reference, so the record must not change until the cells are done.
    auto back = [&](uint32_t x) { return (exp(scale.logfactor * x + scale.logshift) - scale.shift) * scale.factor * 1000; };
    // A first pass only tests, so that a refusal comes before any cell of this character is
    // rewritten.
    for (int t = 0; t < nt; ++t) {
        uint32_t cell = matrix4[t][c];
        if (cont_absent(cell)) continue;
        // The upper limit keeps a result from turning into an absent cell. A low end may come out
        // slightly under 0 through rounding; down to -0.5 it is accepted and set to 0 below.
        if (back(cont_high(cell)) + 0.5 > 0xfffd || back(cont_low(cell)) < -0.5)
            myerr("Cannot change character %i from log form (values out of range)", c);
    }
    for (int t = 0; t < nt; ++t) {
        uint32_t cell = matrix4[t][c];
        if (cont_absent(cell)) continue;
        matrix4[t][c] = cont_cell(std::max(0.0, back(cont_low(cell))), std::max(0.0, back(cont_high(cell))));
    }
    // Cleared last, since back() uses it for each cell. Zero means the character no longer counts
    // as being in log form.
    scale.logfactor = 0;
    charcodes[c].recompute = 1;
    ccodetag = 0;
}

void log_standardize_continuous()
{
    nodaterror("standardizing continuous characters");
    bool back = gotc('-');
    // The '-' form takes no factor; what follows it is read directly as the scope of characters.
    double goal = back ? 0 : standard_minimum();
    scope_flags_rec* chosen = read_char_scope();
    kept_continuous kept(chosen);
    set_charcodes();
    ccodetag = 0;
    // The marks are cleared after contmin and contmax have been brought up to date. The
    // set_charcodes() call inside make_log() then finds marked only characters this command has
    // changed, rather than the whole matrix.
    for (int c = 0; c < nc; ++c) charcodes[c].recompute = 0;
    int done = 0, skipped = 0;
    for (int c = 0; c < nc; ++c) {
        if (chosen[c] != 1 || !nstates_is_continuous(c) || !cont_scale_back) continue;
        if (back) {
            // Characters not in log form are passed over without an error and are not counted in
            // the report.
            if (cont_scale_back[c].logfactor <= 0) continue;
            undo_log(c);
            ++done;
            continue;
        }
        if (charcodes[c].contmin == charcodes[c].contmax) {
            ++skipped;
            continue;
        }
        make_log(c, goal);
        ++done;
    }
    kept.done = true;
    finish_transform();
    if (back) report_transform(formatted("Changed %i characters in log form into original", done, 0), 0);
    else
        report_transform(formatted("Made into log %i continuous characters and standardized (minimum = %.3f)", done, goal),
                         skipped);
}

// --- "fix" and "shift" ------------------------------------------------------------------------

void fix_continuous_scale()
{
    nodaterror("fixing the scale of continuous characters");
    scope_flags_rec* chosen = read_char_scope();
    int done = 0;
    for (int c = 0; c < nc; ++c) {
        if (chosen[c] != 1 || !nstates_is_continuous(c) || !cont_scale_back) continue;
        // Cells stay as they are; what changes is their meaning, as a stored x now reads as x /
        // 1000. The earlier scale is overwritten and cannot be recovered, and a character in log
        // form loses its mark, so "lstand -" will pass it over.
        cont_scale_back[c] = {1.0, 0, 0, 0};
        ++done;
    }
    myp("Fixed scale to current value for %i continuous characters\n", done);
}

void shift_scale_continuous_characters()
{
    if (!datatag || !cont_scale_back) errmsg("Shifting values only possible when having continuous characters");
    bool negative = gotc('-');
    // A '+' is optional. The direction comes from this sign alone, because a negative result from
    // gtdouble() is taken below as no amount given.
    if (!negative) gotc('+');
    double d = gtdouble();
    if (d < 0) errmsg("Must give amount to shift");
    if (negative) d = -d;
    scope_flags_rec* chosen = read_char_scope();
    kept_continuous kept(chosen);
    set_charcodes();
    int done = 0, skipped = 0;
    for (int c = 0; c < nc; ++c) {
        if (chosen[c] != 1 || !nstates_is_continuous(c)) continue;
        if (charcodes[c].contmin == charcodes[c].contmax) {
            ++skipped;
            continue;
        }
        cont_scale_rec& scale = cont_scale_back[c];
        // Tested inside the loop, so earlier characters may already be shifted when this stops the
        // command; kept puts their scales back.
        if (scale.logfactor > 0)
            errmsg("Cannot shift characters in log form;\nDe-log characters with \"nstates lstand -\" and then shift");
        for (int t = 0; t < nt; ++t) {
            uint32_t cell = matrix4[t][c];
            if (cont_absent(cell)) continue;
            // A value may land exactly on 0, but "lstand" will then refuse the character, as it
            // needs values above 0.
            if (original_value(c, cont_low(cell)) + d < 0 || original_value(c, cont_high(cell)) + d < 0)
                myerr("Cannot shift character %i by %.5f --some taxa (e.g. %i) turn negative!", c, d, t);
        }
        // Only the record moves: with factor 1 and shift 0, a stored 1500 read as 1.5 and after a
        // shift of 2 reads as 3.5. Cells and step counts are the same as before, so
        // finish_transform() is not needed.
        scale.shift += d;
        ++done;
    }
    kept.done = true;
    report_transform(formatted("Shifted original scale of %i characters ", done, 0), skipped);
}

// --- conversions of the stored data -----------------------------------------------------------

static void convert_types(int type)
{
    if (!datatag) return;
    set_charcodes();
    // All characters are tested before the first global changes, so a refusal leaves the types as
    // they were.
    for (int c = 0; c < nc; ++c) {
        const charcode_rec& r = charcodes[c];
        if (r.cont || r.type == CONTINUOUS_TYPE || r.type == LANDMARK_TYPE) {
            if (type == DNA_TYPE) errmsg("Cannot convert continuous/landmark characters into \"DNA\"");
            errmsg("Cannot convert continuous/landmark characters into discrete");
        }
        if (type == DNA_TYPE && r.allstates > 5)
            myerr("Cannot convert data with %i states (e.g. char. %i) into \"DNA\"", r.allstates, c);
    }
    // The cells are not rewritten: the same state bits are kept and only their type, and so the
    // symbols they are read and shown with, changes.
    data_type = type;
    for (int c = 0; c < nc; ++c) charcodes[c].type = static_cast<uint8_t>(type);
    initialize_mask();
    types_read |= static_cast<uint32_t>(type);
    set_state_mask();
}

void compress_states()
{
    nodaterror("compressing states");
    wipetag(&schtag);
    wipetag(&opttag);
    consttag = 0;
    set_charcodes();
    int top = -1;
    bool changed = false;
    for (int c = nc - 1; c >= 0; --c) {
        charcode_rec& r = charcodes[c];
        // Additive and step-matrix characters are left out because their state numbers carry
        // meaning: renumbering would change the distances or the costs between states.
        if (r.additive || r.sankoff || r.cont || r.type == LANDMARK_TYPE) continue;
        r.recompute = 1;
        uint32_t active_present = 0, seen = 0, shared = 0;
        for (int t = 0; t < nt; ++t) {
            uint32_t cell = cellof(t, c);
            if (cell == MISSING) continue;
            // Must come before seen is updated, or each state would count as shared at its first
            // appearance. Missing cells are left out above, as they would make states look shared.
            shared |= seen & cell;
            seen |= cell;
            if (taxact[t]) active_present |= cell;
        }
        // A state is kept if some active taxon has it and at least two taxa, active or not, share
        // it. With cells 0, 2, 2, 3, 3 and 5, all active, states 2 and 3 are kept.
        uint32_t kept = active_present & shared & cell_bits();
        int renumber[32];
        int n = 0;
        // Kept states are numbered from 0 in their old order, the others get -1. In the example 2
        // becomes 0, 3 becomes 1, and 0 and 5 are dropped.
        for (int s = 0; s < 32; ++s) renumber[s] = kept & (1u << s) ? n++ : -1;
        top = std::max(top, n - 1);
        bool identity = true;
        // Only states that occur are compared; a dropped one has -1 and so counts as a change.
        for (int s = 0; s < 32; ++s)
            if (seen & (1u << s) && renumber[s] != s) identity = false;
        if (identity) continue;
        changed = true;
        if (statenames && statenames[c]) {
            char** names = statenames[c];
            // Going upwards is required: a new number is never above the old one, so a name is
            // moved before its slot can be overwritten by a later one.
            for (int s = 0; s < 32 && s < maxstate; ++s)
                if (renumber[s] >= 0) names[renumber[s]] = names[s];
            if (n < maxstate) names[n] = nullptr;
        }
        for (int t = 0; t < nt; ++t) {
            uint32_t cell = cellof(t, c);
            if (cell == MISSING) continue;
            uint32_t fresh = 0;
            for (int s = 0; s < 32; ++s)
                if (cell & (1u << s) && renumber[s] >= 0) fresh |= 1u << renumber[s];
            // A polymorphic cell keeps its surviving states; one that has lost all of them becomes
            // missing, since a cell with no bits would hold no state.
            setcell(t, c, fresh ? fresh : MISSING);
        }
    }
    ccodetag = 0;
    set_charcodes();
    if (changed) spewem("Compressed data - max. state is", intvert(top));
    else spewem("Data cannot be compressed anymore");
}

// --- the command --------------------------------------------------------------------------------

static const char* nstates_type_word(int type)
{
    if (type == DNA_TYPE) return "DNA";
    if (type == PROTEIN_TYPE) return "amino-acid";
    if (type == CONTINUOUS_TYPE) return "continuous";
    return "alpha-numeric";
}

// True when word is a non-empty beginning of keyword. The order of the tests in nstates_form()
// settles shared beginnings: "s" means "stand", and "shift" needs at least "sh".
static bool abbreviates(const char* word, const char* keyword) { return *word && !strncmp(word, keyword, strlen(word)); }

// The forms of "nstates"; with reading_only (a data file read by another
// command) only those that say how a matrix is read act, and false is
// returned for any other, its words read no further than its first.
static bool nstates_form(bool reading_only)
{
    // Saved before anything is set, because the '/' forms pass through the same code as the others
    // and put these back at the end.
    int dim_was = celldim;
    uint32_t missing_was = MISSING;
    int type_was = data_type;
    int c = tolower(peep());
    // The test for c before strchr() is needed because strchr() also finds the terminating zero,
    // so the end of input would otherwise count as one of the letters.
    if (reading_only && !isdigit(c) && c != '/' && !(c && strchr("cdgnp", c))) return false;
    // every form refuses words left on its line before it changes anything
    if (c == '*' || c == '&') {
        gtnb();
        refuse_words_left();
        convert_types(c == '*' ? NUMERIC_TYPE : DNA_TYPE);
        return true;
    }
    if (c == '[' || c == ']') {
        gtnb();
        refuse_words_left();
        display_in_original_scale = c == '[';
        myp("%sisplaying continuous characters in original scale\n", c == '[' ? "D" : "Not d");
        return true;
    }
    bool slash = c == '/';
    if (slash) {
        gtnb();
        c = tolower(peep());
    }
    int states = -1;
    int type = NUMERIC_TYPE;
    if (c >= 'a' && c <= 'z' && strchr("cdefglmnps", c)) {
        rdfilename();
        makelower(cmdname);
        const char* w = cmdname;
        static const char* const reading_words[] = {"dna", "prot", "gaps", "nogaps", "num", "cont"};
        bool reading = false;
        for (const char* r : reading_words) reading = reading || !strcmp(w, r);
        // The first letter alone does not decide: "noexactmin" starts like "nogaps" but is not a
        // reading form. The word has been consumed by now, the rest of the command has not.
        if (reading_only && !reading) return false;
        if (!strcmp(w, "dna")) {
            states = 8;
            type = DNA_TYPE;
        } else if (!strcmp(w, "prot")) {
            states = 32;
            type = PROTEIN_TYPE;
        } else if (!strcmp(w, "gaps")) {
            refuse_words_left();
            read_gaps_as_missing = 0;
            spewem("Gaps will be read as fifth state");
            return true;
        } else if (!strcmp(w, "nogaps")) {
            refuse_words_left();
            read_gaps_as_missing = 1;
            spewem("Gaps will be read as missing");
            return true;
        } else if (!strcmp(w, "num")) {
            states = gtnu();
        } else if (!strcmp(w, "min")) {
            refuse_words_left();
            compress_states();
            return true;
        } else if (!strcmp(w, "cont")) {
            // 32 states give cells of four bytes, which is the room the two 16-bit ends of a
            // continuous cell take.
            states = 32;
            type = CONTINUOUS_TYPE;
        } else if (!strcmp(w, "exactmin")) {
            refuse_words_left();
            use_exact_mincalc = 1;
            spewem("Minima for non-additive polymorphic chars. calculated exactly");
            return true;
        } else if (!strcmp(w, "noexactmin")) {
            refuse_words_left();
            use_exact_mincalc = 0;
            spewem("Minima for non-additive polymorphic characters calculated heuristically");
            return true;
        } else if (abbreviates(w, "stand")) {
            standardize_continuous();
            return true;
        } else if (abbreviates(w, "lstand")) {
            log_standardize_continuous();
            return true;
        } else if (abbreviates(w, "fix")) {
            fix_continuous_scale();
            return true;
        } else if (abbreviates(w, "shift")) {
            shift_scale_continuous_characters();
            return true;
        } else {
            errmsg("Found", cmdname, "when expecting number or strings dna/prot/num/cont");
        }
    } else {
        states = gtnu();
    }
    if (states == 0 || states > 32) errmsg("Number of states must be 1-32");
    refuse_words_left();
    // A negative count gets past the test above and skips this block, so the cell width and the
    // data in memory stay and only the type is set.
    if (states > 0) {
        if (!slash && datatag) {
            keep_data_for_run();
            warnem("Re-setting data type will cause\ncurrent data to be lost");
            erase_data();
        }
        // One bit for each state, rounded up to 1, 2 or 4 bytes: 10 states take 2 bytes, and
        // maxstate then becomes 16.
        celldim = states <= 8 ? 1 : states <= 16 ? 2 : 4;
    }
    data_type = type;
    initialize_mask();
    if (!slash) {
        maxstate = 8 * celldim;
        spewem("Matrices will be read as", nstates_type_word(type), "data");
        spewem("Matrix space: allocate for up to", intvert(maxstate), "states");
        return true;
    }
    // after '/' only the reading of typed states changes
    tmpmask[static_cast<unsigned char>('?')] = missing_was;
    // The masks were just built for the typed width, while the matrix in memory has its own
    // missing value, which typed symbols must produce. For DNA the '-' keeps the meaning
    // initialize_mask() gave it.
    if (type != DNA_TYPE) tmpmask[static_cast<unsigned char>('-')] = missing_was;
    // From here the description of the stored matrix is put back, while the symbol masks built for
    // the new type stay in force. Leaving the new celldim in place would make existing cells be
    // read at the wrong width.
    data_type = type_was;
    MISSING = missing_was;
    celldim = dim_was;
    maxstate = 8 * celldim;
    spewem("Reading states as", type == DNA_TYPE ? "DNA" : type == PROTEIN_TYPE ? "amino-acid" : "alpha-numeric");
    return true;
}

void nstatescom() { nstates_form(false); }

bool nstates_for_reading() { return nstates_form(true); }

// --- text of characters and cells ---------------------------------------------------------------

void writechar(int c)
{
    // The range test comes before the lookup, so a number outside the matrix is written as a plain
    // number instead of indexing charnames.
    if (use_charnames && charnames && c >= 0 && c < nc && charnames[c]) {
        tojoin(charnames[c]);
        tojoin(" (");
        tojoin(intvert(c));
        tojoin(")");
        return;
    }
    tojoin("Char. ");
    tojoin(intvert(c));
}

void writestates(int c, int t)
{
    const charcode_rec& r = charcodes[c];
    if (r.type == LANDMARK_TYPE) errmsg("OOps, internal error... called \"writestates\" for a landmark!");
    uint32_t cell = cellof(t, c);
    if (cell == MISSING) {
        tojoin(" ? ");
        return;
    }
    if (r.cont) {
        // Tested before the ends are used, as an absent value would otherwise be printed as a
        // number near 65.5.
        if (cont_high(cell) == 0xffff) {
            tojoin("?");
            return;
        }
        uint32_t lo = cont_low(cell), hi = cont_high(cell);
        if (display_in_original_scale && cont_scale_back) {
            // A single value is written once and a range as low-high, both through the
            // back-scaling formula. Without the original scale the stored units are shown divided
            // by 1000, so 1500 prints as 1.500.
            tojoin(floatvert(1, table_precision, give_cont_scale_back(c, lo)));
            if (hi != lo) {
                tojoin("-");
                tojoin(floatvert(1, table_precision, give_cont_scale_back(c, hi)));
            }
            return;
        }
        char text[64];
        if (lo == hi) snprintf(text, sizeof text, "%.3f", lo / 1000.0);
        else snprintf(text, sizeof text, "%.3f-%.3f", lo / 1000.0, hi / 1000.0);
        tojoin(text);
        return;
    }
    char** names = use_charnames && statenames ? statenames[c] : nullptr;
    if (names) {
        bool first = true;
        // Goes only as far as the number of states of this character; a state without a name falls
        // back to its symbol.
        for (int s = 0; s < r.nstates && s < 32; ++s) {
            if (!(cell & (1u << s))) continue;
            if (!first) tojoin(", or ");
            first = false;
            if (names[s]) tojoin(names[s]);
            else spewch(state_mask[s]);
        }
        return;
    }
    for (int s = 0; s < 32; ++s) {
        if (!(cell & (1u << s))) continue;
        // The DNA and amino-acid symbols cover only the first 5 and 22 states; higher bits are
        // shown with the general state symbols.
        if (r.type == DNA_TYPE && s < 5) spewch(dna_mask[s]);
        else if (r.type == PROTEIN_TYPE && s < 22) spewch(prot_mask[s]);
        else spewch(state_mask[s]);
    }
}
