// Correlation and regression over arrays of the scripting language: the
// computations of "var&" and "spearman" and the results kept for "regr",
// "regalfa" and "regbeta".
#include "script/correl.h"
#include "optim/sorttrees.h"
#include "script/numbers.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/progress.h"
#include "shell/util.h"
#include <cmath>
#include <cstdlib>

#define CORREL_FILE_STATE(X, A) \
    X(state, double, correl_r, 0)                            /* correlation of the last regression ("regr") */ \
    X(state, double, correl_a, 0)                            /* its intercept ("regalfa") */ \
    X(state, double, correl_b, 0)                            /* its slope ("regbeta") */

VUK_FILE_STATE(CORREL_FILE_STATE)

double last_correl_r() { return correl_r; }
double last_correl_a() { return correl_a; }
double last_correl_b() { return correl_b; }

void set_last_correl(double a, double b, double r)
{
    correl_a = a;
    correl_b = b;
    correl_r = r;
}

void set_last_correl_vals(int b, int r, int a) { set_last_correl(a, b, r); }

regression_rec regress(const double* x, const double* y, double* w, int n)
{
    regression_rec out{};
    if (!w) {
        double sx = 0, sy = 0, sxy = 0;
        for (int i = 0; i < n; ++i) {
            sx += x[i];
            sy += y[i];
            sxy += x[i] * y[i];
        }
        double mx = sx / n, my = sy / n, qx = 0, qy = 0;
        for (int i = 0; i < n; ++i) {
            qx += (x[i] - mx) * (x[i] - mx);
            qy += (y[i] - my) * (y[i] - my);
        }
        out.b = (sxy - sx * sy / n) / qx;
        out.a = my - mx * out.b;
        out.r = out.b * std::pow(qx / qy, 0.5);
        return out;
    }
    double top = 0;
    for (int i = 0; i < n; ++i) {
        if (w[i] < 0) myerr("Can't regress with negative weights (check cell %i)", i);
        if (w[i] > top) top = w[i];
    }
    if (top > 1)
        for (int i = 0; i < n; ++i) w[i] /= top;
    double sw = 0, swx = 0, swy = 0, swxy = 0, swxx = 0;
    for (int i = 0; i < n; ++i) {
        sw += w[i];
        swx += w[i] * x[i];
        swy += w[i] * y[i];
        swxy += w[i] * x[i] * y[i];
        swxx += w[i] * x[i] * x[i];
    }
    double mx = swx / sw, my = swy / sw, qx = 0, qy = 0;
    for (int i = 0; i < n; ++i) {
        qx += w[i] * (x[i] - mx) * (x[i] - mx);
        qy += w[i] * (y[i] - my) * (y[i] - my);
    }
    out.b = (swxy - swy * swx / sw) / (swxx - swx * swx / sw);
    out.a = my - mx * out.b;
    out.r = out.b * std::pow(qx / qy, 0.5);
    return out;
}

void dense_ranks(const double* values, int n, double* ranks)
{
    if (n < 1) return;
    low_mark mark;
    int* order = lo_alloc<int>(static_cast<uint32_t>(n));
    mysorter(values, order, n);
    double rank = 0;
    ranks[order[0]] = 0;
    for (int i = 1; i < n; ++i) {
        if (values[order[i]] != values[order[i - 1]]) ++rank;
        ranks[order[i]] = rank;
    }
}

static double mean_of(const double* v, int n)
{
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += v[i];
    return sum / n;
}

// The correlation of two rank lists with the means and deviations given.
static double correlation_with(const double* rx, const double* ry, int n, double mx, double my, double sxsy)
{
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += (rx[i] - mx) * (ry[i] - my);
    return sum / (n - 1) / sxsy;
}

double rank_correlation(const double* rx, const double* ry, int n)
{
    return correlation_with(rx, ry, n, mean_of(rx, n), mean_of(ry, n), do_stddev(rx, n) * do_stddev(ry, n));
}

double permutation_proportion(const double* rx, const double* y, int n, double rs, int op, int reps)
{
    if (reps < 0) errmsg("Number of permutations must be 0 or more");
    low_mark mark;
    double* ry = lo_alloc<double>(static_cast<uint32_t>(n));
    double* shuffled = lo_alloc<double>(static_cast<uint32_t>(n));
    short* order = lo_alloc<short>(static_cast<uint32_t>(n));
    dense_ranks(y, n, ry);
    // a permutation of the values keeps the ranks' mean and deviation
    double mx = mean_of(rx, n), my = mean_of(ry, n), sxsy = do_stddev(rx, n) * do_stddev(ry, n);
    if (op == '*') rs = std::fabs(rs);
    randinit();
    int count = 0;
    for (int rep = 0; rep < reps; ++rep) {
        dildit(rep, reps, "Permuting");
        {
            keep_setting<int> continued(ranseed, -1);
            randomlist(n, order, -1, nullptr);
        }
        for (int i = 0; i < n; ++i) shuffled[i] = y[order[i]];
        dense_ranks(shuffled, n, ry);
        double h = correlation_with(rx, ry, n, mx, my, sxsy);
        if ((op == '>' && h >= rs) || (op == '<' && h <= rs) || (op == '*' && std::fabs(h) >= rs)) ++count;
    }
    erdil();
    return (count + 1.0) / (reps + 1.0);
}
