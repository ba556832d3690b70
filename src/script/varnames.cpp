// Names of variables: "var =" and "var :" name cells (with their array
// sizes), "var -" takes names away, and the readers of references inside
// substituted text. Names lie in the scripting memory block in the order they
// were given; the walk that takes them away with the block's memory is
// script/macro.cpp's dename_above.
#include "script/varnames.h"
#include "script/macro.h"
#include "script/vars.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include <cctype>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static bool name_start(int c) { return c < 128 && isalpha(c); }
static bool name_char(int c) { return c < 128 && (isalnum(c) || c == '_'); }

void chk_ifvalid_varname(const char* name)
{
    if (is_expression_name && is_expression_name(name))
        myerr("Can't use %s for a user-variable (%s is a reserved expression)", name, name);
}

[[noreturn]] static void bad_size(int position, int cell)
{
    errmsg("Dimension", intvert(position), "of var.", intvert(cell), "cannot be <= 0!");
}

static void too_many_dims() { errmsg("Variables cannot have more than", intvert(MAXDIMS), "dimensions"); }

static void insert_named(int cell)
{
    int i = num_defdvarnames;
    while (i > 0 && defdvarnames[i - 1] >= cell) {
        defdvarnames[i] = defdvarnames[i - 1];
        --i;
    }
    defdvarnames[i] = cell;
    ++num_defdvarnames;
}

// Reads a name whose first letter is first into name; the character that
// ends it is consumed and returned.
static int read_name(int first, char* name)
{
    int len = 0;
    int c = first;
    while (name_char(c)) {
        if (len == VARNAME_MAX) errmsg("Variable name too long (max. 50 chars.)");
        name[len++] = static_cast<char>(c);
        c = gtch();
    }
    name[len] = 0;
    chk_ifvalid_varname(name);
    return c;
}

static void report_naming(int cell)
{
    char at[40];
    if (addatvar) snprintf(at, sizeof at, "%i+%i", cell - addatvar, addatvar);
    else snprintf(at, sizeof at, "%i", cell);
    if (numdims) myp("Var. %s: %s (%i-dimensional, %s)\n", at, usvarname[cell], numdims, join_ints(dimis, numdims, "x").c_str());
    else myp("Var. %s: %s\n", at, usvarname[cell]);
}

namespace {
// One entry of a naming form, read and checked; nothing is named until every
// entry of the command has been read.
struct pending_name {
    int cell = 0;
    bool automatic = false;
    int ndims = 0;
    int sizes[MAXDIMS] = {};
    int cells = 1;
    char name[VARNAME_MAX + 1] = {};
};

// The entries of one naming command, with the highest named cell and the
// scripting memory their names will take as they would be once named.
struct pending_names {
    std::vector<pending_name> entries;
    int highest = highest_varname;
    long bytes = 0;

    const pending_name* at_cell(int c) const
    {
        for (const pending_name& e : entries)
            if (e.cell == c) return &e;
        return nullptr;
    }
};
}  // namespace

// Reads one entry of the naming forms at cell c; automatic: the "+" and ":"
// forms. Returns the character that ended the entry.
static int read_entry(pending_names& all, int c, bool automatic)
{
    if (c < 0) errmsg("Give number of variable to name");
    if (c >= Maxvars) maxvarerr();
    if (usvarname[c]) errmsg("Can't rename variables:", intvert(c), "is", usvarname[c]);
    if (const pending_name* e = all.at_cell(c)) errmsg("Can't rename variables:", intvert(c), "is", e->name);
    pending_name e;
    e.cell = c;
    e.automatic = automatic;
    numdims = 0;
    int ch = gtnb();
    bool comma_sizes = ch == ',';
    while (ch == ',') {
        if (numdims == MAXDIMS) too_many_dims();
        int size = imacnu();
        if (size < 1) bad_size(numdims, c);
        dimis[numdims++] = size;
        ch = gtnb();
    }
    if (comma_sizes) e.cells = dimensions_fit(c);
    if (!name_start(ch)) errmsg("Variable names must start with a letter (missing comma?)");
    ch = read_name(ch, e.name);
    if (!comma_sizes) {
        if (isspace(ch)) {
            ch = gtnb();
            if (ch != '[') {
                ungtch();
                ch = ' ';
            }
        }
        if (ch == '[') {
            for (;;) {
                int next = gtnb();
                if (next == ']') break;
                if (next == ',') continue;
                ungtch();
                if (numdims == MAXDIMS) too_many_dims();
                int size = imacnu();
                if (size < 1) bad_size(numdims, c);
                dimis[numdims++] = size;
            }
            e.cells = dimensions_fit(c);
            ch = ']';
        }
    }
    e.ndims = numdims;
    for (int j = 0; j < numdims; ++j) e.sizes[j] = dimis[j];
    all.bytes += (static_cast<long>(strlen(e.name)) + 1 + 7) & ~7L;
    if (macvailram() < all.bytes) errmsg("Not enough RAM available to continue macros... ");
    if (automatic) all.highest += e.cells;
    else if (c + e.cells >= all.highest) all.highest = c + e.cells;
    all.entries.push_back(e);
    return ch;
}

// Names the cells of a naming command once all of its entries were read.
static void name_all(const pending_names& all)
{
    for (const pending_name& e : all.entries) {
        int c = e.cell;
        numdims = e.ndims;
        for (int j = 0; j < numdims; ++j) dimis[j] = e.sizes[j];
        set_dimensions(c);
        record_dims(c);
        size_t len = strlen(e.name);
        char* stored = macloram(static_cast<long>(len) + 1);
        memcpy(stored, e.name, len + 1);
        usvarname[c] = stored;
        if (macroreport) report_naming(c);
        if (e.automatic) highest_varname += e.cells;
        else if (c + e.cells >= highest_varname) highest_varname = c + e.cells;
        change_highest(highest_varname);
        insert_named(c);
    }
}

static int automatic_cell(const pending_names& all)
{
    if (all.highest < addatvar) errmsg("Cannot name variables which are private to other files");
    return all.highest;
}

void define_varnames()
{
    gtnb();  // the '='
    pending_names all;
    for (;;) {
        int ch = gtnb();
        if (ch == ';') break;
        int cell;
        bool automatic = ch == '+';
        if (automatic) cell = automatic_cell(all);
        else {
            ungtch();
            cell = shifted_cell(imacnu());
        }
        if (read_entry(all, cell, automatic) == ';') break;
    }
    ungtch();
    name_all(all);
}

void define_easy_varnames()
{
    gtnb();  // the ':'
    pending_names all;
    for (;;) {
        int ch = gtnb();
        if (ch == ';') break;
        ungtch();
        if (read_entry(all, automatic_cell(all), true) == ';') break;
    }
    ungtch();
    name_all(all);
}

void dename_vars()
{
    if (atloop > addatloop) errmsg("Can't dename variables from within a loop");
    char* mark;
    int threshold;
    if (peep() == ';') {
        threshold = addatvar;
        mark = giveme_lovarnam();
        if (!mark) mark = ramnovarnames;
        warnem("User variables from", current_input_name(), "will be denamed");
    } else {
        int n = to_int32(macnu());
        if (n >= Maxvars || n < 0) errmsg("No variable number", intvert(n));
        int last = -1;
        for (int i = num_defdvarnames - 1; i >= 0; --i)
            if (defdvarnames[i] <= n) {
                last = defdvarnames[i];
                break;
            }
        if (last >= 0 && last < addatvar) errmsg("Cannot dename a variable from a previous file");
        if (usvarname[n]) mark = usvarname[n];
        else if (last >= 0) {
            // an unnamed N: the names of this file's variables above N go,
            // from the first of them given; nothing else is released
            mark = macro_loseg;
            for (int i = num_defdvarnames - 1; i >= 0 && defdvarnames[i] > n; --i)
                if (usvarname[defdvarnames[i]] && usvarname[defdvarnames[i]] < mark) mark = usvarname[defdvarnames[i]];
        } else {
            mark = giveme_lovarnam();
            if (!mark) mark = ramnovarnames;
        }
        threshold = n;
        if (usvarname[n]) {
            char named[VARNAME_MAX + 3];
            snprintf(named, sizeof named, "(%s)", usvarname[n]);
            warnem("User variables above", intvert(n), named, "will be denamed");
        }
        else warnem("User variables above", intvert(n), "will be denamed");
    }
    uintptr_t at = (reinterpret_cast<uintptr_t>(mark) + 7) & ~static_cast<uintptr_t>(7);
    mark = reinterpret_cast<char*>(at);
    if (mark < macro_rambase || mark > macro_loseg) errmsg("Heap deallocation error in memory for Macros");
    // every name whose text lies in the released memory goes, whatever its cell
    dename_above(mark, INT_MIN);
    highest_varname = threshold;
    a_touch_for_highest(threshold);
}

// --- references inside substituted text -----------------------------------------------

int dollar_word_kind(const char* word)
{
    static const char* const words[] = {"taxon", "character", "state", "host", "dataset", "ttag",
                                        "block", "hifstring", "agroup", "tgroup", "xgroup", "hgroup",
                                        "taxonomy", "curfile", "curwd", "bitset", "dnabitset", "protbitset"};
    for (int i = 0; i < static_cast<int>(sizeof words / sizeof *words); ++i)
        if (!strcmp(word, words[i])) return i + 1;
    return 0;
}

int get_varnum(int quote)
{
    bool dollars = is_for_dollars;
    show_matched_varname = 1;
    double v = macnu();
    bool named = matched_varname;
    show_matched_varname = 0;
    if (dollars && v == -1 && !named) {
        makedollars = dollar_word_kind(str_space);
        if (makedollars) return -1;
    }
    if (!didparents && v != std::trunc(v)) errmsg("Expected integral number");
    long cell = to_int32(v);
    if (!named) cell = shifted_cell(static_cast<int>(cell));
    if (cell < 0) errmsg("No variable", intvert(cell), "!");
    int after = input_peek(0);
    int reached = check_dims(static_cast<int>(cell), quote);
    if (isspace(after) && !numdims && !dims_quote_met) ungtch();
    if (dim_range_is) dim_range_start = static_cast<int>(cell);
    return reached;
}

int get_varnum_from(const char* text, int quote)
{
    if (isdigit(static_cast<unsigned char>(*text))) {
        long n = 0;
        while (isdigit(static_cast<unsigned char>(*text)) && n < Maxvars) n = n * 10 + (*text++ - '0');
        return static_cast<int>(n + addatvar);
    }
    size_t len = 0;
    while (text[len] && text[len] != quote && !isspace(static_cast<unsigned char>(text[len])) && len < sizeof cmdname - 1)
        ++len;
    memcpy(cmdname, text, len);
    cmdname[len] = 0;
    if (text[len] != quote) errmsg("Each quote or single quote must be matched");
    int cell = find_varname(cmdname);
    if (cell < 0) errmsg("Unrecognized variable:", cmdname);
    return cell;
}
