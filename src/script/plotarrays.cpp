// Readers of the arrays that graphs, statistics, scaling and bar plots take
// from the variable store. Errors go through errmsg; count warnings through
// warnem.
#include "script/plotarrays.h"
#include "script/expr.h"
#include "script/graph_state.h"
#include "script/vars.h"
#include "shell/errors.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include <algorithm>
#include <cctype>
#include <cstdio>

// Turns the array operands of a command into positions in the variable store, leaving the values
// where they are. One-dimensional operands are resolved and checked here, then narrowed by
// read_limits where suffixes are allowed, and the callers pair the spans and settle a common
// count. Reading consumes the command text, so the calls must follow the order in which the
// operands are written. Matrices are described by the chain cells of their rows, and matrix_row
// must be asked for each row because its place is looked up, not computed.
array_span read_graph_array(const char* not_one_dim)
{
    show_matched_varname = 1;
    int v = imacnu();
    // Only a variable given by number still needs the shift; a matched name skips it.
    if (!matched_varname) v = shifted_cell(v);
    if (!var_in_store(v)) errmsg("No variable", intvert(v), "(only", intvert(Maxvars), "variables in use)");
    int cell = check_dims(v, 0);
    if (!var_in_store(cell) || var_ndims(cell) != numdims + 1) errmsg(not_one_dim);
    return {cell, var_sizes(cell)[0]};
}

// The limit suffixes after an array; count gets the values to use.
static bool read_limits(array_span& a, int& count, char axis)
{
    int skip = 0, drop = 0, want = 0;
    bool any = false, minus = false, slash = false;
    // Suffixes may come in any order, and a repeated one replaces its earlier value unless it is
    // 0.
    for (int c = peep(); c == '+' || c == '-' || c == '/'; c = peep()) {
        gtnb();
        if (!isdigit(peep())) myerr("%c limit (%c) must be followed by a positive number", axis, c);
        int s = imacnu();
        if (s < 0) myerr("%c limit (%c) must be followed by a positive number", axis, c);
        // a limit of 0 counts as if it were absent
        if (!s) continue;
        if (c == '+') skip = s;
        else if (c == '-') drop = s, minus = true;
        else want = s, slash = true;
        any = true;
    }
    if (minus && slash) myerr("Can't indicate %c limit with - and /", axis);
    count = a.size;
    if (!any) return false;
    // With 20 values, '+3-5' leaves 12 starting at the fourth, and '+3/10' checks that 17 remain
    // and then uses 10. a.size keeps the full 20, which the callers' messages report.
    count = a.size - skip - drop;
    if (slash) {
        if (count < want) myerr("As limited, array %c does not have %i values", axis, want);
        count = want;
    }
    if (count < 1) myerr("No values to use in array %c as limited", axis);
    a.start += skip;
    return true;
}

// X with its limits, then Y unless told there is none; x_shift gets X's '+'.
static bool two_arrays(array_span& x, array_span& y, int& count, bool y_optional)
{
    x = read_graph_array("X-Y data for graphs must be one-dimensional arrays");
    int skipped = x.start;
    int cx, cy;
    bool limited = read_limits(x, cx, 'X');
    SVG_x_ray_shift = x.start - skipped;
    y = array_span{};
    count = cx;
    // y keeps its start of -1 here, the mark by which settworays knows there is only one array.
    if (y_optional && (peep() == ';' || peep() == ']')) return limited;
    y = read_graph_array("X-Y data for graphs/correlations must be one-dimensional arrays");
    // The operator must not become a short-circuit one: Y's suffixes have to be read, and cy set,
    // even when X was already limited.
    limited |= read_limits(y, cy, 'Y');
    if (cx != cy) {
        count = std::min(cx, cy);
        char text[200];
        // at is where the second part is appended. The first part stays far below 200 characters
        // even with the longest integers, so the remaining room cannot wrap around.
        int at = snprintf(text, sizeof text, "%i values will be used (X-Y have dimensions %i-%i)", count, x.size, y.size);
        if (limited) snprintf(text + at, sizeof text - static_cast<size_t>(at), ",\nand they have been relimited to %i-%i values", cx, cy);
        warnem(text);
    }
    return limited;
}

void get_two_arrays(array_span& x, array_span& y, int& count) { two_arrays(x, y, count, true); }

void get_three_arrays(array_span& x, array_span& y, array_span& z, int& count)
{
    if (peep() == ';') errmsg("3D plots need three arrays (X, Y and Z)");
    two_arrays(x, y, count, false);
    if (peep() == ';') errmsg("3D plots need three arrays (X, Y and Z)");
    z = read_graph_array("XYZ data for graphs/correlations must be one-dimensional arrays");
    int cz;
    read_limits(z, cz, 'Z');
    // count already holds the smaller of X and Y, so this makes it the smallest of the three.
    if (cz != count) {
        count = std::min(count, cz);
        char text[60];
        snprintf(text, sizeof text, "%i values will be used ", count);
        warnem(text);
    }
}

int get_one_array(int n)
{
    array_span a = read_graph_array("Name/number of one-dimensional array expected");
    // A longer array only draws a warning, since its first n values serve; a shorter one is an
    // error. Limit suffixes are not read here.
    if (n >= 0 && a.size > n) {
        char text[100];
        snprintf(text, sizeof text, "%i values will be used (vector has %i values)", n, a.size);
        warnem(text);
    }
    if (n >= 0 && a.size < n) myerr("At least %i values expected, vector has %i", n, a.size);
    return a.start;
}

int get_onedim_array(int n)
{
    array_span a = read_graph_array("X-Y data for graphs must be one-dimensional arrays");
    if (a.size < n) errmsg("Array for size/color must have at least", intvert(n), "values");
    if (gtnb() != '>') errmsg("Array must be given as \"<array>\"");
    return a.start;
}

void settworays(int xs, int ys, int i, double& x, double& y)
{
    // The single array is passed as xs yet supplies the y values: with xs = 40 and i = 3, x is 3
    // and y comes from cell 43.
    if (ys < 0) {
        x = i;
        y = getvar(xs + i);
    } else {
        x = getvar(xs + i);
        y = getvar(ys + i);
    }
}

// --- two-dimensional arrays ---------------------------------------------------------------------

matrix_span read_var_matrix(const char* missing)
{
    if (peep() == ';') errmsg(missing);
    var_ref_rec r;
    int cell = read_var_ref(r);
    if (!var_in_store(cell)) maxvarerr();
    matrix_span m;
    m.base = r.base;
    int dims = var_ndims(r.base);
    // Subscripts use up the leading dimensions: a three-dimensional array with one subscript
    // leaves two, and its rows and columns come from the second and third sizes.
    m.dims = dims > numdims ? dims - numdims : 0;
    // Nothing but base and dims is filled in this case, so callers must test dims before using the
    // rest.
    if (m.dims < 1) return m;
    const int32_t* sizes = var_sizes(r.base);
    m.rows = sizes[numdims];
    m.cols = m.dims > 1 ? sizes[numdims + 1] : 0;
    // After subscripts the rows are reached through the chain of the cell named; otherwise they
    // start at the base. With one free dimension these cells hold the values themselves, as
    // read_weights uses them.
    m.first = numdims ? var_chain(cell) : r.base;
    if (!var_in_store(m.first) || !var_in_store(static_cast<long>(m.first) + m.rows - 1))
        errmsg("Variable does not exist");
    return m;
}

// Row chains are checked only here. A caller that writes should fetch all its rows first, as
// do_mds does, so that a bad chain stops the command before any value has changed.
int matrix_row(const matrix_span& m, int r)
{
    int row = var_chain(m.first + r);
    if (!var_in_store(row) || !var_in_store(static_cast<long>(row) + m.cols - 1)) errmsg("Variable does not exist");
    return row;
}
