// Editing the loaded matrix in place ("xread ="): cells of chosen characters
// and taxa set to a state set or a continuous value, missing entries
// scattered at random ("xread = ?"), and recomputing every character's
// derived settings ("xread =="). An edit is read and checked whole before any
// cell is written, so a refused edit leaves the matrix as it was.
#include "data/edit.h"
#include "data/data.h"
#include "data/scopes.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A character counts as continuous by its cont flag as well as by its type. This test decides both
// how an edit's value is read and which view of the matrix the cell is written through.
bool edit_is_continuous(int c) { return charcodes[c].cont || charcodes[c].type == CONTINUOUS_TYPE; }
bool edit_is_landmark(int c) { return charcodes[c].type == LANDMARK_TYPE; }

// A continuous cell holds its minimum in the low 16 bits and its maximum in the high 16, in
// thousandths. The two codes use maxima 65535 and 65534, which no entered value can reach because
// read_continuous stops at 65 (65000).
constexpr uint32_t CONT_MISSING_CELL = 0xffffu << 16;
constexpr uint32_t CONT_STAR_CELL = 0xfffeu << 16;

// Run after the cells are written, since what was derived from the old matrix no longer holds.
// Without recheck the recompute marks stay set and set_charcodes is not run here.
void common_end(bool recheck)
{
    ccodetag = 0;
    defined_ref = 0;
    wipetag(&schtag);
    wipetag(&opttag);
    if (recheck) set_charcodes();
}

// A list in brackets or a single number: the flags of the items chosen.
std::vector<signed char> read_items(int count, const char* kind, char** names, const char* close_error, bool chars)
{
    std::vector<signed char> flags(static_cast<size_t>(count), 0);
    if (peep() == '[') {
        gtnb();
        // When read_scope returns false, every item is taken as chosen.
        if (!read_scope(flags.data(), 0, count, kind, names))
            for (auto& f : flags) f = 1;
        if (!gotc(']')) errmsg(close_error);
        return flags;
    }
    int n = gtnu();
    if (chars) isachar(n);
    else isatax(n);
    flags[static_cast<size_t>(n)] = 1;
    return flags;
}

// Returns -1 past the last chosen item, so callers walk a selection by passing the previous index
// plus one.
int first_selected(const std::vector<signed char>& flags, int from)
{
    for (int i = from; i < static_cast<int>(flags.size()); ++i)
        if (flags[static_cast<size_t>(i)] > 0) return i;
    return -1;
}

// The value of an edit, as read for the first character chosen.
struct edit_value {
    enum { DISCRETE, CONTINUOUS } form = DISCRETE;
    int missing = 0;                      // 1 '?', 2 '*' as the first symbol
    uint32_t cell = 0;                    // the cell of the first character

    // The cell written to a further character (or the first), or an error.
    uint32_t cell_for(int c) const
    {
        bool cont = edit_is_continuous(c);
        // A missing entry is translated for each character's own format, so '?' or '*' can go to a
        // list mixing continuous and discrete characters; any other value needs one format
        // throughout.
        if (missing) {
            if (cont) return missing == 1 ? CONT_MISSING_CELL : CONT_STAR_CELL;
            return tmpmask[static_cast<unsigned char>(missing == 1 ? '?' : '*')];
        }
        if (cont != (form == CONTINUOUS))
            errmsg("Sorry, if using lists of characters (and a non-missing state)\nall of the characters must of the same "
                   "format (continuous, discrete, or landmark)");
        return cell;
    }
};

edit_value read_discrete(int c, int taxon)
{
    edit_value v;
    int ch = gtnb();
    if (ch == ';' || ch <= 0) errmsg("You must specify a state");
    if (ch == '?') v.missing = 1;
    else if (ch == '*') v.missing = 2;
    // The symbols up to ';' are joined into one state set, so "01" gives the union of the sets for
    // '0' and '1'. Blanks and square brackets are skipped.
    while (ch != ';' && ch > 0) {
        if (ch > ' ' && ch != '[' && ch != ']') {
            uint32_t set = tmpmask[static_cast<unsigned char>(ch)];
            if (!set) {
                char text[120];
                snprintf(text, sizeof text, "Found alien char. for ch. %i, taxon %i: '%c'", c, taxon, ch);
                errmsg(text);
            }
            v.cell |= set;
        }
        ch = gtch();
    }
    // The ';' goes back to the input so that refuse_words_left can still find the end of the
    // command.
    ungtch();
    return v;
}

edit_value read_continuous()
{
    edit_value v;
    v.form = edit_value::CONTINUOUS;
    int ch = peep();
    if (ch == '?' || ch == '*') {
        gtnb();
        v.missing = ch == '?' ? 1 : 2;
        v.cell = ch == '?' ? CONT_MISSING_CELL : CONT_STAR_CELL;
        return v;
    }
    double a = gtdouble(), b;
    int next = peep();
    // A first number must be followed by ';' or by the '-' of a range, and a second one by ';'
    // alone.
    if (a < 0 || (next != ';' && next != '-')) {
        char text[80];
        snprintf(text, sizeof text, "Expected real number or '-', found '%c'", a < 0 ? peep() : next);
        errmsg(text);
    }
    b = a;
    if (gotc('-')) {
        b = gtdouble();
        if (b < 0 || peep() != ';') {
            char text[40];
            snprintf(text, sizeof text, "Found unexpected '%c'", peep());
            errmsg(text);
        }
    }
    // The bounds may come in either order. "2.5-1" becomes 1 to 2.5 and is stored as 1000 in the
    // low half and 2500 in the high half; a single number fills both halves. After the swap,
    // testing b alone covers both bounds.
    if (a > b) std::swap(a, b);
    if (b > 65) {
        char text[80];
        snprintf(text, sizeof text, "Maximum value for continuous characters is 65.000, not %.3f", b);
        errmsg(text);
    }
    v.cell = static_cast<uint32_t>(a * 1000) | (static_cast<uint32_t>(b * 1000) << 16);
    return v;
}

void edit_cells()
{
    std::vector<signed char> chars =
        read_items(nc, "character", charnames, "Expected closing brackets to end character list", true);
    for (int c = 0; c < nc; ++c)
        if (chars[static_cast<size_t>(c)] > 0 && edit_is_landmark(c))
            errmsg("Landmark configurations cannot be edited in this version");
    bool taxon_list = peep() == '[';
    std::vector<signed char> taxa = read_items(nt, "taxon", taxname, "Expected closing brackets to end taxon list", false);
    int first = first_selected(chars, 0);
    if (first < 0) errmsg("No characters selected");
    // Only used in the error text for an unknown symbol; -1 stands for a taxon list.
    int shown_taxon = taxon_list ? -1 : first_selected(taxa, 0);
    edit_value v = edit_is_continuous(first) ? read_continuous() : read_discrete(first, shown_taxon);
    // every character is checked before a cell changes
    std::vector<uint32_t> cells(static_cast<size_t>(nc), 0);
    for (int c = first; c >= 0; c = first_selected(chars, c + 1)) cells[static_cast<size_t>(c)] = v.cell_for(c);
    // Comes after cell_for has accepted every character and before the first write, so leftover
    // words also refuse the edit with the matrix untouched.
    refuse_words_left();
    for (int c = first; c >= 0; c = first_selected(chars, c + 1)) {
        uint32_t cell = cells[static_cast<size_t>(c)];
        for (int t = 0; t < nt; ++t) {
            if (taxa[static_cast<size_t>(t)] <= 0) continue;
            // Continuous cells need all 32 bits for their two bounds, hence the 4-byte view.
            if (edit_is_continuous(c)) matrix4[t][c] = cell;
            else setcell(t, c, cell);
        }
        charcodes[c].recompute = 1;
    }
}

void missingize(bool recheck)
{
    double pc = gtdouble();
    double pt = gtdouble();
    if (!(pc > 0 && pc <= 1 && pt > 0 && pt <= 1)) errmsg("Probability for char,tax must be 0 < P <= 1");
    refuse_words_left();
    randinit();
    // Characters are drawn first, then taxa within each drawn character, so the expected share of
    // cells lost is the product. With 0.5 and 0.2 the limits are 5000 and 2000 out of 10000, about
    // a tenth of the non-landmark cells.
    int char_limit = static_cast<int>(pc * 10000), taxon_limit = static_cast<int>(pt * 10000);
    for (int c = 0; c < nc; ++c) {
        if (edit_is_landmark(c)) continue;
        if (riduda_below(10000) >= char_limit) continue;
        charcodes[c].recompute = 1;
        for (int t = 0; t < nt; ++t) {
            if (riduda_below(10000) >= taxon_limit) continue;
            if (edit_is_continuous(c)) matrix4[t][c] = CONT_MISSING_CELL;
            else setcell(t, c, MISSING);
        }
    }
    common_end(recheck);
}

}  // namespace

// A second '=' recomputes all characters and returns without common_end. Otherwise an optional
// '!', which must precede '?', suppresses the recomputation.
void changedatcom()
{
    nodaterror("editing data");
    if (gotc('=')) {
        refuse_words_left();
        for (int c = 0; c < nc; ++c) charcodes[c].recompute = 1;
        ccodetag = 0;
        set_charcodes();
        return;
    }
    bool recheck = !gotc('!');
    if (gotc('?')) {
        missingize(recheck);
        return;
    }
    edit_cells();
    common_end(recheck);
}
