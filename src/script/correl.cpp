// Correlation and regression over arrays of the scripting language: the
// computations of "var&" and "spearman" and the results kept for "regr",
// "regalfa" and "regbeta".
#include "script/correl.h"
#include "optim/sorttrees.h"
#include "script/expr.h"
#include "script/numbers.h"
#include "script/plotarrays.h"
#include "script/varlist.h"
#include "script/vars.h"
#include "shell/arena.h"
#include "shell/errors.h"
#include "shell/keep.h"
#include "shell/progress.h"
#include "shell/output.h"
#include "shell/tokens.h"
#include "shell/util.h"
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// A formatted piece appended to the current output line.
template <class... V> static void myp_join(const char* format, V... values)
{
    // The piece is cut at 255 characters, so a longer variable name loses its tail instead of
    // running past the buffer.
    char text[256];
    snprintf(text, sizeof text, format, values...);
    tojoin(text);
}

// A regression replaces all three values together, while "spearman" replaces the correlation
// alone, so the intercept and slope can come from an earlier command than the correlation beside
// them.
#define CORREL_FILE_STATE(X, A) \
    X(state, double, correl_r, 0)                            /* correlation of the last regression ("regr") */ \
    X(state, double, correl_a, 0)                            /* its intercept ("regalfa") */ \
    X(state, double, correl_b, 0)                            /* its slope ("regbeta") */

VUK_FILE_STATE(CORREL_FILE_STATE)

double last_correl_r() { return correl_r; }
double last_correl_a() { return correl_a; }
double last_correl_b() { return correl_b; }

void set_last_correl_r(double r) { correl_r = r; }

void set_last_correl(double a, double b, double r)
{
    correl_a = a;
    correl_b = b;
    correl_r = r;
}

// Without weights the sums run over plain pairs; with them each term is multiplied by its weight.
// The slope divides by the spread of x and the correlation by that of y, so callers need n above 0
// and values that vary. The results are returned, not stored: set_last_correl does that.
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
        // For x = 1, 2, 3 and y = 2, 4, 6 the numerator is 28 - 6 * 12 / 3 = 4 and qx is 2, giving
        // slope 2, intercept 0 and r = 2 * sqrt(2 / 8) = 1.
        out.b = (sxy - sx * sy / n) / qx;
        out.a = my - mx * out.b;
        // The root is not negative, so r takes its sign from the slope.
        out.r = out.b * std::pow(qx / qy, 0.5);
        return out;
    }
    // The whole list is checked before any weight is scaled, so a refused list is left as it came.
    double top = 0;
    for (int i = 0; i < n; ++i) {
        if (w[i] < 0) myerr("Can't regress with negative weights (check cell %i)", i);
        if (w[i] > top) top = w[i];
    }
    // A common divisor cancels out of the slope, intercept and correlation. Weights 2, 4, 1 become
    // 0.5, 1, 0.25; a list whose largest is 1 or less stays as it is.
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

// Values are read while ranks are being written, so the two must be different arrays. In ascending
// order 5, 2, 5, 9 gets ranks 1, 0, 1, 2.
void dense_ranks(const double* values, int n, double* ranks)
{
    // An empty list has no first element for the unconditional rank 0 below.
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
    // The n - 1 matches the sample deviations multiplied in sxsy; n must be at least 2 and neither
    // list may be all ties, or this divides by zero.
    return sum / (n - 1) / sxsy;
}

double rank_correlation(const double* rx, const double* ry, int n)
{
    return correlation_with(rx, ry, n, mean_of(rx, n), mean_of(ry, n), do_stddev(rx, n) * do_stddev(ry, n));
}

// The observed correlation comes in as rs, and each repetition reorders y, ranks it again and
// compares. With 99 repetitions of which 4 reach rs, the result is 5 / 100 = 0.05; with 0
// repetitions it is 1.
double permutation_proportion(const double* rx, const double* y, int n, double rs, int op, int reps)
{
    if (reps < 0) errmsg("Number of permutations must be 0 or more");
    low_mark mark;
    double* ry = lo_alloc<double>(static_cast<uint32_t>(n));
    double* shuffled = lo_alloc<double>(static_cast<uint32_t>(n));
    short* order = lo_alloc<short>(static_cast<uint32_t>(n));
    // This first ranking of the unshuffled y serves the mean and deviation below; the loop then
    // reuses ry for each shuffle.
    dense_ranks(y, n, ry);
    // a permutation of the values keeps the ranks' mean and deviation
    double mx = mean_of(rx, n), my = mean_of(ry, n), sxsy = do_stddev(rx, n) * do_stddev(ry, n);
    if (op == '*') rs = std::fabs(rs);
    randinit();
    int count = 0;
    for (int rep = 0; rep < reps; ++rep) {
        dildit(rep, reps, "Permuting");
        {
            // The setting holds just for this draw, and ranseed has its own value back before the
            // next repetition.
            keep_setting<int> continued(ranseed, -1);
            randomlist(n, order, -1, nullptr);
        }
        for (int i = 0; i < n; ++i) shuffled[i] = y[order[i]];
        dense_ranks(shuffled, n, ry);
        double h = correlation_with(rx, ry, n, mx, my, sxsy);
        // Equality counts as reaching rs, so shuffles that tie with the observed value raise the
        // proportion.
        if ((op == '>' && h >= rs) || (op == '<' && h <= rs) || (op == '*' && std::fabs(h) >= rs)) ++count;
    }
    erdil();
    return (count + 1.0) / (reps + 1.0);
}

// N after the arrays: the first N pairs only.
static int limit_pairs(int count)
{
    // Zero passes here, so a caller that needs more must check for itself, as spearman_correlation
    // does.
    int n = imacnu();
    if (n < 0) errmsg("Cannot regress a negative number of values");
    if (n > count) myerr("Cannot regress %i values (only %i available in the arrays)", n, count);
    return n;
}

// The copy lets regress scale weights without changing the script's own variables. The extra cell
// keeps the request above zero when n is 0.
static double* values_of(int start, int n)
{
    double* v = lo_alloc<double>(static_cast<uint32_t>(n) + 1);
    for (int i = 0; i < n; ++i) v[i] = getvar(start + i);
    return v;
}

// "%s" with the name of the variable starting at cell, else the fallback with its number.
static void join_var(int cell, const char* named, const char* numbered)
{
    // The two formats are not interchangeable: the first must hold a %s and the second a %i.
    if (usvarname[cell]) myp_join(named, usvarname[cell]);
    else myp_join(numbered, cell);
}

void correlate_variables()
{
    array_span x, y, w;
    int n;
    get_two_arrays(x, y, n);
    if (y.start < 0) errmsg("Must give two variables to regress");
    if (gotc('*')) w.start = get_one_array(n);
    // The optional count comes after the weights, and peeping leaves the ';' in place to end the
    // command.
    if (!(peep() == ';')) n = limit_pairs(n);
    tojoin("Correlation of ");
    join_var(x.start, "%s (X) and ", "variable %i (X) and ");
    join_var(y.start, "%s", "variable %i");
    tojoin(" (Y)");
    if (w.start >= 0) {
        tojoin(" (weighted by ");
        join_var(w.start, "%s)", "var. %i)");
    }
    tojoin(": ");
    spewout();
    low_mark mark;
    // A null pointer here is what selects the unweighted sums in regress.
    double* wv = w.start >= 0 ? values_of(w.start, n) : nullptr;
    regression_rec r = regress(values_of(x.start, n), values_of(y.start, n), wv, n);
    set_last_correl(r.a, r.b, r.r);
    // The plus flag prints the slope's sign as the operator, as in Y=1.500000-2.000000*X.
    myp_join("    Y=%.6f%+.6f*X", r.a, r.b);
    myp_join(" (r=%.6f)", r.r);
    spewout();
}

// Reads two arrays, an optional count, then an optional '*', '>' or '<' with a number of
// permutations, all in brackets.
double spearman_correlation()
{
    if (gtnb() != '[') errmsg("Expected variables to correlate, in brackets");
    array_span x, y;
    int available, n;
    get_two_arrays(x, y, available);
    if (y.start < 0) errmsg("Must give two variables to regress");
    n = available;
    int c = peep();
    if (c == ';') errmsg("Expected closing bracket");
    if (c != ']' && c != '*' && c != '>' && c != '<') n = limit_pairs(n);
    // Checked after the count is read, so a count of 0 or 1 is refused as well as arrays that are
    // too short.
    if (n < 2) errmsg("Spearman correlation must be done for 2 or more values!");
    int op = 0, reps = 0;
    c = peep();
    if (c == '*' || c == '>' || c == '<') {
        op = gtnb();
        reps = imacnu();
    }
    if (gtnb() != ']') errmsg("Expected closing bracket");
    if (macroreport) {
        tojoin("Correlation of ");
        join_var(x.start, "%s and ", "variable %i and ");
        join_var(y.start, "%s", "variable %i");
        if (n < available) myp_join(", using %i of %i values", n, available);
        spewout();
    }
    low_mark mark;
    double* xv = values_of(x.start, n);
    double* yv = values_of(y.start, n);
    double* rx = lo_alloc<double>(static_cast<uint32_t>(n));
    double* ry = lo_alloc<double>(static_cast<uint32_t>(n));
    dense_ranks(xv, n, rx);
    dense_ranks(yv, n, ry);
    correl_r = rank_correlation(rx, ry, n);
    // With an operator the proportion replaces the correlation, both as the value of the
    // expression and as what "regr" reads afterwards.
    if (op) correl_r = permutation_proportion(rx, yv, n, correl_r, op, reps);
    return correl_r;
}

void correl_startup() { var_regression_op = correlate_variables; }

#undef CORREL_FILE_STATE
