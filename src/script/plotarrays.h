// Arrays of the scripting language read as data by the graphs, the
// regression, the rank correlation, the scaling, the rotation of points and
// the bar plots: one-dimensional arrays by name or number with subscripts and
// limit suffixes, and two-dimensional arrays walked through their chains.
#pragma once

struct array_span {
    int start = -1;                       // first cell, -1 for none
    int size = 0;                         // values in the array
};

// One array (name or number, subscripts) that must be one-dimensional from
// the cell reached, else the error not_one_dim.
array_span read_graph_array(const char* not_one_dim);
// X and optionally Y (not when ';' or ']' follows X) with their limit
// suffixes '+S', '-S' and '/S'; count gets the number of pairs.
void get_two_arrays(array_span& x, array_span& y, int& count);
// X and Y as get_two_arrays reads them (both required), then Z.
void get_three_arrays(array_span& x, array_span& y, array_span& z, int& count);
// One array that must hold at least n values (n < 0: no check).
int get_one_array(int n);
// After '<': an array of at least n values, then '>'; its first cell.
int get_onedim_array(int n);
// Point i of a graph: with one array (y < 0) x is i and y the value; else
// the values of both arrays.
void settworays(int xs, int ys, int i, double& x, double& y);

// A two-dimensional array (or the two last dimensions of a larger one named
// with subscripts): rows of cols values, row r's values from the cell that
// chain cell first + r names. Every chain is checked when read.
struct matrix_span {
    int base = -1;                        // the variable's base cell
    int first = -1;                       // the chain cells of the rows
    int dims = 0;                         // dimensions left free by the subscripts
    int rows = 0, cols = 0;               // the first two free sizes
};
// An operand (private base unless named) and subscripts; missing: the error
// when no operand follows.
matrix_span read_var_matrix(const char* missing);
int matrix_row(const matrix_span& m, int r);   // first cell of row r's values
