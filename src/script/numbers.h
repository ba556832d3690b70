// Arithmetic, statistics and string functions of the scripting expressions,
// as plain functions over values: the expression handlers read the arguments
// and call these; the C-script library calls do_stddev, find_isinstring and
// numclads directly.
#pragma once
#include <cstdint>

double power_of(double x, double y);          // "Can't calculate power" for 0^(y<=0) and (x<0)^fraction
double natural_log(double n);                 // "Cannot do natural logarithm of" N for N <= 0
double base10_log(double n);                  // "Cannot do logarithm of" N for N <= 0
double numclads(int n);                       // unrooted binary trees of n taxa: 1 below 4, else 3*5*...*(2n-5)
double combin_of(int x, int y);               // x taken from y; "Combinatorial: %i taken from %i ?" when y < x
double do_stddev(const double* values, int n);  // sample standard deviation (divisor n-1)
int find_isinstring(const char* a, const char* b);  // position just past the first b in a; 0 when absent

// A random integer in 0..n-1 drawn from draw (a generator of 0..32767),
// spread over several draws when n is larger than one draw can cover; n = 0
// gives one raw draw.
int64_t macrandinterval(uint64_t n, int (*draw)());


// The cell holding the first zero byte of a string stored from cell first on,
// in a store of cells of width bytes (8 for reals, 4 for integers); the scan
// stops at cells; first itself when it is not below cells.
int string_end_cell(const unsigned char* store, int width, int first, int cells);
