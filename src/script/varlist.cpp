// "var": lists the named variables, shows a variable or walks an array (as
// numbers, bit sets or text), writes an array as a "setarray" command, and
// hands its naming, denaming, plotting and regression forms to their owners;
// "setarray" reads the values of an array from the input.
#include "script/varlist.h"
#include "script/macro.h"
#include "script/varnames.h"
#include "script/vars.h"
#include "shell/errors.h"
#include "shell/input.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include <cstdio>
#include <cstring>
#include <string>

// --- showing ------------------------------------------------------------------------------

static void join_subscripts(int n)
{
    for (int i = 0; i < n; ++i) {
        if (i) tojoin(",");
        tojoin(intvert(dimis[i]));
    }
}

void show_usvar(int n, int b, int c, int bits, int text)
{
    tojoin("Var. ");
    tojoin(intvert(n));
    if (usvarname[b]) {
        tojoin(" ");
        tojoin(usvarname[b]);
    }
    if (numdims) {
        tojoin("[");
        join_subscripts(numdims);
        tojoin("]");
    }
    // The reached cell is added as soon as it differs from either number: n=3 with b=c=103 prints
    // " (=103)", while n=b=c=3 prints nothing here.
    if (c != n || c != b) {
        tojoin(" (=");
        tojoin(intvert(c));
        tojoin(")");
    }
    tojoin(": ");
    display_varval(c, bits, text);
    spewout();
}

// An element's line in the walk of an array: " name[subscripts]: value".
static void show_one_var(int n, int b, int c, int bits, int text)
{
    if (usvarname[b]) {
        tojoin(" ");
        tojoin(usvarname[b]);
    } else {
        tojoin("Var. ");
        tojoin(intvert(n));
    }
    tojoin("[");
    join_subscripts(numdims);
    tojoin("]: ");
    display_varval(c, bits, text);
    spewout();
}

// Follows the subscripts in dimis from b to one element. The first is added to b itself; before
// each later one, var_chain turns the cell reached so far into the start of the next block.
// Subscripts [2,1] thus give var_chain(b+2)+1. Each cell is checked to be in the store before it
// is followed or returned; with no subscripts the result is b.
static int element_cell(int b)
{
    long c = b;
    for (int i = 0; i < numdims; ++i) {
        if (i) c = var_chain(static_cast<int>(c));
        c += dimis[i];
        if (!var_in_store(c)) errmsg("Variable does not exist");
    }
    return static_cast<int>(c);
}

// Recursive walk that uses the global numdims and dimis as its stack: on entry numdims must equal
// depth, and depth must be below the number of dimensions, or the last level is never met. Each
// turn pushes one subscript and pops it again, so the caller finds numdims unchanged. Levels above
// the last print only their subscripts as a heading for the lines below.
static void show_all_vals(int n, int b, int depth, int bits, int text)
{
    int level = depth + 1;
    int nd = var_ndims(b);
    int size = var_sizes(b)[numdims];
    for (int i = 0; i < size; ++i) {
        spewspx(3 * level);
        dimis[numdims++] = i;
        if (level == nd) show_one_var(n, b, element_cell(b), bits, text);
        else {
            join_subscripts(numdims);
            spewout();
            show_all_vals(n, b, level, bits, text);
        }
        --numdims;
    }
}

// Same walk and same preconditions as show_all_vals, but the values of a row are joined on one
// line.
static void save_all_array_vals(int b, int depth)
{
    int level = depth + 1;
    int nd = var_ndims(b);
    int size = var_sizes(b)[numdims];
    char buffer[VARVAL_MAX];
    for (int i = 0; i < size; ++i) {
        dimis[numdims++] = i;
        if (level == nd) {
            snprintf(buffer, sizeof buffer, float_format, getvar(element_cell(b)));
            tojoin(buffer);
            tojoin(" ");
        } else {
            // Ends the line in progress before a new row starts: the "Setarray" heading for the
            // first row, the preceding row after that. The last row is ended by save_array.
            spewout();
            save_all_array_vals(b, level);
        }
        --numdims;
    }
}

// "var x*": the array (or the part the subscripts name) as a "setarray" command.
static void save_array(const var_ref_rec& r)
{
    int given = numdims, nd = var_ndims(r.base);
    const int32_t* sizes = var_sizes(r.base);
    tojoin("Setarray ");
    // Only the sizes not fixed by a subscript are written, which is how setarraycom counts them:
    // for a 4x2x3 array x, "var x[1]*" gives "Setarray 2,3 x[1]".
    for (int j = given; j < nd; ++j) {
        if (j > given) tojoin(",");
        tojoin(intvert(sizes[j]));
    }
    tojoin(" ");
    tojoin(usvarname[r.base] ? usvarname[r.base] : intvert(r.number));
    if (given) {
        tojoin("[");
        join_subscripts(given);
        tojoin("]");
    }
    // With a single level left the walk never ends a line before its values, so the heading has to
    // be ended here.
    if (nd - given == 1) spewout();
    save_all_array_vals(r.base, given);
    spewout();
    myp(";\n");
}

static void show_reference(int bits, int text)
{
    var_ref_rec r;
    read_var_ref(r);
    int nd = var_ndims(r.base);
    // Without dimension records, or with every subscript given, there is nothing to walk and one
    // line is enough.
    if (!macprotmod || numdims >= nd) {
        show_usvar(r.number, r.base, r.cell, bits, text);
        return;
    }
    if (gotc('*')) {
        if (bits) errmsg("Cannot save in matrix form using bits");
        save_array(r);
        return;
    }
    // show_all_vals takes its level from given but its sizes and subscripts from numdims; putting
    // numdims back keeps the two equal whatever the line above left in it.
    int given = numdims;
    show_usvar(r.number, r.base, r.cell, bits, text);
    numdims = given;
    show_all_vals(r.number, r.base, given, bits, text);
}

// "var \ W H [/S] [x C [x R]]": the sizes of SVG plots.
static void svg_sizes()
{
    if (have_svg_file) errmsg("Cannot change dimensions with an open SVG file");
    if (peep() == ';') errmsg("Var\\ must be followed by width and height of SVG graph");
    int w = imacnu();
    if (peep() == ';') errmsg("Var\\ must be followed by width and height of SVG graph");
    int h = imacnu();
    if (w < 1 || h < 1) errmsg("Var\\ must be followed by width and height of SVG graph");
    svg_plot_width = w;
    svg_plot_height = h;
    svg_num_columns = svg_num_rows = 1;
    if (gotc('/')) {
        int s = imacnu();
        if (s < 1) errmsg("Size of separators must be >= 1");
        svg_graphsep = s;
    }
    if (gotc('x')) {
        int cols = imacnu();
        if (cols < 1) errmsg("Number of SVG columns must be >= 1");
        svg_num_columns = cols;
        if (gotc('x')) {
            int rows = imacnu();
            if (rows < 1) errmsg("Number of SVG rows must be >= 1");
            svg_num_rows = rows;
        }
    }
}

static void show_named_vars()
{
    myp("%i variables defined%s\n", num_defdvarnames, num_defdvarnames ? ":" : "");
    // insert_named puts each cell in its ascending place, so the list comes out in order of cell,
    // not of naming.
    for (int i = 0; i < num_defdvarnames; ++i) {
        int cell = defdvarnames[i];
        if (!usvarname[cell]) continue;
        char line[128];
        snprintf(line, sizeof line, "Var. %4i %12s ", cell, usvarname[cell]);
        tojoin(line);
        int nd = var_ndims(cell);
        if (nd > 0) {
            tojoin("[");
            for (int j = 0; j < nd; ++j) {
                if (j) tojoin("x");
                tojoin(intvert(var_sizes(cell)[j]));
            }
            tojoin("]");
        }
        spewout();
    }
}

// Must not return: the callers test a hook for null and call it in the next statement.
[[noreturn]] static void not_available(int c) { errmsg("var", charvert(c), "is not available in this version"); }

void varcom()
{
    script_checks();
    int was = ignore_dollars;
    // Lets a '$' after "var" be seen as a plain character; the old setting is restored before
    // anything else is read.
    ignore_dollars = 1;
    int c = peep();
    ignore_dollars = was;
    int bits = 0, text = 0;
    switch (c) {
    case ';': gtnb(); show_named_vars(); return;
    // The '=' and ':' stay in the input because the naming functions begin by consuming them; '-'
    // is consumed here, since dename_vars looks at once for a ';' or a number.
    case '=': define_varnames(); return;
    case ':': define_easy_varnames(); return;
    case '-': gtnb(); dename_vars(); return;
    case '+':
    case '!':
        if (!var_plot_op) not_available(c);
        var_plot_op(c);
        return;
    case '|':
        if (!var_3d_op) not_available(c);
        var_3d_op();
        return;
    case '&':
        gtnb();
        if (!var_regression_op) not_available(c);
        var_regression_op();
        return;
    case '\\': gtnb(); svg_sizes(); return;
    case '/': gtnb(); bits = 1; break;
    case '$':
        ignore_dollars = 1;
        gtnb();
        ignore_dollars = was;
        if (gotc('&')) {
            if (!var_regression_op) not_available('&');
            var_regression_op();
            return;
        }
        if (peep() == ';') errmsg("Must specify number of variable to display as string");
        text = 1;
        break;
    default: break;
    }
    show_reference(bits, text);
}

// --- setarray -------------------------------------------------------------------------------

#define SETARRAY_STATE(X, A) \
    A(state, int, recdims, [MAXDIMS], {})                    /* subscripts of the value being read */ \
    X(state, int, curlev, 0)                                 /* input level where "setarray" started */
VUK_FILE_STATE(SETARRAY_STATE)

static int store_cell(long c)
{
    if (!var_in_store(c)) errmsg("Variable does not exist");
    return static_cast<int>(c);
}

// Values in row order into the block from first: levels from level to last,
// whose sizes are sizes[level - given].
static void read_array_in(int first, int level, int given, int k, const int* sizes)
{
    int n = sizes[level - given];
    bool last = level == given + k - 1;
    for (int i = 0; i < n; ++i) {
        recdims[level - given] = i;
        if (!last) {
            // The sum is made in long and checked by store_cell before var_chain follows it to the
            // block of the next level.
            read_array_in(var_chain(store_cell(first + static_cast<long>(i))), level + 1, given, k, sizes);
            continue;
        }
        snprintf(prompt, sizeof prompt, "set %s", join_ints(recdims, level - given + 1, ",").c_str());
        int c = peep();
        // strchr also matches the terminating zero, hence the test of c. A '-' is not in the list,
        // so -3 goes on to macnu.
        if (strchr("!&)*+./;<=>@[]{|}", c) && c) errmsg("Not enough values specified in array");
        double v = macnu();
        // A changed input level means the file ran out while the value was read; this one is not
        // stored, but those before it already are.
        if (giveme_curproc_level() != curlev) errmsg("End of file while reading array");
        putvar(store_cell(first + static_cast<long>(i)), v);
    }
}

void setarraycom()
{
    script_checks();
    if (peep() == ';') return;
    int sizes[MAXDIMS], k = 0;
    for (;;) {
        int s = imacnu();
        if (s < 1) errmsg("Must specify dimension", intvert(k));
        sizes[k++] = s;
        if (!gotc(',')) break;
        // Tested after the comma and before the next size is read, so sizes is never written past
        // its end.
        if (k == MAXDIMS) errmsg("Variables cannot have more than", intvert(MAXDIMS), "dimensions");
    }
    var_ref_rec r;
    read_var_ref(r);
    int b = r.base, g = numdims;
    liststart = b;
    if (macprotmod) {
        int nd = var_ndims(b);
        if (g + k > nd) errmsg("Variable", intvert(b), "has", intvert(nd), "dimensions, not", intvert(g + k));
        if (macprotmod == 2 && g + k < nd)
            errmsg("Too few dimensions to set (under protection mode 2, cannot re-set arrays)");
        // Size j belongs to dimension g + j, after the subscripts given: for a 4x5x6 array x,
        // "setarray 5,6 x[1]" compares 5 and 6 with the second and third sizes. Smaller sizes are
        // accepted and fill only the leading cells.
        for (int j = 0; j < k; ++j) {
            int have = var_sizes(b)[g + j];
            if (sizes[j] > have)
                errmsg("Dimension", intvert(g + j), "of variable", intvert(b), "has", intvert(have), "cells, not",
                       intvert(sizes[j]));
        }
    }
    if (macroreport) {
        std::string target = usvarname[b] ? usvarname[b] : "var. ";
        if (!usvarname[b]) target += std::to_string(b);
        if (g) {
            target += "[";
            target += join_ints(dimis, g, ",");
            target += "]";
        }
        myp("Reading %i-dimensional array (%s values) into %s\n", k, join_ints(sizes, k, "x").c_str(), target.c_str());
    }
    // With subscripts, r.cell is an element whose chain leads to the block to fill; without them
    // the block starts at b.
    int first = g ? var_chain(r.cell) : b;
    // Has to be set before read_array_in, which compares the level with it after each value.
    curlev = giveme_curproc_level();
    read_array_in(first, g, g, k, sizes);
    snprintf(prompt, sizeof prompt, "set end");
    // Surplus values are noticed only here, after the array has been filled; the semicolon itself
    // is left in the input.
    if (peep() != ';') errmsg("Setarray must end with a semicolon");
}

#undef SETARRAY_STATE
