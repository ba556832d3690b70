// The variable store of the scripting language: numbered cells in the
// scripting memory block, arrays of up to five dimensions laid out as chains
// of cell numbers, the reading of references and subscripts, the checks of
// list targets, the print rule of values and the command "macfloat". Names
// are script/varnames.h's; "set", "var" and "setarray" use what is here.
#pragma once
#include "script/expr.h"
#include "script/script_state.h"
#include <cstddef>
#include <cstdint>
#include <string>

constexpr int VARNAME_MAX = 50;           // characters of a variable's name

// A reference as read from a script: the number as written (or the named
// cell), the base cell (shifted, or the named cell) and the cell reached
// through the subscripts.
struct var_ref_rec {
    int number = 0;
    int base = 0;
    int cell = 0;
    int named = 0;                        // the reference was a name
};

void vars_startup();

// --- cells ---------------------------------------------------------------------------
inline double getvar(int c) { return nofloats ? iusvar[c] : usvar[c]; }
inline void putvar(int c, double v)
{
    if (nofloats) iusvar[c] = to_int32(v);
    else usvar[c] = v;
}
inline int var_chain(int c) { return to_int32(getvar(c)); }   // the cell a chain cell points to
inline bool var_in_store(long c) { return c >= 0 && c < Maxvars; }
// A cell number as written in a file, plus the file's private shift; a sum
// beyond the range of int is held at its end (it names no cell of the store,
// so the checks that follow refuse it).
inline int shifted_cell(int n)
{
    long long c = static_cast<long long>(n) + addatvar;
    return c > INT32_MAX ? INT32_MAX : c < INT32_MIN ? INT32_MIN : static_cast<int>(c);
}

// Dimension records (protection above 0; otherwise every variable is scalar).
inline int var_ndims(int b) { return macprotmod ? varnumdims[b] : 0; }
inline const int32_t* var_sizes(int b) { return vardimis[b]->dim; }

// --- references ----------------------------------------------------------------------
// Reads a variable reference (a number, shifted by addatvar, or a name) and
// its optional subscripts; fills r and returns the cell reached.
int read_var_ref(var_ref_rec& r);
// The subscripts after a reference whose base cell is row; quote is 0 or the
// quote that opened a reference inside text. Sets numdims, dimis,
// dim_range_is and separator_is; returns the cell reached.
int check_dims(int row, int quote);

// --- arrays ----------------------------------------------------------------------------
int dimensions_fit(int base);             // the cells of numdims sizes in dimis at base; an error when they do not fit
int set_dimensions(int base);             // lays out the chains for numdims sizes in dimis
[[noreturn]] void dimension_error(int base, int cells);
void record_dims(int base);               // under protection: records of base and its sub-arrays
// The data of the array at b lie in consecutive cells from *first (row order,
// after the chain levels); returns their count (1 for a scalar).
int array_data_cells(int b, int* first);
double give_one_cell_in_array(int base, const int* subscripts, int n);
void set_one_cell_in_array(int base, const int* subscripts, int n, double value);
// Whole-array operators: while daopis is 1 or more (set by the array
// operations), set_one_cell_in_array stores operate_on(old, value) and keeps
// the old value in transconstisy.
using operate_fn = double (*)(double old, double value);
#define VARS_STATE(X, A) \
    X(state, int, daopis, 0)                                 /* array operator in force; 0 plain store */ \
    X(state, double, transconstisy, 0)                       /* the old value of the cell last combined */ \
    X(state, operate_fn, operate_on, nullptr)                /* combines old and new under daopis */ \
    X(state, int, makedollars, 0)                            /* the "$" word get_varnum recognized; 0 none */ \
    X(state, int, dims_quote_met, 0)                         /* check_dims met the closing quote at once */ \
    /* --- sizes of SVG plots (set by "var" and a backslash) and the plot file --- */ \
    X(setting, int, svg_plot_width, 1500)                    /* width of one plot */ \
    X(setting, int, svg_plot_height, 1500)                   /* height of one plot */ \
    X(setting, int, svg_graphsep, 80)                        /* separation between plots */ \
    X(setting, int, svg_num_columns, 1)                      /* columns of the grid of plots */ \
    X(setting, int, svg_num_rows, 1)                         /* rows of the grid of plots */ \
    X(state, int, have_svg_file, 0)                          /* a plot file is open */
VUK_STATE_BLOCK(VARS_STATE, vars)

// --- checks ----------------------------------------------------------------------------
void excep_raiser(int base, int n);
void isit_array(int n, const char* what);
void isit_double_array(int rows, int cols, const char* what);
int current_highest_var();
void set_highest_var(int h);
int num_free_vars();
[[noreturn]] void maxvarerr();
void safevarnum(int n);

// --- printing ----------------------------------------------------------------------------
// The print rule of a real value: "%i" when it is a whole number from 0 to
// 2147483647, float_format otherwise. Returns the text's length. A buffer of
// VARVAL_MAX bytes holds any value ("%.99f" of the largest double takes 410).
constexpr size_t VARVAL_MAX = 512;
int format_varval(char* buffer, size_t size, double v);
// n numbers joined by sep ("3x4", "1,2").
std::string join_ints(const int* v, int n, const char* sep);
// Cell c as "var" shows it: as text (the string kept from c on), as a bit set,
// or its value (integer mode "%i", real mode the print rule); no line end.
void display_varval(int c, int bits, int text);
void set_macfloat_format(int n);
void macfloatcom();
