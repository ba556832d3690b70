// "set :" reads and checks its arrays whole before MD_Scaling runs, so an
// error leaves the output array as it was. The iterations update the objects
// in place (Gauss-Seidel order): O(n^2 k) per iteration. They converge
// slowly (linearly) when the distances fit fewer dimensions than asked for,
// as points on a line do in a plane: a relative change of 0.001 per
// iteration, or 100 iterations, still leaves such distances several percent
// off, so the iterations go on to a change of 1e-5, at most 1000 of them
// (about 1.5 s for 500 objects), or to the search time-out. A stop (the
// interrupt key, a stop signal) is taken between objects and ends the command
// as an interrupt ends any command: the output is not written.
#include "script/mds.h"
#include "script/correl.h"
#include "script/expr.h"
#include "script/plotarrays.h"
#include "script/vars.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/progress.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <algorithm>
#include <cmath>

constexpr int MDS_MAX_ITERATIONS = 1000;
constexpr double MDS_CONVERGED = 1e-5;

// Starting configuration: the program's generator, row by row, each row then
// divided by the square root of its norm.
static void start_configuration(double* x, int n, int k)
{
    randinit();
    for (int l = 0; l < k; ++l)
        for (int i = 0; i < n; ++i) x[l * n + i] = (riduda_rand() % 10000) / 10000.0;
    for (int l = 0; l < k; ++l) {
        double sum = 0;
        for (int i = 0; i < n; ++i) sum += x[l * n + i] * x[l * n + i];
        double norm_root = std::sqrt(std::sqrt(sum));
        if (norm_root > 0)
            for (int i = 0; i < n; ++i) x[l * n + i] /= norm_root;
    }
}

static double distance(const double* x, int n, int k, int a, int b)
{
    double sum = 0;
    for (int l = 0; l < k; ++l) {
        double d = x[l * n + a] - x[l * n + b];
        sum += d * d;
    }
    return std::sqrt(sum);
}

// One iteration (the number given) over every object; returns sqrt(P1/P0),
// or 0 when P0 is 0. With many objects one iteration may take seconds: the
// stop is polled before each object.
template <int K>
static double iterate(double* x, const double* delta, int n, const double* weights, const double* colsum, int iteration)
{
    double p0 = 0, p1 = 0;
    for (int j = 0; j < n; ++j) {
        dildit(iteration, MDS_MAX_ITERATIONS, "Scaling");
        if (colsum && colsum[j] == 0) continue;
        double sums[K] = {}, xj[K];
        for (int l = 0; l < K; ++l) xj[l] = x[l * n + j];
        // both matrices are symmetric: row j read in place of column j
        const double* dj = delta + static_cast<size_t>(j) * n;
        const double* wj = colsum ? weights + static_cast<size_t>(j) * n : nullptr;
        for (int m = 0; m < n; ++m) {
            double d2 = 0;
            for (int l = 0; l < K; ++l) d2 += (xj[l] - x[l * n + m]) * (xj[l] - x[l * n + m]);
            double t = d2 > 0 ? 1 / std::sqrt(d2) : 0;
            double td = t * dj[m];
            double w = wj ? wj[m] : 1;
            for (int l = 0; l < K; ++l) sums[l] += w * (x[l * n + m] + td * (xj[l] - x[l * n + m]));
        }
        double divisor = colsum ? colsum[j] : n;
        for (int l = 0; l < K; ++l) {
            double old = xj[l], now = sums[l] / divisor;
            p0 += old * old;
            p1 += (now - old) * (now - old);
            x[l * n + j] = now;
        }
    }
    return p0 > 0 ? std::sqrt(p1 / p0) : 0;
}

double MD_Scaling(const double* delta, int n, double* config, int k, const double* weights)
{
    low_mark mark;
    double* x = lo_alloc<double>(static_cast<uint32_t>(k) * static_cast<uint32_t>(n));
    double* colsum = nullptr;
    if (weights) {
        colsum = lo_alloc<double>(static_cast<uint32_t>(n));
        for (int j = 0; j < n; ++j) {
            double r = 0;
            for (int m = 0; m < n; ++m) r += weights[static_cast<size_t>(m) * n + j];
            colsum[j] = r;
        }
    }
    start_configuration(x, n, k);
    double began = now_seconds();
    for (int iteration = 0; iteration < MDS_MAX_ITERATIONS; ++iteration) {
        double h = k == 2 ? iterate<2>(x, delta, n, weights, colsum, iteration)
                          : iterate<3>(x, delta, n, weights, colsum, iteration);
        if (h < MDS_CONVERGED) break;
        if (mytimeout && lapsed(began) >= mytimeout) break;
    }
    erdil();
    std::copy(x, x + static_cast<size_t>(k) * n, config);
    double p = 0, q = 0;
    for (int j = 0; j < n; ++j)
        for (int m = j + 1; m < n; ++m) {
            double w = weights ? weights[static_cast<size_t>(j) * n + m] : 1;
            double dl = delta[static_cast<size_t>(j) * n + m], d = distance(x, n, k, j, m);
            p += w * dl * dl;
            q += w * (dl - d) * (dl - d);
        }
    double fit = p > 0 ? 1 - q / p : NAN;
    set_last_correl_r(fit);
    return fit;
}

// The values of a matrix operand, by rows, into the arena.
static double* matrix_values(const matrix_span& m)
{
    double* v = lo_alloc<double>(static_cast<uint32_t>(m.rows) * static_cast<uint32_t>(m.cols));
    for (int r = 0; r < m.rows; ++r) {
        int row = matrix_row(m, r);
        for (int c = 0; c < m.cols; ++c) v[static_cast<size_t>(r) * m.cols + c] = getvar(row + c);
    }
    return v;
}

// The weights of every pair: the larger of the two given for it.
static double* read_weights(int n)
{
    matrix_span w = read_var_matrix("Weights for \"set :\" must be 1- or 2-dimensional arrays");
    if (w.dims != 1 && w.dims != 2) errmsg("Weights for \"set :\" must be 1- or 2-dimensional arrays");
    double* pairs = lo_alloc<double>(static_cast<uint32_t>(n) * static_cast<uint32_t>(n));
    if (w.dims == 1) {
        if (w.rows != n) myerr("Weight array must have %i values (i.e. same as number of elements)", n);
        if (!var_in_store(static_cast<long>(w.first) + n - 1)) errmsg("Variable does not exist");
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) pairs[static_cast<size_t>(j) * n + i] = std::max(getvar(w.first + j), getvar(w.first + i));
    } else {
        if (w.rows != n || w.cols != n) myerr("Weight array must have %ix%i values (i.e. same as number of elements)", n, n);
        double* given = matrix_values(w);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                pairs[static_cast<size_t>(j) * n + i] = std::max(given[static_cast<size_t>(j) * n + i], given[static_cast<size_t>(i) * n + j]);
    }
    for (size_t i = 0; i < static_cast<size_t>(n) * n; ++i)
        if (pairs[i] < 0) errmsg("User weights can't be negative!");
    return pairs;
}

void do_mds()
{
    matrix_span a = read_var_matrix("\"Set :\" requires 2-dimensional arrays for output coordinates");
    if (a.dims != 2) errmsg("\"Set :\" requires 2-dimensional arrays for output coordinates");
    if (a.rows != 2 && a.rows != 3) errmsg("Output array must have 2 or 3 rows");
    matrix_span d = read_var_matrix("\"Set :\" requires 2-dimensional arrays as input distances");
    if (d.dims != 2) errmsg("\"Set :\" requires 2-dimensional arrays as input distances");
    if (d.rows != d.cols) myerr("Input array must be squared (array given is %ix%i)", d.rows, d.cols);
    int n = d.rows;
    if (a.rows >= n) errmsg("Requested projection is no reduction in dimensionality!");
    if (a.cols != n)
        myerr("Dimensions for input and output array do not match\nInput has distances between %i objects, output is for %i", n, a.cols);
    low_mark mark;
    double* weights = gotc('/') ? read_weights(n) : nullptr;
    double* delta = matrix_values(d);
    for (int j = 0; j < n; ++j) {
        if (delta[static_cast<size_t>(j) * n + j] != 0) errmsg("Diagonals for input distances must be 0");
        for (int i = 0; i < j; ++i)
            if (delta[static_cast<size_t>(j) * n + i] != delta[static_cast<size_t>(i) * n + j]) errmsg("Input distances must be symmetric");
    }
    int out[3];
    for (int l = 0; l < a.rows; ++l) out[l] = matrix_row(a, l);
    double* config = lo_alloc<double>(static_cast<uint32_t>(a.rows) * static_cast<uint32_t>(n));
    MD_Scaling(delta, n, config, a.rows, weights);
    for (int l = 0; l < a.rows; ++l)
        for (int i = 0; i < n; ++i) putvar(out[l] + i, config[static_cast<size_t>(l) * n + i]);
}
