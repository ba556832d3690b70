// The variable store: references and their subscripts, the chains of arrays
// and their dimension records, list-target checks, the scope of numbered
// variables between input files, the print rule of values and "macfloat".
// The store's tables are laid out in the scripting memory block by the
// switch-on (script/macro.cpp); names are script/varnames.cpp's.
#include "script/vars.h"
#include "script/macro.h"
#include "shell/errors.h"
#include "shell/hooks.h"
#include "shell/input.h"
#include "shell/loop.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include <cstdio>
#include <cstring>
#include <string>

// --- references -----------------------------------------------------------------------

int read_var_ref(var_ref_rec& r)
{
    show_matched_varname = 1;
    int n = imacnu();
    // A name already gives its cell, so only a written number gets the file's shift: with addatvar
    // 100 the text 5 gives base 105, while a name standing for cell 5 gives base 5.
    r.named = matched_varname;
    show_matched_varname = 0;
    r.number = n;
    r.base = r.named ? n : shifted_cell(n);
    r.cell = check_dims(r.base, 0);
    return r.cell;
}

// Called only under protection, since the size comes from the dimension record of row; dim counts
// from 0.
[[noreturn]] static void subscript_error(int row, int dim)
{
    int size = vardimis[row]->dim[dim];
    myerr("Variable %i has only %i values (0-%i) for dimension %i", row, size, size - 1, dim);
}

// Walks from the base cell to the element: add a subscript and, if another follows, jump to the
// cell number held there. For a 3x4 array at 10, cells 10-12 hold 13, 17 and 21, so [2,3] goes to
// 12, jumps to 21 and ends at 24. With fewer subscripts than dimensions the result is a chain
// cell.
int check_dims(int row, int quote)
{
    if (!var_in_store(row)) errmsg("No variable number", intvert(row));
    dim_range_is = 0;
    // looking for "[": a "$" after the reference stays a plain character
    // (the string form of "set" reads it)
    int dollars_were = ignore_dollars;
    ignore_dollars = 1;
    int c = gtnb();
    ignore_dollars = dollars_were;
    dims_quote_met = quote && c == quote;
    // Without subscripts the character read goes back for the next reader, unless it is the
    // closing quote, which counts as consumed.
    if (c != '[' || dims_quote_met) {
        if (!(quote && c == quote)) ungtch();
        numdims = 0;
        return row;
    }
    int nd = var_ndims(row);
    long cell = row;
    int i = 0;
    for (;;) {
        if (macprotmod && i >= nd) errmsg("Variable", intvert(row), "has only", intvert(nd), "dimensions");
        if (!macprotmod && i >= MAXDIMS) errmsg("Variables cannot have more than", intvert(MAXDIMS), "dimensions");
        int s = imacnu();
        cell += s;
        // A chain cell is an ordinary variable and may hold any number, so the sum is tested
        // before it serves as an index, in unprotected mode too.
        if (!var_in_store(cell)) errmsg("Variable does not exist");
        // The store test alone would pass [0,5] of the 3x4 array at 10, since 13+5=18 is the cell
        // of [1,1].
        if (macprotmod && (s < 0 || s >= vardimis[row]->dim[i])) subscript_error(row, i);
        dimis[i++] = s;
        c = gtnb();
        if (c == '-') {
            if (!macprotmod) errmsg("Ranges valid only under macro protected mode");
            // i has already moved past the subscript just read, so it equals nd after the last
            // dimension. The range's end goes to dim_range_is, while cell stays at its start.
            if (i != nd) errmsg("Ranges are valid only for the last dimension");
            dim_range_is = imacnu();
            if (dim_range_is < 0 || dim_range_is >= vardimis[row]->dim[i - 1]) subscript_error(row, i - 1);
            separator_is = 32;
            c = gtnb();
            if (c == '&') {
                separator_is = imacnu();
                c = gtnb();
            }
        }
        // The comma between subscripts is optional, but once written it must be followed by
        // another one.
        if (c == ',') {
            c = gtnb();
            if (c == ']') errmsg("Unexpected closing bracket, ]");
        }
        if (c == ']') break;
        if (c == ';') errmsg("Found unexpected ';'");
        // The character belongs to the next subscript and goes back for imacnu. The chain is
        // followed only here, where another subscript is known to come.
        ungtch();
        cell = var_chain(static_cast<int>(cell));
    }
    if (quote) {
        int was = ignore_quotes;
        ignore_quotes = 1;
        c = gtch();
        // Put back before the test, because errmsg does not return.
        ignore_quotes = was;
        if (c != quote) errmsg("Expression must end and start with the same symbol");
    }
    numdims = i;
    return static_cast<int>(cell);
}

// --- arrays -------------------------------------------------------------------------------

// Cells of an array of numdims sizes in dimis: d0 + d0*d1 + ...; a count that
// could not fit any store is held at INT32_MAX.
static long array_cells(int k, const int* sizes)
{
    long cells = 0, level = 1;
    for (int j = 0; j < k; ++j) {
        level *= sizes[j];
        // Each level has the product of the sizes so far, so 3x4 gives 3+12=15. Holding level
        // within 32 bits before the next multiplication keeps that product inside a 64-bit long.
        if (level > INT32_MAX) return INT32_MAX;
        cells += level;
        if (cells > INT32_MAX) return INT32_MAX;
    }
    return cells;
}

int dimensions_fit(int base)
{
    if (!numdims) return 1;
    long cells = array_cells(numdims, dimis);
    // The sum must stay below Maxvars: with Maxvars 1000, the 15 cells of a 3x4 array fit at base
    // 984 but not at 985.
    if (base + cells >= Maxvars) dimension_error(base, static_cast<int>(cells));
    return static_cast<int>(cells);
}

// Writes chain cells for every dimension but the last and leaves the data cells as they are. A
// 2x3x4 array at 0 gets 2 and 5 in cells 0-1, then 8, 12 and so on to 28 in cells 2-7, with data
// in 8-31: 32 cells in all. record_dims follows these chains, so it must run afterwards.
int set_dimensions(int base)
{
    int k = numdims;
    if (!k) return 1;
    long cells = dimensions_fit(base);
    int p = base;
    long n = 1;
    for (int j = 0; j + 1 < k; ++j) {
        n *= dimis[j];
        int next = static_cast<int>(p + n);
        for (int i = 0; i < n; ++i, next += dimis[j + 1]) putvar(p + i, next);
        p += static_cast<int>(n);
    }
    return static_cast<int>(cells);
}

void dimension_error(int base, int cells)
{
    spewout();
    std::string sizes = join_ints(dimis, numdims, "x");
    // The name is dropped before errmsg, which does not return, so a refused array leaves no name
    // on base.
    if (usvarname && var_in_store(base)) usvarname[base] = nullptr;
    errmsg(formatted("A [%s] array uses %i cells (%i of %i available)", sizes.c_str(), cells, Maxvars - base, Maxvars));
}

static void set_record(int cell, int k, const int* sizes)
{
    varnumdims[cell] = static_cast<signed char>(k);
    int32_t* d = vardimis[cell]->dim;
    // Unused sizes are zeroed so that nothing of an earlier array with more dimensions stays in
    // the record.
    for (int j = 0; j < MAXDIMS; ++j) d[j] = j < k ? sizes[j] : 0;
}

// The records of the sub-arrays below cell: each cell a chain cell points to
// starts a sub-array with the remaining dimensions.
static void assemble_dim_details(int cell)
{
    int k = numdims;
    // Cells of the last dimension hold data, not cell numbers, so the descent stops before them.
    if (setting_dim >= k - 1 || dimis[setting_dim] < 1) return;
    for (int i = 0; i < dimis[setting_dim]; ++i) {
        // setting_dim is the shared depth of the recursion, raised for the call and lowered after
        // it. For 2x3x4 at 0, cells 2 and 5 get the record 3x4, and cells 8, 12 and so on get the
        // record 4.
        ++setting_dim;
        int p = var_chain(cell + i);
        set_record(p, k - setting_dim, dimis + setting_dim);
        assemble_dim_details(p);
        --setting_dim;
    }
}

void record_dims(int base)
{
    if (!macprotmod) return;
    // With numdims 0 this records base as a scalar, and the descent ends at once.
    set_record(base, numdims, dimis);
    setting_dim = 0;
    assemble_dim_details(base);
}

int array_data_cells(int b, int* first)
{
    int k = var_ndims(b);
    *first = b;
    if (k <= 0) return 1;
    const int32_t* d = var_sizes(b);
    int sizes[MAXDIMS];
    for (int j = 0; j < k; ++j) sizes[j] = d[j];
    // All dimensions but the last are chain levels: a 3x4 array at 10 has 3 chain cells of 15,
    // which leaves 12 data cells from 13 on.
    long chains = array_cells(k - 1, sizes);
    long data = array_cells(k, sizes) - chains;
    *first = static_cast<int>(b + chains);
    return static_cast<int>(data);
}

// Subscripts are held against the store only, not against the size of their dimension, so callers
// must pass them in range.
static int cell_in_array(int base, const int* subscripts, int n)
{
    long c = base;
    for (int i = 0; i < n; ++i) {
        if (i) c = var_chain(static_cast<int>(c));
        c += subscripts[i];
        if (!var_in_store(c)) errmsg("Variable does not exist");
    }
    // Matters when n is 0: base is then the result and the loop has tested nothing.
    if (!var_in_store(c)) errmsg("Variable does not exist");
    return static_cast<int>(c);
}

double give_one_cell_in_array(int base, const int* subscripts, int n)
{
    return getvar(cell_in_array(base, subscripts, n));
}

void set_one_cell_in_array(int base, const int* subscripts, int n, double value)
{
    int c = cell_in_array(base, subscripts, n);
    if (daopis >= 1 && operate_on) {
        transconstisy = getvar(c);
        value = operate_on(transconstisy, value);
    }
    putvar(c, value);
}

// --- checks -------------------------------------------------------------------------------

void excep_raiser(int base, int n)
{
    if (macprotmod != 2 || dims_already_checked) return;
    int nd = var_ndims(base);
    // Storing into a 3x4 array as if it had one dimension would overwrite chain cells and lose the
    // rows they point to. Arrays of one dimension have no chain cells.
    if (nd < 2 || n >= nd) return;
    myp("Cannot re-set array under protection mode 2\n");
    std::string head = "Var. ";
    head += std::to_string(base);
    if (usvarname[base]) {
        head += " (";
        head += usvarname[base];
        head += ")";
    }
    errmsg(head, "has", intvert(nd), "dimensions, not", intvert(n));
}

// The target of a list: with subscripts, the sub-array the reached cell points to.
static int list_target()
{
    // For cell 12 of the 3x4 array at 10, liststart becomes 12 and shifted_liststart 21. The two
    // still differ afterwards, so a second call for the same list would take the value in cell 21
    // as another link; make one check per list.
    if (shifted_liststart != liststart) {
        if (!var_in_store(shifted_liststart)) errmsg("Variable does not exist");
        int first = var_chain(shifted_liststart);
        liststart = shifted_liststart;
        shifted_liststart = first;
    }
    dims_already_checked = 1;
    return shifted_liststart;
}

void isit_array(int n, const char* what)
{
    int b = list_target();
    if (b < 0 || static_cast<long>(b) + n >= Maxvars) errmsg("Cannot store", intvert(n), "values in variable");
    if (!macprotmod) return;
    int nd = varnumdims[b];
    if (nd <= 0) errmsg(what, "requires arrays");
    // Mode 1 lets arrays of more dimensions pass, and the size test then uses the first one alone:
    // at most 3 values for 3x4.
    if (nd != 1 && macprotmod == 2) errmsg(what, "requires 1-dimensional arrays");
    int size = vardimis[b]->dim[0];
    if (size < n) errmsg(what, "has", intvert(n), "values, but array can store only", intvert(size));
}

void isit_double_array(int rows, int cols, const char* what)
{
    int b = list_target();
    if (!var_in_store(b)) errmsg("Variable does not exist");
    // The sizes come from dimension records, which are kept only under protection.
    if (!macprotmod) errmsg("Option is valid only with protection mode 1 or 2");
    int nd = varnumdims[b];
    // Mode 1 accepts further dimensions and compares the first two; mode 2 wants exactly two.
    if (nd < 2 || (macprotmod == 2 && nd != 2)) errmsg(what, "requires 2-dimensional arrays");
    const int32_t* d = vardimis[b]->dim;
    if (d[0] < rows || d[1] < cols)
        myerr("%s uses %ix%i values, array can store only %ix%i", what, rows, cols, d[0], d[1]);
}

int current_highest_var() { return addatvar > highest_varname ? addatvar : highest_varname; }

void set_highest_var(int h)
{
    // h counts only when variables are not retained; otherwise the present highest_varname is
    // passed on instead.
    if (retain_current_variables) switch_curproc_highest(highest_varname);
    else highest_varname = h;
}

int num_free_vars() { return Maxvars - highest_varname; }

void maxvarerr() { errmsg("Only", intvert(Maxvars), "variables available"); }

void safevarnum(int n)
{
    if (n >= Maxvars) errmsg("No variable", intvert(n), "(only", intvert(Maxvars), "variables in use)");
}

// --- printing -----------------------------------------------------------------------------

std::string join_ints(const int* v, int n, const char* sep)
{
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i) s += sep;
        s += std::to_string(v[i]);
    }
    return s;
}

int format_varval(char* buffer, size_t size, double v)
{
    // The range is tested before the cast, which is undefined for a double outside int. Negative
    // whole numbers and NaN fail the first test and take float_format, so -3 prints as -3.000000
    // under "%f".
    if (v >= 0 && v <= 2147483647.0 && v == static_cast<double>(static_cast<int32_t>(v)))
        return snprintf(buffer, size, "%i", static_cast<int>(v));
    return snprintf(buffer, size, float_format, v);
}

void display_varval(int c, int bits, int text)
{
    char buffer[VARVAL_MAX];
    if (text) {
        tojoin("[string] ");
        spewout();
        // the text runs on through the storage of the following cells, at
        // most Maxvars - c words of four bytes
        const char* s = nofloats ? reinterpret_cast<const char*>(iusvar + c) : reinterpret_cast<const char*>(usvar + c);
        size_t room = static_cast<size_t>(Maxvars - c) * 4;
        size_t len = strnlen(s, room);
        std::string str(s, len);
        tojoin(str.c_str());
        return;
    }
    if (bits) {
        int32_t v = to_int32(getvar(c));
        tojoin("{");
        // Bits 30 and 31 are not shown; the value 5 prints as { 0 2}.
        for (int b = 0; b < 30; ++b)
            if (v & (1 << b)) {
                snprintf(buffer, sizeof buffer, " %i", b);
                tojoin(buffer);
            }
        tojoin("}");
        return;
    }
    if (nofloats) snprintf(buffer, sizeof buffer, "%i", iusvar[c]);
    else format_varval(buffer, sizeof buffer, usvar[c]);
    tojoin(buffer);
}

void set_macfloat_format(int n)
{
    if (n < 0) {
        strcpy(float_format, "%f");
        macfloat_precision = 6;
        return;
    }
    // The cap keeps the longest text within VARVAL_MAX; n of 3 gives the format "%.3f".
    if (n > 99) n = 99;
    snprintf(float_format, sizeof float_format, "%%.%if", n);
    macfloat_precision = n;
}

static void report_format()
{
    if (!strcmp(float_format, "%g")) spewem("Floating point printing uses exponential notation");
    else if (!strcmp(float_format, "%f")) spewem("Floating point printing uses defaults");
    else if (report_status) spewem("Floating point printing uses", intvert(macfloat_precision), "digits");
}

void macfloatcom()
{
    full_name_check();
    notime();
    int c = gtnb();
    if (!domacros) {
        // only the first character counts; the rest of the argument is passed over
        if (c == ';') ungtch();
        else gott(';');
        // Anything but '=' selects integers, even a bare ';'.
        nofloats = c != '=';
        spewem(nofloats ? "Macros will use integer-only" : "Macros will use floating point operations");
        return;
    }
    // getvar and putvar choose between iusvar and usvar by nofloats, so a change now would read
    // cells already stored through the other type.
    if (c == '=' || c == '-') errmsg("Cannot change setting of integer only with macros ON");
    // a stray word after a format is refused before the format changes
    if (c == 'e' || c == '*') refuse_words_left();
    if (c == 'e') {
        strcpy(float_format, "%g");
        macfloat_precision = 6;
    } else if (c == '*') {
        strcpy(float_format, "%f");
        macfloat_precision = 10;
    } else if (c == ';') {
        ungtch();
    } else {
        ungtch();
        int n = imacnu();
        refuse_words_left();
        // A leading minus is refused above, but a variable can still supply a negative number,
        // which leaves the format as it is.
        if (n >= 0) set_macfloat_format(n);
    }
    report_format();
}

void vars_startup()
{
    current_highest = current_highest_var;
    set_highest = set_highest_var;
}
