// Correlation and regression of the scripting language: the linear
// regression of "var&", the rank correlation of the expression "spearman",
// and the three results that "regr", "regalfa" and "regbeta" read.
#pragma once

struct regression_rec {
    double a;                             // intercept
    double b;                             // slope
    double r;                             // correlation
};

// The regression of y on x over n pairs; weights (one per pair, null for
// none) are scaled in place so that the largest is at most 1; a negative
// weight is refused with its cell.
regression_rec regress(const double* x, const double* y, double* weights, int n);

// Dense ranks from 0: tied values share a rank and the next distinct value
// takes the next integer.
void dense_ranks(const double* values, int n, double* ranks);
// Pearson correlation of two rank lists (sample standard deviations).
double rank_correlation(const double* rx, const double* ry, int n);
// Proportion of reps random permutations of y whose rank correlation with rx
// is at least rs (op '>'), at most rs ('<') or at least |rs| in absolute value
// ('*'), counting the observed one: (count + 1) / (reps + 1).
double permutation_proportion(const double* rx, const double* y, int n, double rs, int op, int reps);

// The results of the last regression, rank correlation, scaling or group
// similarity.
double last_correl_r();
double last_correl_a();
double last_correl_b();
void set_last_correl(double a, double b, double r);
void set_last_correl_r(double r);         // the fit of a scaling: r alone

void correlate_variables();
void correl_startup();                    // lends "var" its regression               // "var&" after its '&'
double spearman_correlation();            // the expression "spearman" after its name
